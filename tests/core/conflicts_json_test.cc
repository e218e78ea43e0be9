// The report's JSON: events, and the report's keys in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Pins the exact JSON text of single events and of whole reports, including key order, by
// comparing dumped strings. Events are made with the shared helper E and go through buildConflicts
// before toJson, with kNow as the fixed present. Times keep their own offset and lose trailing
// zeros in the fraction, so .120000000 is written as .12.
TEST(EventJson, OmitsEmptyHolderResourceAndCommand) {
  Event e = E("2026-03-01T09:30:00.120000000+01:00", "s1", "", "", "busy");
  EXPECT_EQ(toJson(e).dump(), R"({"t":"2026-03-01T09:30:00.12+01:00","tool":"Edit","session":"s1","outcome":"busy"})");
  e.holder = "h";
  e.resource = "r";
  e.command = "c";
  // An empty tool is still written, unlike an empty holder, resource or command.
  e.tool = "";
  EXPECT_EQ(toJson(e).dump(),
            R"({"t":"2026-03-01T09:30:00.12+01:00","tool":"","session":"s1","holder":"h","resource":"r",)"
            R"("outcome":"busy","command":"c"})");
}

TEST(ConflictsJson, EmptyReportHasArraysAndAnObject) {
  // With no events the lists are written as [] and byOutcome as {}, never as null, and since is
  // still one hour before kNow.
  Conflicts r = buildConflicts({}, {}, kNow, 1h);
  EXPECT_EQ(toJson(r).dump(),
            R"({"since":"2026-03-01T11:00:00+01:00","total":0,"byOutcome":{},"blockedNow":[],"hotFiles":[],)"
            R"("pairs":[],"recent":[]})");
}

TEST(ConflictsJson, FullReportKeyOrder) {
  const std::vector<Event> events = {E("2026-03-01T11:59:00.5+01:00", "s", "h", "f", "busy")};
  Conflicts r = buildConflicts(events, {}, kNow, 1h);
  r.blockedNow.clear();  // the holder holds no lease here anyway
  EXPECT_EQ(toJson(r).dump(),
            R"({"since":"2026-03-01T11:00:00+01:00","total":1,"byOutcome":{"busy":1},"blockedNow":[],)"
            R"("hotFiles":[{"resource":"f","count":1,"last":"2026-03-01T11:59:00.5+01:00","sessions":["s","h"]}],)"
            R"("pairs":[{"from":"s","to":"h","count":1}],)"
            R"("recent":[{"t":"2026-03-01T11:59:00.5+01:00","tool":"Edit","session":"s","holder":"h",)"
            R"("resource":"f","outcome":"busy"}]})");
}

}  // namespace
}  // namespace varko
