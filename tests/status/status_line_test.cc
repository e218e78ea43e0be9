// varko-status's line: a table of boards and states to the exact line in each format
// (waybar's and i3blocks' JSON decoded and compared), the printer that writes a line
// only when it changes, and the settings watch that tells it about a pause.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "status/settings_watch.h"
#include "status/status_line.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace varko::status {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Fields not named here keep the defaults Agent gives them, so a test states just what it cares
// about.
Agent agent(std::string session, std::string state, std::string task = "") {
  Agent a;
  a.session = std::move(session);
  a.state = std::move(state);
  a.task = std::move(task);
  return a;
}

// Sessions and tasks are numbered from 1, so waiting(2) gives s1 with "task 1" and s2 with "task
// 2". Two calls with the same n build equal boards, which the printer test relies on to stand for
// an unchanged refresh.
std::vector<Agent> waiting(int n) {
  std::vector<Agent> out;
  for (int i = 1; i <= n; ++i) out.push_back(agent("s" + std::to_string(i), "waiting for you", "task " + std::to_string(i)));
  return out;
}

// The value is taken without a check, so the text must be a well-formed timestamp; those used here
// carry their UTC offset.
Time at(const char* text) { return Time::parse(text).value(); }

// The suffix brings its own leading space and separator because it follows straight after the
// counts in the tooltip. Its apostrophe is raw here and appears as &apos; in the expected waybar
// text, so escaping has to happen after the suffix is joined on.
constexpr const char* kOffline = " \u00b7 can't reach Varko since 14:05";

// The rows also fix which state wins when several hold: offline beats paused, and paused beats
// working, for "alt" and for the colour. The class list still names the others, as in offline,
// paused, waiting.
TEST(StatusLine, EachBoardAndStateGivesTheExactLineInEachFormat) {
  // A waiting agent whose name and task hold what JSON and Pango markup must escape.
  const Agent tricky = agent("say \"hi\" <b>&</b>", "waiting for you", "Approve: grep -c '<a>' x && echo \"done\"\nrm");
  // One row puts this same agent on the board twice and expects "2 working": entries are counted,
  // not distinct sessions.
  const Agent working = agent("w", "working", "build");
  struct Case {
    const char* name;
    Glance glance;
    bool showZero;
    // Nested braces follow nlohmann's rule: a list whose elements are all pairs starting with a
    // string becomes an object, anything else an array. So {"offline", "waiting"} stays an array,
    // and its order matters in the comparison. A key missing from a row, such as "color" on an
    // idle board, must be missing from the output too.
    Json waybar;
    Json i3blocks;
    std::string polybar;         // plain
    std::string polybarColored;  // --colors
  } cases[] = {
      {"an empty board hides the module",
       {},
       false,
       {{"text", ""}, {"alt", "idle"}, {"class", {"idle"}}, {"tooltip", "Varko: 0 working, 0 waiting for you"}},
       {{"full_text", ""}, {"short_text", ""}},
       "",
       ""},
      {"--show-zero shows it",
       {},
       true,
       {{"text", "0"}, {"alt", "idle"}, {"class", {"idle"}}, {"tooltip", "Varko: 0 working, 0 waiting for you"}},
       {{"full_text", "0 waiting"}, {"short_text", "0"}},
       "0 waiting",
       "0 waiting"},
      {"working only",
       {.agents = {working, working}},
       false,
       {{"text", ""}, {"alt", "working"}, {"class", {"working"}}, {"tooltip", "Varko: 2 working, 0 waiting for you"}},
       {{"full_text", ""}, {"short_text", ""}, {"color", "#7b94ec"}},
       "",
       ""},
      {"waiting, with markup and quotes in the names",
       {.agents = {working, tricky, agent("b", "waiting for you", "tests & <docs>")}},
       false,
       {{"text", "2"},
        {"alt", "waiting"},
        {"class", {"waiting", "working"}},
        {"tooltip",
         "Varko: 1 working, 2 waiting for you\n"
         "say &quot;hi&quot; &lt;b&gt;&amp;&lt;/b&gt; \u2014 grep -c &apos;&lt;a&gt;&apos; x &amp;&amp; echo &quot;done&quot; rm\n"
         "b \u2014 tests &amp; &lt;docs&gt;"}},
       {{"full_text", "2 waiting"}, {"short_text", "2"}, {"color", "#fbbf24"}},
       "2 waiting",
       "%{F#fbbf24}2 waiting%{F-}"},
      {"twelve waiting: the tooltip lists eight, then how many more",
       {.agents = waiting(12)},
       false,
       {{"text", "12"},
        {"alt", "waiting"},
        {"class", {"waiting"}},
        {"tooltip",
         "Varko: 0 working, 12 waiting for you\ns1 \u2014 task 1\ns2 \u2014 task 2\ns3 \u2014 task 3\ns4 \u2014 task 4\n"
         "s5 \u2014 task 5\ns6 \u2014 task 6\ns7 \u2014 task 7\ns8 \u2014 task 8\n\u2026 and 4 more"}},
       {{"full_text", "12 waiting"}, {"short_text", "12"}, {"color", "#fbbf24"}},
       "12 waiting",
       "%{F#fbbf24}12 waiting%{F-}"},
      {"offline keeps the last count, marked",
       {.connection = Connection::offline, .connectionSuffix = kOffline, .agents = waiting(3)},
       false,
       {{"text", "3"},
        {"alt", "offline"},
        {"class", {"offline", "waiting"}},
        {"tooltip",
         "Varko: 0 working, 3 waiting for you \u00b7 can&apos;t reach Varko since 14:05\n"
         "s1 \u2014 task 1\ns2 \u2014 task 2\ns3 \u2014 task 3"}},
       {{"full_text", "3 waiting \u00b7 offline"}, {"short_text", "3"}, {"color", "#f87171"}},
       "3 waiting \u00b7 offline",
       "%{F#f87171}3 waiting \u00b7 offline%{F-}"},
      {"offline with nothing waiting says so, even with --show-zero",
       {.connection = Connection::offline, .connectionSuffix = kOffline},
       true,
       {{"text", "offline"},
        {"alt", "offline"},
        {"class", {"offline", "idle"}},
        {"tooltip", "Varko: 0 working, 0 waiting for you \u00b7 can&apos;t reach Varko since 14:05"}},
       {{"full_text", "offline"}, {"short_text", "offline"}, {"color", "#f87171"}},
       "offline",
       "%{F#f87171}offline%{F-}"},
      {"signed out",
       {.connection = Connection::signedOut, .connectionSuffix = " \u00b7 signed out"},
       false,
       {{"text", "signed-out"},
        {"alt", "signed-out"},
        {"class", {"signed-out"}},
        {"tooltip", "Varko: 0 working, 0 waiting for you \u00b7 signed out"}},
       {{"full_text", "signed-out"}, {"short_text", "signed-out"}, {"color", "#f87171"}},
       "signed-out",
       "%{F#f87171}signed-out%{F-}"},
      {"a refused key is signed out too, and says why",
       {.connection = Connection::keyRefused, .connectionSuffix = " \u00b7 key refused"},
       false,
       {{"text", "signed-out"},
        {"alt", "signed-out"},
        {"class", {"signed-out"}},
        {"tooltip", "Varko: 0 working, 0 waiting for you \u00b7 key refused"}},
       {{"full_text", "signed-out"}, {"short_text", "signed-out"}, {"color", "#f87171"}},
       "signed-out",
       "%{F#f87171}signed-out%{F-}"},
      {"paused with nothing waiting",
       {.agents = {working}, .pause = "until 14:05"},
       false,
       {{"text", "paused"},
        {"alt", "paused"},
        {"class", {"paused", "working"}},
        {"tooltip", "Varko: 1 working, 0 waiting for you \u00b7 notifications paused until 14:05"}},
       {{"full_text", "paused"}, {"short_text", "paused"}, {"color", "#a3a9b7"}},
       "paused",
       "%{F#a3a9b7}paused%{F-}"},
      {"offline and paused with one waiting: suffixes in the item's order",
       {.connection = Connection::offline, .connectionSuffix = kOffline, .agents = waiting(1), .pause = "until resumed"},
       false,
       {{"text", "1"},
        {"alt", "offline"},
        {"class", {"offline", "paused", "waiting"}},
        {"tooltip",
         "Varko: 0 working, 1 waiting for you \u00b7 can&apos;t reach Varko since 14:05 \u00b7 notifications paused "
         "until resumed\ns1 \u2014 task 1"}},
       {{"full_text", "1 waiting \u00b7 offline"}, {"short_text", "1"}, {"color", "#f87171"}},
       "1 waiting \u00b7 offline",
       "%{F#f87171}1 waiting \u00b7 offline%{F-}"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same expectations below.
    SCOPED_TRACE(c.name);
    const std::string waybar = statusLine(c.glance, {.format = Format::waybar, .showZero = c.showZero});
    const std::string i3blocks = statusLine(c.glance, {.format = Format::i3blocks, .showZero = c.showZero});
    // The raw line is checked before decoding because a JSON parser accepts line breaks between
    // tokens. Breaks inside the tooltip must therefore be written as escapes, or the bar would
    // read one update as several lines.
    EXPECT_EQ(waybar.find('\n'), std::string::npos);
    EXPECT_EQ(i3blocks.find('\n'), std::string::npos);
    // Decoding first makes key order and the spelling of escapes irrelevant; the raw line is
    // printed on a mismatch.
    EXPECT_EQ(Json::parse(waybar), c.waybar) << waybar;
    EXPECT_EQ(Json::parse(i3blocks), c.i3blocks) << i3blocks;
    EXPECT_EQ(statusLine(c.glance, {.format = Format::polybar, .showZero = c.showZero}), c.polybar);
    // Colour tags wrap text that is there to show. The working-only row has a colour in i3blocks
    // but expects an empty string here, not a pair of tags around nothing.
    EXPECT_EQ(statusLine(c.glance, {.format = Format::polybar, .showZero = c.showZero, .colors = true}),
              c.polybarColored);
  }
}

// The bytes 0xff and 0xfe never occur in UTF-8, and nlohmann's parser rejects them inside a
// string. The parse below succeeds only if statusLine has dropped or replaced them.
TEST(StatusLine, ANameThatIsNoUtf8StillGivesOneLineOfJson) {
  Glance g{.agents = {agent("bad\xff\xfe", "waiting for you", "x")}};
  // Empty options must give waybar's shape, since "text" is a key of that format.
  const std::string line = statusLine(g, {});
  EXPECT_EQ(Json::parse(line)["text"], "1");
}

// ---- the printer ---------------------------------------------------------------------

struct PrinterFixture {
  // Both callbacks capture this, so a fixture must stay where it was built and not be copied. The
  // clock is read through a callback, which lets a test move time by assigning to now.
  explicit PrinterFixture(LineOptions options = {})
      : printer(options, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; }) {}

  static Snapshot board(std::vector<Agent> agents) {
    Snapshot s;
    s.agents = std::move(agents);
    return s;
  }
  // A failed refresh still carries agents, as the board kept from the last good one; the error
  // text is what marks the failure.
  static Snapshot failed(std::vector<Agent> kept) {
    Snapshot s = board(std::move(kept));
    s.error = "can't reach the service";
    return s;
  }
  // Works for waybar lines only; a test using i3blocks has to read "full_text" itself.
  std::string text(std::size_t i) const { return Json::parse(lines.at(i))["text"]; }

  Time now = at("2026-12-15T14:05:00+01:00");
  std::vector<std::string> lines;
  // Declared last because members are built in order: lines and now exist before the printer that
  // calls back into them.
  StatusPrinter printer;
};

TEST(StatusPrinter, WritesOnlyWhenTheLineChangesAndNothingBeforeTheFirstBoard) {
  PrinterFixture fx;
  Settings paused;
  paused.pausedUntil = at("2026-12-15T15:05:00+01:00");

  fx.printer.onSettings(Settings{});
  EXPECT_THAT(fx.lines, ::testing::IsEmpty());
  fx.printer.onSnapshot(PrinterFixture::board(waiting(2)));
  fx.printer.onSnapshot(PrinterFixture::board(waiting(2)));  // an unchanged refresh
  ASSERT_EQ(fx.lines.size(), 1u);
  EXPECT_EQ(fx.text(0), "2");

  // A change the line does not show (a working agent's task) writes nothing either...
  std::vector<Agent> more = waiting(2);
  // The text stays "2", but the tooltip goes from 0 working to 1 working, so this board writes a
  // second line. The task change after it touches nothing shown, as the tooltip lists waiting
  // agents.
  more.push_back(agent("w", "working", "one"));
  fx.printer.onSnapshot(PrinterFixture::board(more));
  more.back().task = "two";
  fx.printer.onSnapshot(PrinterFixture::board(more));
  EXPECT_EQ(fx.lines.size(), 2u);  // ...the counts in the tooltip did change once

  // The pause shows while it lasts; settings that say the same again write nothing.
  fx.printer.onSettings(paused);
  fx.printer.onSettings(paused);
  ASSERT_EQ(fx.lines.size(), 3u);
  EXPECT_EQ(Json::parse(fx.lines[2])["alt"], "paused");
  // The clock is set to exactly pausedUntil, so this also fixes that a pause is over at its end
  // instant. The settings are the same as before, so the printer has to work the line out again
  // from the clock and not skip on equal settings.
  fx.now = at("2026-12-15T15:05:00+01:00");
  fx.printer.onSettings(paused);  // the watch's word at the pause's end
  ASSERT_EQ(fx.lines.size(), 4u);
  EXPECT_EQ(Json::parse(fx.lines[3])["alt"], "waiting");
}

TEST(StatusPrinter, OfflineFromTheSecondFailureThenTheCountAgainAndSignedOutAtOnce) {
  PrinterFixture fx({.format = Format::i3blocks});
  fx.printer.onSnapshot(PrinterFixture::board(waiting(1)));
  EXPECT_EQ(fx.printer.connection(), Connection::fresh);
  fx.now = fx.now.plus(30s);
  fx.printer.onSnapshot(PrinterFixture::failed(waiting(1)));  // one lost refresh is no news
  EXPECT_EQ(fx.lines.size(), 1u);
  fx.now = fx.now.plus(30s);
  // The second failure in a row turns the state offline, while the count of 1 from the kept agents
  // stays in the line.
  fx.printer.onSnapshot(PrinterFixture::failed(waiting(1)));
  ASSERT_EQ(fx.lines.size(), 2u);
  EXPECT_EQ(Json::parse(fx.lines[1])["full_text"], "1 waiting \u00b7 offline");
  EXPECT_EQ(fx.printer.connection(), Connection::offline);
  // One good board clears the offline state at once, with no matching run of successes needed.
  fx.printer.onSnapshot(PrinterFixture::board(waiting(3)));
  ASSERT_EQ(fx.lines.size(), 3u);
  EXPECT_EQ(Json::parse(fx.lines[2])["full_text"], "3 waiting");

  // Unlike a failure, a signed-out snapshot needs no repeat: this first one changes the line. It
  // has no agents, so the earlier count of 3 is gone.
  Snapshot out;
  out.signedOut = true;
  fx.printer.onSnapshot(out);
  ASSERT_EQ(fx.lines.size(), 4u);
  EXPECT_EQ(Json::parse(fx.lines[3])["full_text"], "signed-out");
  EXPECT_EQ(fx.printer.connection(), Connection::signedOut);
}

// ---- the settings watch --------------------------------------------------------------

class Heard {
 public:
  // Called on the constructing thread for the first report and from the watch's side later, while
  // the test thread waits, so the list is locked.
  void add(const Settings& s) {
    std::lock_guard lock(mu_);
    all_.push_back(s);
    cv_.notify_all();
  }
  // Waits for a report after the first `after` that `match` accepts; its number (1-based).
  template <class Match>
  std::size_t waitFor(std::size_t after, Match match, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    std::size_t found = 0;
    // The predicate runs once before any waiting, so a report that has already arrived is found.
    // On a timeout found is still 0, which no real number can be.
    cv_.wait_for(lock, timeout, [&] {
      // Reports are numbered from 1 but stored from 0, so `after` is also the index of the first
      // unseen one: after = 1 starts at all_[1] and returns 2 if it matches. Stopping at the first
      // hit gives the earliest match. The match function runs with the lock held and must not call
      // back into this object.
      for (std::size_t i = after; i < all_.size() && !found; ++i) {
        if (match(all_[i])) found = i + 1;
      }
      return found != 0;
    });
    return found;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return all_.size();
  }
  // Returns a copy, so the caller holds nothing that a later push_back could move. n starts at 1;
  // 0 wraps round to a huge index and at() throws.
  Settings at(std::size_t n) {
    std::lock_guard lock(mu_);
    return all_.at(n - 1);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Settings> all_;
};

TEST(SettingsWatch, FollowsTheFileFromAFolderNotYetMadeAndSaysWhenAPauseEnds) {
  const testing::TempDir temp("varko-status-settings");
  const std::string path = temp.str() + "/config/varko/settings.json";
  // Declared before the watch, so it is destroyed after it and the callback's reference stays
  // valid for the watch's whole life.
  Heard heard;
  SettingsWatch watch(path, [&](const Settings& s) { heard.add(s); });
  ASSERT_EQ(heard.count(), 1u);  // the start's read, before the constructor returns
  // With neither the file nor its folders there, the first report is plain defaults.
  EXPECT_EQ(heard.at(1), Settings{});

  // The desktop program's first save makes both folders, then renames the file in.
  ASSERT_TRUE(writeFileAtomically(path, R"({"mutedRepos": ["shop"]})").ok());
  const std::size_t muted = heard.waitFor(1, [](const Settings& s) { return s.muted("shop"); });
  ASSERT_NE(muted, 0u);

  // The same settings saved again, and other files in the folder, say nothing; a short
  // pause is heard when written and again when it ends.
  ASSERT_TRUE(writeFileAtomically(path, R"({"mutedRepos": ["shop"]})").ok());
  std::ofstream(temp.str() + "/config/varko/other.json") << "{}";
  Settings paused;
  // Uses the real clock, unlike the printer tests, because the watch itself has to notice the end
  // of the pause.
  paused.pausedUntil = Time::now().plus(400ms);
  ASSERT_TRUE(writeFileAtomically(path, settingsJson(paused)).ok());
  const std::size_t pause = heard.waitFor(muted, [](const Settings& s) { return s.pausedUntil.has_value(); });
  // Being the very next number proves that the repeated save and other.json added no report in
  // between.
  ASSERT_EQ(pause, muted + 1);
  // Accepts any report, so the number shows that exactly the next one is the pause's end; nothing
  // writes the file at that point.
  ASSERT_EQ(heard.waitFor(pause, [](const Settings&) { return true; }), pause + 1);
  EXPECT_FALSE(heard.at(pause + 1).paused(Time::now()));
  // Leaves time for a surplus report to arrive before the final count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(heard.count(), pause + 1);
}

TEST(SettingsWatch, ABrokenFileMeansDefaultsAndAWarning) {
  const testing::TempDir temp("varko-status-settings");
  const std::string path = temp.str() + "/settings.json";
  std::ofstream(path) << "{broken";
  // Must exist before the watch, whose constructor does the first read and so logs the warning.
  testing::LogCapture log;
  Heard heard;
  SettingsWatch watch(path, [&](const Settings& s) { heard.add(s); });
  // No wait is needed, as the first report is made before the constructor returns.
  EXPECT_EQ(heard.at(1), Settings{});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], ::testing::StartsWith("WARN settings malformed"));
}

}  // namespace
}  // namespace varko::status
