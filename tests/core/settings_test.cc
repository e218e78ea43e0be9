// The notification choices (pause, muted repositories): when a pause ends, the settings
// file's text, and the store that reads, writes and watches it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "support/pause_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;

using testing::LocalZone;
using testing::at;
using testing::kBerlin;
using testing::pausedUntil;
using testing::pausedUntilResumed;

// The state is fixed because these tests vary just the session and the repository, and silencing
// is decided here by pause and repository.
Agent agent(std::string session, std::string repo) {
  Agent a;
  a.session = std::move(session);
  a.state = "waiting for you";
  a.repo = std::move(repo);
  return a;
}

TEST(PauseEnd, AnHourLaterOrEightOClockLocalOnTheNextDay) {
  // The expected ends are written with Berlin's offsets, so the local zone has to be Berlin before
  // pauseEnd works out what 08:00 local means.
  LocalZone zone(kBerlin);
  struct Case {
    PauseLength length;
    const char* now;
    // No value stands for a pause without a scheduled end.
    std::optional<const char*> end;
  } cases[] = {
      {PauseLength::hour, "2026-12-15T23:30:00+01:00", "2026-12-16T00:30:00+01:00"},
      {PauseLength::tomorrow, "2026-12-15T13:05:00+01:00", "2026-12-16T08:00:00+01:00"},
      // Just after midnight, "tomorrow" is the next calendar day.
      {PauseLength::tomorrow, "2026-12-16T00:30:00+01:00", "2026-12-17T08:00:00+01:00"},
      // Over the change to summer time, 08:00 is on the new offset.
      {PauseLength::tomorrow, "2026-03-28T22:00:00+01:00", "2026-03-29T08:00:00+02:00"},
      {PauseLength::untilResumed, "2026-12-15T13:05:00+01:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    std::optional<Time> end = pauseEnd(c.length, at(c.now));
    // Presence must match first: reading *c.end below would be undefined if a pause without an
    // expected end came back with one.
    ASSERT_EQ(end.has_value(), c.end.has_value());
    if (end) {
      // Comparing text rather than instants also checks the offset, since equal instants compare
      // equal across offsets. In the summer-time row, 22:00+01:00 to 08:00+02:00 is 9 hours of
      // real time, not the 10 the clock faces suggest.
      EXPECT_EQ(end->format(), *c.end);
    }
  }
}


// ---- settings file and store ------------------------------------------------------------

class SettingsFileTest : public ::testing::Test {
 protected:
  // Only the path is set here. No folder or file is made, so a test that writes nothing starts
  // with the file missing.
  void SetUp() override { path = dir + "/varko/settings.json"; }

  // An output stream does not create missing folders, so the folder comes first. The temporary
  // stream closes at the end of the statement, so the text is in the file when this returns.
  void write(const std::string& text) {
    std::filesystem::create_directories(dir + "/varko");
    std::ofstream(path, std::ios::binary) << text;
  }
  // Gives an empty string when the file cannot be opened, so callers that care check for a regular
  // file first.
  std::string read() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are initialised in the order of declaration: dir is taken from temp, so temp must stay
  // above it.
  const testing::TempDir temp{"varko-settings"};
  const std::string dir = temp.str();
  std::string path;
};

TEST(SettingsJson, ReadsWhatItWritesAndRefusesMalformedFiles) {
  Settings full = pausedUntil("2026-12-16T08:00:00+01:00", {"api", "shop"});
  Settings forever = pausedUntilResumed();
  // The three states a pause can have, none, timed and until resumed, each go through text and
  // back. The timed one also carries two muted repositories.
  for (const Settings& s : {Settings{}, full, forever}) {
    auto back = parseSettings(settingsJson(s));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, s) << settingsJson(s);
  }
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {R"({"pausedUntil": null, "mutedRepos": ["shop", "", "shop"], "later": 1})", true},
      {"", false},
      {"{\"mutedRepos\": [\"shop\"", false},
      {"[]", false},
      {R"({"pausedUntil": 5})", false},
      {R"({"pausedUntil": "tomorrow"})", false},
      {R"({"mutedRepos": "shop"})", false},
      {R"({"mutedRepos": [1]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSettings(c.text).ok(), c.ok) << c.text;
  // This picks the row by its position, so a row inserted above the second one would change what
  // is checked.
  EXPECT_THAT(parseSettings(cases[1].text)->mutedRepos, ElementsAre("shop"));
}

TEST_F(SettingsFileTest, MissingFileMeansDefaultsSilently) {
  // The capture starts before the store exists, so a line logged while constructing or loading
  // would be seen.
  LogCapture log;
  SettingsStore store(path);
  store.load();
  EXPECT_EQ(store.current(), Settings{});
  EXPECT_THAT(log.lines(), IsEmpty());
  // Loading must not write the defaults out as a new file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SettingsFileTest, BrokenFileMeansDefaultsAndAWarningAndIsLeftUntilTheUserChangesASetting) {
  struct Case {
    std::string name;
    // Deferred as a function because the folder is emptied before each case. Making the files
    // while building the table would lose them.
    std::function<void()> make;
    std::string warning;
  } cases[] = {
      {"malformed", [&] { write("{\"mutedRepos\": [\"shop\""); }, "WARN settings malformed, using defaults"},
      {"wrong type", [&] { write("{\"pausedUntil\": true}"); }, "WARN settings malformed, using defaults"},
      {"unreadable", [&] { std::filesystem::create_directories(path); }, "WARN settings unreadable, using defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir + "/varko");
    c.make();
    // In the unreadable case a folder stands at the file's path, so there is no text to remember
    // or to compare later.
    const auto before = std::filesystem::is_regular_file(path) ? read() : std::string();
    // A new capture for each case, so that the count of one line below belongs to this load alone.
    LogCapture log;
    SettingsStore store(path);
    store.load();
    EXPECT_EQ(store.current(), Settings{});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], ::testing::StartsWith(c.warning));
    // Reading at start and the notifications that follow leave it alone.
    EXPECT_FALSE(store.silences(agent("a", "shop")));
    if (std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(read(), before);
    }
  }

  // A change replaces the broken file with the whole state.
  std::filesystem::remove_all(dir + "/varko");
  write("{broken");
  SettingsStore store(path);
  store.load();
  store.mute("shop", true);
  // A second store on the same path can know the mute just from the file, which shows that it was
  // saved and not merely held in memory.
  SettingsStore again(path);
  again.load();
  EXPECT_THAT(again.current().mutedRepos, ElementsAre("shop"));
  // Nothing but the file is left in its folder (the temporary file was renamed).
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir + "/varko")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFileTest, ChoicesAreKeptAcrossRestartsInAPrivateFolder) {
  Time now = at("2026-12-15T13:05:00+01:00");
  {
    // The clock is passed in, so the end of the pause is exact. The block destroys this store
    // before the next one loads, as a restart would.
    SettingsStore store(path, [&] { return now; });
    store.load();
    store.pause(PauseLength::hour);
    store.mute("shop", true);
    store.mute("api", true);
    store.mute("shop", false);
    store.mute("api", true);  // twice is once
  }
  SettingsStore again(path, [&] { return now; });
  again.load();
  // An hour from 13:05 is 14:05. "shop" was muted and unmuted again, and "api", muted twice, is
  // listed once.
  EXPECT_EQ(again.current(), pausedUntil("2026-12-15T14:05:00+01:00", {"api"}));
  struct stat st {};
  ASSERT_EQ(stat((dir + "/varko").c_str(), &st), 0);
  // The mask removes the file-type bits and leaves the permissions: 0700 gives access to the owner
  // alone. The fixture made no folder here, so this one came from the store.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFileTest, WithoutAFolderTheChoiceHoldsUntilQuitAndOneWarningSaysSo) {
  LogCapture log;
  write("");
  std::filesystem::remove_all(dir + "/varko");
  // A plain file holds the folder's name, so the folder cannot be created and saving fails.
  std::ofstream(dir + "/varko") << "a file where the folder should be";
  SettingsStore store(path);
  store.mute("shop", true);
  EXPECT_TRUE(store.silences(agent("a", "shop")));
  // The mute is the one change made, and asking about an agent afterwards adds no second line.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], ::testing::StartsWith("WARN settings not saved"));
}

TEST(SettingsStore, APauseSilencesEveryAgentUntilItEndsAndAMuteOnlyItsRepository) {
  Time now = at("2026-12-15T13:05:00+01:00");
  SettingsStore store("", [&] { return now; });
  LogCapture log;  // no folder: "settings not saved"
  const Agent shop = agent("a", "shop");
  const Agent docs = agent("b", "docs");
  const Agent none = agent("c", "");

  store.mute("shop", true);
  EXPECT_TRUE(store.silences(shop));
  EXPECT_FALSE(store.silences(docs));
  EXPECT_FALSE(store.silences(none));

  store.pause(PauseLength::hour);
  // The pause began at 13:05 and ends at 14:05. At 14:04 it still covers every agent; at 14:05
  // exactly it is over, so the end itself is not part of the pause.
  now = now.plus(std::chrono::minutes(59));
  EXPECT_TRUE(store.silences(docs));
  EXPECT_TRUE(store.silences(none));
  EXPECT_TRUE(store.current().paused(now));
  now = now.plus(std::chrono::minutes(1));  // on time
  EXPECT_FALSE(store.silences(docs));
  EXPECT_FALSE(store.current().paused(now));
  // The mute is independent of the pause and outlasts it.
  EXPECT_TRUE(store.silences(shop));

  store.pause(PauseLength::untilResumed);
  now = now.plus(std::chrono::hours(24 * 30));
  EXPECT_TRUE(store.silences(docs));
  EXPECT_TRUE(store.current().pausedUntilResumed);
  store.resume();
  EXPECT_FALSE(store.silences(docs));
}

TEST(SettingsStore, TheListenerHearsEachChangeAndTheEndOfAPause) {
  // The listener may be called from another thread, so heard is touched under this mutex. All
  // three are declared before the store and so are destroyed after it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Settings> heard;
  // The real clock: the watch waits in real time, so the pause is a short one.
  const testing::TempDir dir("varko-settings");
  const std::string file = dir.str() + "/settings.json";
  std::ofstream(file) << R"({"pausedUntil": ")" << Time::now().plus(std::chrono::milliseconds(300)).format() << "\"}";
  SettingsStore store(file);
  store.load();
  // This must be reached within the 300 ms written above, or the pause is already over when it is
  // checked.
  ASSERT_TRUE(store.current().paused(Time::now()));
  // Set before the watch starts, so that the end of the pause cannot pass unheard.
  store.setListener([&](const Settings& s) {
    std::lock_guard lock(mu);
    heard.push_back(s);
    cv.notify_all();
  });
  store.watchPauseEnd();
  {
    std::unique_lock lock(mu);
    // The predicate also covers an end that was announced before this wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !heard.empty(); }));
  }
  EXPECT_FALSE(store.current().paused(Time::now()));
  // The lock was released with the block above, because the listener takes the same mutex when it
  // hears this change.
  store.mute("shop", true);
  std::lock_guard lock(mu);
  // Entry 0 is the end of the pause and entry 1 the mute. The check relies on the listener having
  // run by the time mute returns.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_THAT(heard[1].mutedRepos, ElementsAre("shop"));
}

}  // namespace
}  // namespace varko
