// The service's event reply, decoded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/conflicts.h"

namespace varko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Feeds JSON replies to parseRemoteEvents and checks that an event's command is taken from the
// detail key, in any letter case, and not from command: the third event has c3 there and still
// ends up empty. A null detail does not erase the d4 read before it.
TEST(ParseRemoteEvents, DetailBecomesTheCommand) {
  auto got = parseRemoteEvents(R"({"events":[
    {"t":"2026-03-01T10:00:00Z","session":"s1","outcome":"deny","command":"c1","detail":"d1"},
    {"detail":"d2","Command":"c2","outcome":"released"},
    {"t":"2026-03-01T10:00:00-05:00","command":"c3","outcome":"deny","other":1},
    {"DETAIL":"d4","outcome":"whatever","detail":null}]})");
  ASSERT_TRUE(got.ok()) << got.error().message;
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].command, "d1");
  EXPECT_EQ((*got)[1].command, "d2");
  EXPECT_EQ((*got)[1].outcome, "released");  // outcomes outside the six pass through
  EXPECT_EQ((*got)[2].command, "");
  EXPECT_EQ((*got)[2].t.format(), "2026-03-01T10:00:00-05:00");
  EXPECT_EQ((*got)[3].command, "d4");
}

TEST(ParseRemoteEvents, EmptyAndMalformedReplies) {
  struct Case {
    const char* reply;
    bool ok;
  };
  // A missing or null list counts as no events, while a wrong type or cut-off JSON fails the whole
  // reply with a decode error. Rows marked ok must contain no events, since the loop expects an
  // empty list.
  const Case cases[] = {
      {"{}", true},
      {R"({"events":null})", true},
      {"null", true},
      {R"({"events":[]})", true},
      {R"({"events":{}})", false},
      {R"({"events":[{"t":5}]})", false},
      {R"({"events":[{"detail":1}]})", false},
      {R"({"events":[)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = parseRemoteEvents(c.reply);
    EXPECT_EQ(got.ok(), c.ok) << c.reply;
    if (got.ok()) {
      EXPECT_THAT(*got, IsEmpty()) << c.reply;
    } else {
      EXPECT_EQ(got.error().kind, ErrorKind::decode) << c.reply;
    }
  }
}

}  // namespace
}  // namespace varko
