// The board's connection state: the blip rule over runs of refreshes, and how the state
// is said in the tooltip and to the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection.h"

namespace varko {
namespace {

// Feeds made-up refresh results to a ConnectionTracker and checks which state it shows and since
// when, then checks how a state is worded in the tooltip and in JSON. An Outcome names the kind of
// refresh, snapshotOf turns it into the Snapshot the tracker reads, and a Step pairs it with a
// time and the expected answer. The tracker carries its run of failures from one call to the next,
// so the steps of a case depend on their order. The wording tests build their states directly and
// need no tracker.
enum class Outcome { good, failed, refused, noKey };

Snapshot snapshotOf(Outcome outcome) {
  Snapshot s;
  switch (outcome) {
    // Good means the agents list is present, even though it is empty here; the other outcomes
    // leave it unset.
    case Outcome::good: s.agents.emplace(); break;
    case Outcome::failed: s.error = "Varko returned 502"; break;
    case Outcome::refused: s.error = "Varko returned 401"; s.keyRefused = true; break;
    // Signed out sets no error text, unlike the two failures, so it has to be told apart by its
    // flag.
    case Outcome::noKey: s.signedOut = true; break;
  }
  return s;
}

// 2026-12-16 10:00:00 UTC plus `seconds`.
Time at(int seconds) { return Time::fromUnix(1797415200 + seconds, 0); }

struct Step {
  Outcome outcome;
  int second;          // when the refresh is fed
  Connection state;    // what is shown after it
  // Second 0 is a real start of a run, so "no since" needs a negative value.
  int since = -1;      // the second `since` names; -1: zero
};

TEST(ConnectionTracker, ShowsFailuresAfterTheBlipRuleAndClearsOnTheNextGoodRefresh) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  using C = Connection;
  using O = Outcome;
  // In the refused-key case the failure at 10 is hidden, yet the refusal at 20 names 10: hidden
  // failures count towards the run. The plain failure at 30 changes the state to offline but keeps
  // since at 10, as only a good refresh ends a run.
  const Case cases[] = {
      {"a lone failure between good refreshes is never shown",
       {{O::good, 0, C::fresh}, {O::failed, 30, C::fresh}, {O::good, 60, C::fresh}}},
      {"the second failure in a row shows the run from its first failure",
       {{O::good, 0, C::fresh}, {O::failed, 5, C::fresh}, {O::failed, 10, C::offline, 5},
        {O::failed, 40, C::offline, 5}, {O::good, 70, C::fresh}}},
      {"a failure 60 s after the run began shows it even when the refresh between was lost",
       {{O::good, 0, C::fresh}, {O::failed, 30, C::fresh}, {O::good, 40, C::fresh},
        {O::failed, 50, C::fresh}, {O::failed, 110, C::offline, 50}}},
      {"a failure before any good refresh shows at once",
       {{O::failed, 0, C::offline, 0}, {O::failed, 30, C::offline, 0}, {O::good, 60, C::fresh}}},
      {"a refused key shows at once, and since the run's first failure",
       {{O::good, 0, C::fresh}, {O::failed, 10, C::fresh}, {O::refused, 20, C::keyRefused, 10},
        {O::failed, 30, C::offline, 10}, {O::good, 40, C::fresh}}},
      {"no key is signed out from the first refresh on",
       {{O::noKey, 0, C::signedOut, 0}, {O::noKey, 30, C::signedOut, 0}}},
      {"a new run after a good refresh starts its own since",
       {{O::failed, 0, C::offline, 0}, {O::good, 30, C::fresh}, {O::failed, 60, C::fresh},
        {O::failed, 90, C::offline, 60}}},
  };
  for (const auto& c : cases) {
    // A new tracker for each case, or the last case's run and its earlier good refresh would leak
    // into the next.
    ConnectionTracker tracker;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const ConnectionState got = tracker.next(snapshotOf(step.outcome), at(step.second));
      EXPECT_EQ(name(got.state), name(step.state)) << c.name << ", step " << i;
      EXPECT_EQ(got.since, step.since < 0 ? Time() : at(step.since)) << c.name << ", step " << i;
    }
  }
}

TEST(ConnectionState, IsSaidInTheTooltipInNowsZone) {
  const Time since = Time::fromUnix(1797415200, 0, 3600);  // 2026-12-16 11:00 at +01:00
  struct Case {
    ConnectionState state;
    Time now;
    const char* suffix;
  };
  // 13 hours after 11:00 is midnight on the 17th at +01:00 but still 23:00 on the 16th in UTC, so
  // that row also shows that the day is compared in now's zone. The last two rows carry a since
  // that the text leaves out.
  const Case cases[] = {
      {{}, at(0), ""},
      {{Connection::offline, since}, Time::fromUnix(1797415200 + 600, 0, 3600), " \u00b7 can't reach Varko since 11:00"},
      // The time is read in now's zone, whatever zone `since` was taken in.
      {{Connection::offline, since.withOffset(0)}, Time::fromUnix(1797415200 + 600, 0, 3600),
       " \u00b7 can't reach Varko since 11:00"},
      // 13 hours later it is the next day at +01:00: the date is said too.
      {{Connection::offline, since}, Time::fromUnix(1797415200 + 13 * 3600, 0, 3600),
       " \u00b7 can't reach Varko since 2026-12-16 11:00"},
      {{Connection::keyRefused, since}, at(0), " \u00b7 key refused"},
      {{Connection::signedOut, since}, at(0), " \u00b7 signed out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectionSuffix(c.state, c.now), c.suffix) << name(c.state.state);
  }
}

TEST(ConnectionState, EncodesForThePage) {
  // The whole text is compared, so the order of the keys counts too; a zero since becomes an empty
  // string.
  EXPECT_EQ(toJson(ConnectionState{}).dump(), R"({"state":"fresh","since":""})");
  EXPECT_EQ(toJson(ConnectionState{Connection::keyRefused, Time::fromUnix(1797415200, 0, 3600)}).dump(),
            R"({"state":"keyRefused","since":"2026-12-16T11:00:00+01:00"})");
  // The tracker test calls name() on both sides and would miss a changed spelling, so the literal
  // words are pinned here.
  EXPECT_EQ(name(Connection::offline), "offline");
  EXPECT_EQ(name(Connection::signedOut), "signedOut");
}

}  // namespace
}  // namespace varko
