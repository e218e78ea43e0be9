// The board in a few words: the command awaiting approval, the counts and one waiting
// agent on one line, as the status-bar item and varko-status say them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board_text.h"

namespace varko {
namespace {

// Checks the short texts made from agents: the command awaiting approval, the counts per state and
// the one-line label of a waiting agent. The agents are built by hand from session, state, repo
// and task, with the other fields left at their defaults, so no service or decoder takes part. The
// tests are tables of exact inputs and results, because states and the "Approve: " prefix are
// matched to the letter.
Agent agent(std::string session, std::string state, std::string repo = "", std::string task = "") {
  Agent a;
  a.session = std::move(session);
  a.state = std::move(state);
  a.repo = std::move(repo);
  a.task = std::move(task);
  return a;
}

TEST(ApprovalOf, OnlyAWaitingAgentsExactPrefixAsksForApproval) {
  // Exactly "Approve: " with one space is cut off, so a second space stays in the command. A
  // prefix with nothing after it gives the same empty result as no request at all.
  struct Case {
    std::string state, task, want;
  } cases[] = {
      {"waiting for you", "Approve: rm -rf build", "rm -rf build"},
      {"waiting for you", "Approve: ", ""},
      {"waiting for you", "Approve:  two spaces", " two spaces"},
      {"waiting for you", "approve: rm -rf build", ""},
      {"waiting for you", "Approve:rm -rf build", ""},
      {"waiting for you", "Please Approve: x", ""},
      {"waiting for you", "", ""},
      {"working", "Approve: rm -rf build", ""},
      {"Waiting for you", "Approve: rm -rf build", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approvalOf(agent("s", c.state, "r", c.task)), c.want) << c.state << " / " << c.task;
  }
}

TEST(CountState, CountsOnlyExactStates) {
  std::vector<Agent> agents = {agent("a", "working"), agent("b", "Working"), agent("c", "waiting for you"),
                               agent("d", "waiting"), agent("e", "working "), agent("f", "")};
  EXPECT_EQ(countState(agents, "working"), 1);
  EXPECT_EQ(countState(agents, "waiting for you"), 1);
  // The empty state is matched like any other and counts only agent "f".
  EXPECT_EQ(countState(agents, ""), 1);
  EXPECT_EQ(countState({}, "working"), 0);
}

TEST(CountsText, WorkingThenWaiting) {
  EXPECT_EQ(countsText({}), "Varko: 0 working, 0 waiting for you");
  // The idle agent appears in neither number.
  EXPECT_EQ(countsText({agent("a", "working"), agent("b", "waiting for you"), agent("c", "waiting for you"),
                        agent("d", "idle")}),
            "Varko: 1 working, 2 waiting for you");
}

TEST(WaitingLabel, SessionThenTheCommandOrTaskShortenedToAReadableWidth) {
  // Longer than the room: after "s — " there is space for 51 characters and the ellipsis, 56 in
  // all.
  const std::string longTask(80, 'x');
  struct Case {
    Agent agent;
    std::string want;
  } cases[] = {
      {agent("cart-fix", "waiting for you", "shop", "Approve: go test ./..."), "cart-fix \u2014 go test ./..."},
      {agent("docs", "waiting for you", "handbook", "rewrite the intro"), "docs \u2014 rewrite the intro"},
      {agent("notes", "waiting for you", "", ""), "notes"},
      // Line breaks and runs of blanks become single spaces.
      {agent("s", "waiting for you", "", "first line\n\tsecond  line\n"), "s \u2014 first line second line"},
      {agent("s", "waiting for you", "", longTask), "s \u2014 " + std::string(51, 'x') + "\u2026"},
      // The cut falls between words, never inside one...
      {agent("s", "waiting for you", "", "ship the release once the checks are green on main and the notes are written"),
       "s \u2014 ship the release once the checks are green on main\u2026"},
      {agent("s", "waiting for you", "", "ship the release once the checks are green on the branch named main"),
       "s \u2014 ship the release once the checks are green on the\u2026"},
      // ...unless the word is longer than half the room: then inside it.
      {agent("s", "waiting for you", "", "check " + std::string(70, 'y')), "s \u2014 check " + std::string(45, 'y') + "\u2026"},
      // A cut never splits a character: 60 three-byte characters.
      {agent("s", "waiting for you", "", [] {
         std::string t;
         for (int i = 0; i < 60; ++i) t += "\u2192";
         return t;
       }()),
       [] {
         std::string t = "s \u2014 ";
         // Fifty-one arrows take 153 bytes, so the width is counted in characters and not in
         // bytes.
         for (int i = 0; i < 51; ++i) t += "\u2192";
         return t + "\u2026";
       }()},
  };
  for (const Case& c : cases) {
    // Names the task on failure, since several cases share the session "s".
    SCOPED_TRACE(c.agent.task);
    EXPECT_EQ(waitingLabel(c.agent), c.want);
  }
}

}  // namespace
}  // namespace varko
