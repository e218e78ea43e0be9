// Building the report: the service's and the hook log's events merged, the window, what
// blocks right now, hot files, pairs and the newest events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "conflicts_fixture.h"
#include "core/conflicts.h"

namespace varko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
using varko::testing::E;
using varko::testing::kNow;
using varko::testing::T;

TEST(MergeEvents, LocalEventsBeforeTheEarliestRemoteOneFollowTheRemoteList) {
  const std::vector<Event> remote = {E("2026-03-01T10:00:00Z", "r1", "", ""), E("2026-03-01T09:00:00Z", "r2", "", "")};
  const std::vector<Event> local = {E("2026-03-01T08:59:00Z", "l1", "", ""), E("2026-03-01T09:00:00Z", "l2", "", ""),
                                    E("2026-03-01T09:30:00Z", "l3", "", "")};
  std::vector<std::string> got;
  for (const Event& e : mergeEvents(remote, local)) got.push_back(e.session);
  EXPECT_THAT(got, ElementsAre("r1", "r2", "l1"));

  // Offsets do not matter, instants do: 09:00Z is 10:00+01:00.
  const std::vector<Event> remoteShifted = {E("2026-03-01T10:00:00+01:00", "r", "", "")};
  EXPECT_EQ(mergeEvents(remoteShifted, local).size(), 2u);

  const std::vector<Event> old = {E("1999-01-01T00:00:00Z", "x", "", ""), E("2030-01-01T00:00:00Z", "y", "", "")};
  EXPECT_EQ(mergeEvents({}, old), old);
}

TEST(BuildConflicts, WindowEdges) {
  struct Case {
    const char* name;
    Time t;
    bool inside;
  };
  const Time since = kNow.plus(-1h);
  const Case cases[] = {
      {"exactly the start", since, true},
      {"a nanosecond before the start", since.plus(-1ns), false},
      {"exactly now", kNow, true},
      {"a nanosecond after now", kNow.plus(1ns), false},
      {"the zero time", Time(), false},
  };
  for (const auto& c : cases) {
    Event e = E("2026-01-01T00:00:00Z", "s", "h", "f", "deny");
    e.t = c.t;
    Conflicts r = buildConflicts(std::vector{e}, {}, kNow, 1h);
    EXPECT_EQ(r.total, c.inside ? 1 : 0) << c.name;
    EXPECT_EQ(r.recent.size(), c.inside ? 1u : 0u) << c.name;
    EXPECT_EQ(r.hotFiles.size(), c.inside ? 1u : 0u) << c.name;
    EXPECT_EQ(r.pairs.size(), c.inside ? 1u : 0u) << c.name;
    EXPECT_EQ(r.byOutcome.size(), c.inside ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(buildConflicts({}, {}, kNow, 1h).since, since);
}

TEST(BuildConflicts, WhatBlocksRightNow) {
  const std::vector<FileLease> leases = {{"shop/cart.go", "h", "", Time()}, {"shop/other.go", "x", "", Time()}};
  struct Case {
    const char* name;
    Duration age;
    std::string outcome, holder, resource;
    bool blocked;
  };
  const Case cases[] = {
      {"deny 4:59 old, holder still leases it", 4min + 59s, "deny", "h", "shop/cart.go", true},
      {"deny exactly 5 minutes old", 5min, "deny", "h", "shop/cart.go", false},
      {"busy without holder, whatever the leases", 1min, "busy", "", "shop/none.go", true},
      {"deny whose holder let go", 1min, "deny", "h", "shop/other.go", false},
      {"deny of a holder leasing another file", 1min, "deny", "x", "shop/cart.go", false},
      {"waited is never blocking", 1min, "waited", "h", "shop/cart.go", false},
      {"deny with neither resource nor holder", 1min, "deny", "", "", true},
      {"busy exactly now", 0s, "busy", "h", "shop/cart.go", true},
  };
  for (const auto& c : cases) {
    Event e = E("2026-01-01T00:00:00Z", "s", c.holder, c.resource, c.outcome);
    e.t = kNow.plus(-c.age);
    Conflicts r = buildConflicts(std::vector{e}, leases, kNow, 24h);
    EXPECT_EQ(r.total, 1) << c.name;  // counted whether blocking or not
    EXPECT_EQ(r.recent.size(), 1u) << c.name;
    EXPECT_EQ(r.blockedNow.size(), c.blocked ? 1u : 0u) << c.name;
  }
}

TEST(BuildConflicts, OneBlockedEntryPerSessionAndResourceTheLaterInList) {
  Event first = E("2026-03-01T11:59:00+01:00", "s", "", "f", "deny");
  first.command = "first";
  Event second = E("2026-03-01T11:58:00+01:00", "s", "", "f", "busy");  // older, but later in the list
  second.command = "second";
  Event otherFile = E("2026-03-01T11:57:00+01:00", "s", "", "g", "deny");
  Event otherSession = E("2026-03-01T11:59:30+01:00", "t", "", "f", "deny");
  Conflicts r = buildConflicts(std::vector{first, second, otherFile, otherSession}, {}, kNow, 1h);
  ASSERT_EQ(r.blockedNow.size(), 3u);
  EXPECT_EQ(r.blockedNow[0], otherSession);  // newest first
  EXPECT_EQ(r.blockedNow[1], second);
  EXPECT_EQ(r.blockedNow[2], otherFile);
}

TEST(BuildConflicts, HotFilesAndPairs) {
  const std::vector<Event> events = {
      E("2026-03-01T11:00:00+01:00", "S1", "H", "F"),
      E("2026-03-01T11:30:00+01:00", "S2", "H", "F", "waited"),
      E("2026-03-01T11:10:00+01:00", "S1", "H", "F"),  // older than the newest: Last stays
      E("2026-03-01T11:05:00+01:00", "S3", "S3", "G"),  // own holder: hot file, no pair
      E("2026-03-01T11:06:00+01:00", "S4", "H", ""),    // no resource: pair, no hot file
      E("2026-03-01T11:07:00+01:00", "", "H", "K"),     // no session: still a pair
      E("2026-03-01T11:08:00+01:00", "", "", "N"),      // nobody named: sessions null
  };
  Conflicts r = buildConflicts(events, {}, kNow, 2h);
  EXPECT_EQ(r.total, 7);
  ASSERT_EQ(r.hotFiles.size(), 4u);
  EXPECT_EQ(r.hotFiles[0], (HotFile{"F", 3, T("2026-03-01T11:30:00+01:00"), {"S1", "H", "S2"}}));
  EXPECT_EQ(r.hotFiles[1], (HotFile{"G", 1, T("2026-03-01T11:05:00+01:00"), {"S3"}}));
  EXPECT_EQ(r.hotFiles[2], (HotFile{"K", 1, T("2026-03-01T11:07:00+01:00"), {"H"}}));
  EXPECT_EQ(r.hotFiles[3].resource, "N");
  EXPECT_EQ(toJson(r.hotFiles[3])["sessions"], nullptr);
  EXPECT_THAT(r.pairs, ElementsAre(Pair{"S1", "H", 2}, Pair{"", "H", 1}, Pair{"S2", "H", 1}, Pair{"S4", "H", 1}));
  EXPECT_EQ(r.byOutcome, (decltype(r.byOutcome){{"deny", 6}, {"waited", 1}}));
}

TEST(BuildConflicts, PairsTieOnFromFollowedByTo) {
  // "ab"+"c" and "a"+"bd": joined "abc" < "abd", although "a" < "ab" as senders.
  const std::vector<Event> events = {E("2026-03-01T11:00:00Z", "a", "bd", ""), E("2026-03-01T11:00:00Z", "ab", "c", "")};
  Conflicts r = buildConflicts(events, {}, kNow, 2h);
  EXPECT_THAT(r.pairs, ElementsAre(Pair{"ab", "c", 1}, Pair{"a", "bd", 1}));
}

TEST(BuildConflicts, RecentIsTheNewestHundredAndHotFilesTheTopTwenty) {
  std::vector<Event> events;
  for (int i = 0; i < 150; ++i) {
    // Resource r00..r24; resource k gets k+1 events where possible, so counts differ.
    char name[8];
    std::snprintf(name, sizeof name, "r%02d", i % 25);
    Event e = E("2026-01-01T00:00:00Z", "s" + std::to_string(i), "", name, "warn");
    e.t = kNow.plus(-std::chrono::minutes((i * 37) % 150));  // a shuffled order of distinct times
    events.push_back(e);
  }
  Conflicts r = buildConflicts(events, {}, kNow, 24h);
  EXPECT_EQ(r.total, 150);
  ASSERT_EQ(r.recent.size(), 100u);
  for (std::size_t i = 0; i < r.recent.size(); ++i) {
    EXPECT_EQ(r.recent[i].t, kNow.plus(-std::chrono::minutes(i))) << i;
  }
  // 150 events over 25 resources: 6 each, so all tie and byte order decides.
  ASSERT_EQ(r.hotFiles.size(), 20u);
  EXPECT_EQ(r.hotFiles.front().resource, "r00");
  EXPECT_EQ(r.hotFiles.back().resource, "r19");

  // Counts first; among equal counts an upper-case letter sorts before lower case.
  std::vector<Event> more = {E("2026-03-01T10:00:00Z", "s", "", "b"), E("2026-03-01T10:00:00Z", "s", "", "a"),
                             E("2026-03-01T10:00:00Z", "s", "", "B"), E("2026-03-01T10:00:00Z", "s", "", "z"),
                             E("2026-03-01T10:01:00Z", "s", "", "z")};
  std::vector<std::string> order;
  for (const HotFile& h : buildConflicts(more, {}, kNow, 2h).hotFiles) order.push_back(h.resource);
  EXPECT_THAT(order, ElementsAre("z", "B", "a", "b"));
}

TEST(BuildConflicts, RecentOfManyEventsIsTheNewestInListOrderOfTies) {
  // Many events over a few distinct times, in a scrambled order: the newest hundred,
  // ties kept in list order, as a stable sort of the whole list would give.
  std::vector<Event> events;
  for (int i = 0; i < 2500; ++i) {
    Event e = E("2026-01-01T00:00:00Z", std::to_string(i), "", "");
    e.t = kNow.plus(-std::chrono::seconds((i * 7919) % 61));
    events.push_back(e);
  }
  std::vector<Event> want = events;
  std::stable_sort(want.begin(), want.end(), [](const Event& a, const Event& b) { return a.t > b.t; });
  want.resize(100);
  EXPECT_EQ(buildConflicts(events, {}, kNow, 2h).recent, want);
}

TEST(ConflictsWindow, HoursFromThePage) {
  struct Case {
    std::int64_t hours;
    Duration want;
  };
  const Duration all = std::chrono::hours(876'000);
  const Case cases[] = {
      {1, 1h},
      {720, 720h},
      {0, all},
      {-5, all},
      {2'562'047, std::chrono::hours(2'562'047)},  // the largest that fits in nanoseconds
      {2'562'048, all},
      {std::numeric_limits<std::int64_t>::max(), all},
      {std::numeric_limits<std::int64_t>::min(), all},
  };
  for (const auto& c : cases) EXPECT_EQ(conflictsWindow(c.hours), c.want) << c.hours;
  // 100 years of 365 days.
  EXPECT_EQ(kNow.since(kNow.plus(-all)), std::chrono::seconds(100LL * 365 * 86400));
}

}  // namespace
}  // namespace varko
