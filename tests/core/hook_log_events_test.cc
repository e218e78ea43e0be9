// The report built from the hook log's kept events and their tallies equals, to the
// byte, the one built from the events themselves, however the log and the window change.
#include "core/hook_log_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/conflicts_builder.h"
#include "core/hook_log.h"
#include "hook_log_fixture.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varko::testing::fresh;
using varko::testing::TempDir;
using varko::testing::write;

// Random events over few names, times with ties and outside the window, some without
// session, holder or resource, or with the holder as the session.
std::string randomLog(std::mt19937& rng, int lines) {
  const char* names[] = {"", "s1", "s2", "s3", "h1"};
  const char* resources[] = {"", "a.go", "b.go", "B.go"};
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const int minute = static_cast<int>(rng() % 40);  // 10:00 to 10:39, many ties
    char t[40];
    std::snprintf(t, sizeof t, "2026-03-01T%02d:%02d:00%s", 10 + (rng() % 7 == 0 ? 1 : 0), minute,
                  rng() % 3 ? "Z" : "+00:00");
    std::string l = R"({"t":")" + std::string(t) + R"(","tool":"Edit","session":")" + names[rng() % 5] +
                    R"(","holder":")" + names[rng() % 5] + R"(","resource":")" + resources[rng() % 4] +
                    R"(","outcome":")" + std::string(*(conflictOutcomes.begin() + rng() % 6)) +
                    R"(","command":"c)" + std::to_string(rng() % 3) + "\"}";
    out += l + "\n";
  }
  return out;
}

// Adding the kept events gives, to the byte, the report that adding each event does,
// after service events and with the local ones cut at the earliest of them.
TEST(HookLogEvents, KeptEventsGiveTheReportOfTheEventsThemselves) {
  TempDir dir;
  const fs::path p = dir.path() / "log.jsonl";
  const Time now = *Time::parse("2026-03-01T10:30:00Z");
  std::vector<FileLease> leases(2);
  leases[0].resource = "a.go";
  leases[0].session = "h1";
  leases[1].resource = "b.go";
  leases[1].session = "s2";
  struct Case {
    const char* name;
    int lines;
    Duration window;
    std::optional<Time> before;
  };
  const Case cases[] = {
      {"few events, whole history", 30, conflictsWindow(0), std::nullopt},
      {"more than the recent list holds", 600, conflictsWindow(0), std::nullopt},
      {"a window that starts among them", 600, 17min, std::nullopt},
      {"cut at the service's earliest event", 600, conflictsWindow(0), *Time::parse("2026-03-01T10:20:00Z")},
      {"cut after now", 600, 1h, *Time::parse("2026-03-01T12:00:00Z")},
      {"cut before the window", 600, 5min, *Time::parse("2026-03-01T10:10:00Z")},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(p, randomLog(rng, c.lines));
    HookLog log;
    std::vector<Event> remote(2);
    remote[0].t = remote[1].t = *Time::parse("2026-03-01T10:29:00Z");
    remote[0].session = "s1";
    remote[0].holder = "h1";
    remote[0].resource = "a.go";
    remote[0].outcome = "deny";
    remote[1].session = "s3";
    remote[1].resource = "b.go";
    remote[1].outcome = "stalled";
    const std::vector<Event> local = fresh(p);
    std::vector<Event> all = remote;
    for (const Event& e : local) {
      if (!c.before || e.t < *c.before) all.push_back(e);
    }
    const Conflicts want = buildConflicts(all, leases, now, c.window);
    log.read(p, [&](const HookLogEvents* events) {
      ASSERT_NE(events, nullptr);
      ConflictsBuilder builder(leases, now, c.window);
      for (const Event& e : remote) builder.add(e);
      builder.add(*events, c.before);
      EXPECT_EQ(toJson(std::move(builder).finish()).dump(1), toJson(want).dump(1));
    });
    EXPECT_GT(want.total, 0);
  }
}

// A kept log that grows by far more than a small append after a report: the lines are
// decoded in pieces on two threads and indexed in batches as they are kept. The events
// stay in file order (each line's command is its line number) and the report still
// equals the one built from the events themselves.
TEST(HookLogEvents, ALargeGrowthKeepsFileOrderAndTheReport) {
  TempDir dir;
  const fs::path p = dir.path() / "log.jsonl";
  const Time now = *Time::parse("2026-03-01T12:00:00Z");
  std::mt19937 rng(5);
  const char* names[] = {"", "s1", "s2", "s3", "h1", "h2"};
  int number = 0;
  auto lines = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i, ++number) {
      // Mostly rising, some far back, so batches merge late events into the time order.
      const std::int64_t back = rng() % 8 == 0 ? 3600 + rng() % 3600 : 7200 - number / 2;
      const Time t = Time::fromUnix(now.unixSeconds() - back, 0, 0);
      out += R"({"t":")" + t.format() + R"(","session":")" + names[1 + rng() % 5] + R"(","holder":")" +
             names[rng() % 6] + R"(","resource":"f)" + std::to_string(rng() % 40) + R"(","outcome":")" +
             std::string(*(conflictOutcomes.begin() + rng() % 6)) + R"(","command":")" + std::to_string(number) +
             "\"}\n";
    }
    return out;
  };
  auto inFileOrder = [](const HookLogEvents& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events.event(i).command != std::to_string(i)) return false;
    }
    return true;
  };
  HookLog log;
  for (int lineCount : {3000, 5000}) {  // the first read, then a growth of 5,000 lines
    write(p, lines(lineCount), std::ios::app);
    const std::vector<Event> all = fresh(p);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(number));
    for (Duration window : {conflictsWindow(0), Duration(std::chrono::minutes(90))}) {
      log.read(p, [&](const HookLogEvents* events) {
        ASSERT_NE(events, nullptr);
        EXPECT_TRUE(inFileOrder(*events));
        ConflictsBuilder builder({}, now, window);
        builder.add(*events);
        EXPECT_EQ(toJson(std::move(builder).finish()).dump(1), toJson(buildConflicts(all, {}, now, window)).dump(1));
      });
    }
  }
}

// One kept log, reported on again and again while the file grows (in and out of time
// order, with cut last lines), shrinks or is replaced, the clock moves on, the period
// changes and the service's earliest event moves: every report equals, to the byte,
// the one built from a fresh read of the file.
TEST(HookLogEvents, EveryKeptReportMatchesAFreshOneWhateverChanged) {
  TempDir dir;
  const fs::path p = dir.path() / "log.jsonl";
  // "a"+"bc" and "ab"+"c" tie as joined pairs.
  const char* names[] = {"", "a", "ab", "b", "bc", "c", "s1", "s2"};
  // More files than the report shows, so which make the list is decided among them.
  std::vector<std::string> resources = {"", "x.go", "y.go", "z.go", "X.go", "w/v.ts"};
  for (int i = 0; i < 30; ++i) resources.push_back("f" + std::to_string(i % 3 == 0 ? i : i * 7));
  const std::vector<Duration> windows = {conflictsWindow(0), 5min, 17min, 1h, 3h};
  std::vector<FileLease> leases(2);
  leases[0].resource = "x.go";
  leases[0].session = "a";
  leases[1].resource = "y.go";
  leases[1].session = "ab";
  std::vector<Event> remote(2);
  remote[0].session = "s1";
  remote[0].holder = "a";
  remote[0].resource = "x.go";
  remote[0].outcome = "deny";
  remote[1].session = "c";
  remote[1].holder = "b";
  remote[1].resource = "z.go";
  remote[1].outcome = "warn";

  std::mt19937 rng(11);
  auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
  Time now = *Time::parse("2026-03-01T10:30:00Z");
  // A line at a time near `now`: mostly rising, some far back, some ahead, many ties.
  auto eventLine = [&] {
    std::int64_t back = static_cast<std::int64_t>(rng() % 120);  // seconds
    switch (rng() % 10) {
      case 0: back = static_cast<std::int64_t>(rng() % (6 * 3600)); break;
      case 1: back = -static_cast<std::int64_t>(rng() % 600); break;
      case 2: back = 60; break;
      default: break;
    }
    const Time t = Time::fromUnix(now.unixSeconds() - back, rng() % 4 == 0 ? 500'000'000 : 0,
                                  rng() % 3 == 0 ? 3600 : 0);
    return R"({"t":")" + t.format() + R"(","tool":"Edit","session":")" + pick(names) + R"(","holder":")" +
           pick(names) + R"(","resource":")" + pick(resources) + R"(","outcome":")" +
           std::string(*(conflictOutcomes.begin() + rng() % 6)) + R"(","command":"c)" + std::to_string(rng() % 3) +
           "\"}";
  };

  HookLog log;
  std::string bytes;  // what the file holds
  Duration window = windows[0];
  std::optional<Time> before;
  for (int step = 0; step < 400; ++step) {
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {  // lines appended, sometimes ending in a cut or unfinished line
        const int n = static_cast<int>(rng() % 150);
        for (int i = 0; i < n; ++i) bytes += eventLine() + "\n";
        if (rng() % 3 == 0) {
          const std::string last = eventLine();
          bytes += rng() % 2 ? last : last.substr(0, rng() % last.size());
        }
        break;
      }
      case 3: {  // truncated in place, at a line feed or anywhere
        std::size_t keep = bytes.empty() ? 0 : rng() % bytes.size();
        if (rng() % 2) keep = bytes.rfind('\n', keep) == std::string::npos ? 0 : bytes.rfind('\n', keep) + 1;
        bytes.resize(keep);
        fs::resize_file(p, keep);
        break;
      }
      case 4:  // replaced by a new file with other lines
        if (rng() % 4 == 0) {
          bytes.clear();
          for (int i = 0; i < 50; ++i) bytes += eventLine() + "\n";
          write(p.string() + ".new", bytes);
          fs::rename(p.string() + ".new", p);
        }
        break;
      case 5: window = pick(windows); break;
      case 6: now = now.plus(std::chrono::seconds(rng() % 400)); break;
      case 7:
        if (rng() % 3 == 0) {
          before.reset();
        } else {
          before = now.plus(std::chrono::seconds(static_cast<std::int64_t>(rng() % 7200) - 6000));
        }
        break;
    }
    write(p, bytes);  // in place: the same file unless replaced above
    remote[0].t = remote[1].t = before.value_or(now);
    const std::vector<Event> shownRemote = before ? remote : std::vector<Event>{};
    // Sometimes an event added after the log's, on a file and pair the log names too.
    std::vector<Event> after;
    if (rng() % 3 == 0) {
      Event e = remote[rng() % 2];
      e.t = now.plus(-std::chrono::seconds(rng() % 300));
      e.resource = pick(resources);
      e.session = pick(names);
      after.push_back(e);
    }

    std::vector<Event> all = shownRemote;
    for (const Event& e : fresh(p)) {
      if (!before || e.t < *before) all.push_back(e);
    }
    all.insert(all.end(), after.begin(), after.end());
    const std::string want = toJson(buildConflicts(all, leases, now, window)).dump(1);
    std::string got;
    log.read(p, [&](const HookLogEvents* events) {
      ASSERT_NE(events, nullptr);
      ConflictsBuilder builder(leases, now, window);
      for (const Event& e : shownRemote) builder.add(e);
      builder.add(*events, before);
      for (const Event& e : after) builder.add(e);
      got = toJson(std::move(builder).finish()).dump(1);
    });
    ASSERT_EQ(got, want) << "step " << step;
  }
}

}  // namespace
}  // namespace varko
