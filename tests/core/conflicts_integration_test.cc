// The conflicts report through the Board: the hook log under a home directory, the
// events the local stand-in of the service holds, and the leases of the last snapshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/board.h"
#include "core/conflicts.h"
#include "dev_service.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using dev::DevService;
using dev::Json;
using ::testing::ElementsAre;

// Runs the conflicts report through a Board that talks to a local DevService and reads a hook log
// from a temporary home. A test writes the log, loads events and leases into the service or sets a
// fault on it, and then asks the Board for the report. The leases come from the last snapshot, so
// refresh has to run before Conflicts if a held file is to count as blocking. The Board's clock is
// fixed, which makes ages, the window and the service query predictable.
std::vector<std::string> commandsOf(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.command);
  return out;
}

class ConflictsAgainstDevService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    // An ofstream does not create directories, so the hooks directory must exist before writeLog
    // runs.
    fs::create_directories(home / ".varko" / "hooks");
  }

  void writeLog(const std::string& text) { std::ofstream(home / ".varko" / "hooks" / "log.jsonl") << text; }

  // The key has to match the one given to the service below. The clock captures a copy of now, so
  // the Board does not reach back into the fixture.
  std::unique_ptr<Board> board(fs::path homeDir) {
    BoardConfig c;
    c.api = service.baseUrl();
    c.key = "k-conflicts";
    c.home = std::move(homeDir);
    c.timeout = std::chrono::milliseconds(2000);
    c.clock = [now = now] { return now; };
    return std::make_unique<Board>(c);
  }

  // 11:00:00.75 UTC; the fraction must not reach the service's query.
  const Time now = *Time::parse("2026-03-01T12:00:00.75+01:00");
  // Members are built in declaration order, and home must come after homeDir because it is
  // initialised from it.
  DevService service{DevService::Options{.key = "k-conflicts"}};
  varko::testing::TempDir homeDir{"varko-conflicts"};
  const fs::path home = homeDir.path();
};

// Local lines: two before the service's earliest event (09:00Z), one at it and one after
// it (both dropped by the merge), plus lines that are never events.
const char* kLog =
    R"({"t":"2026-03-01T08:30:00Z","tool":"Edit","session":"s2","holder":"h","resource":"shop/cart.go","outcome":"waited","command":"local-old"})"
    "\n"
    "not json\n"
    R"({"t":"2026-03-01T08:59:00Z","session":"s3","outcome":"allow","command":"local-other-kind"})"
    "\n"
    R"({"t":"2026-03-01T08:59:59Z","tool":"Bash","session":"s3","outcome":"git-deny","command":"local-git"})"
    "\r\n"
    R"({"t":"2026-03-01T09:00:00Z","session":"s4","holder":"h","resource":"shop/cart.go","outcome":"deny","command":"local-at-earliest"})"
    "\n"
    R"({"t":"2026-03-01T10:59:30Z","session":"s5","holder":"h","resource":"shop/cart.go","outcome":"deny","command":"local-recent"})";

const char* kRemote = R"([
  {"t":"2026-03-01T10:58:00Z","tool":"Edit","session":"s1","holder":"h","resource":"shop/cart.go","outcome":"deny","command":"ignored","detail":"remote-deny"},
  {"t":"2026-03-01T09:00:00Z","tool":"Edit","session":"s1","holder":"h","resource":"shop/api.go","outcome":"deny","detail":"remote-old"},
  {"t":"2026-03-01T10:59:00Z","session":"s6","outcome":"stalled","detail":"remote-unknown-word"}
])";

// Here session_id names the lease's holder: h has shop/cart.go, which is what lets the remote deny
// count as blocking.
const char* kLease = R"([{"resource":"shop/cart.go","reason":"editing","session_id":"h",
  "heartbeat_at":"2026-03-01T10:00:00Z","created_at":"2026-03-01T10:00:00Z"}])";

TEST_F(ConflictsAgainstDevService, MergesTheLogWithTheServiceAgainstTheLastLeases) {
  writeLog(kLog);
  service.putEvents(Json::parse(kRemote));
  service.putClaims(Json::parse(kLease));
  auto b = board(home);
  ASSERT_EQ(b->refresh()->error, "");

  Conflicts r = b->Conflicts(24);

  auto requests = service.requests();
  // The first request belongs to refresh, the second to the report. Its since is 24 hours before
  // 11:00:00.75Z with the fraction cut off, so it starts slightly before the window rather than
  // inside it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/coordination/events?limit=2000&since=2026-02-28T11%3A00%3A00Z");

  EXPECT_EQ(r.since, now.plus(-std::chrono::hours(24)));
  EXPECT_EQ(r.since.offsetSeconds(), r.since.local().offsetSeconds());
  // Three remote events plus local-old and local-git. The allow line is no conflict, and the local
  // lines at 09:00:00Z and 10:59:30Z are dropped because they are not before the service's
  // earliest event.
  EXPECT_EQ(r.total, 5);
  EXPECT_EQ(r.byOutcome, (decltype(r.byOutcome){{"deny", 2}, {"git-deny", 1}, {"stalled", 1}, {"waited", 1}}));
  EXPECT_THAT(commandsOf(r.recent),
              ElementsAre("remote-unknown-word", "remote-deny", "remote-old", "local-git", "local-old"));
  // The remote deny is 2 minutes old and h still leases the file; the rest are older.
  EXPECT_THAT(commandsOf(r.blockedNow), ElementsAre("remote-deny"));
  ASSERT_EQ(r.hotFiles.size(), 2u);
  // The two events are remote-deny and local-old. Sessions are listed as they first appear,
  // session before holder: s1 and h from the first event, then s2, with h not repeated.
  EXPECT_EQ(r.hotFiles[0], (HotFile{"shop/cart.go", 2, *Time::parse("2026-03-01T10:58:00Z"), {"s1", "h", "s2"}}));
  EXPECT_EQ(r.hotFiles[1].resource, "shop/api.go");
  EXPECT_THAT(r.pairs, ElementsAre(Pair{"s1", "h", 2}, Pair{"s2", "h", 1}));

  auto j = toJson(r);
  EXPECT_EQ(j["since"], r.since.format());
  EXPECT_EQ(j["recent"][0]["t"], "2026-03-01T10:59:00Z");
  EXPECT_FALSE(j["recent"][0].contains("resource"));
}

TEST_F(ConflictsAgainstDevService, WithoutTheServiceTheWholeLogCounts) {
  writeLog(kLog);
  service.putEvents(Json::parse(kRemote));
  // The service still holds its events, so a report without them shows that the failed reply was
  // left out. With no remote events the merge cuts nothing, and the two lines dropped in the test
  // above come back.
  service.setFault({.path = "/coordination/events", .status = 503});
  auto b = board(home);

  Conflicts r = b->Conflicts(24);
  EXPECT_THAT(commandsOf(r.recent), ElementsAre("local-recent", "local-at-earliest", "local-git", "local-old"));
  // No snapshot yet, so no leases: only the holder-less events could block.
  EXPECT_TRUE(r.blockedNow.empty());
}

TEST_F(ConflictsAgainstDevService, MissingSourcesLeaveAnEmptyReport) {
  struct Case {
    const char* name;
    bool withHome;
    bool logIsADirectory;
  };
  // The rows share one home, so the row that puts a directory at the log's path has to come last.
  const Case cases[] = {{"no home directory", false, false}, {"no log file", true, false},
                        {"log path is a directory", true, true}};
  service.setFault({.path = "/coordination/events", .malformed = true});
  for (const auto& c : cases) {
    if (c.logIsADirectory) varko::testing::kDirectory.make(home / ".varko" / "hooks" / "log.jsonl");
    auto b = board(c.withHome ? home : fs::path());
    // Zero hours asks for the whole history, which is a window of 876,000 hours.
    Conflicts r = b->Conflicts(0);
    EXPECT_EQ(r.total, 0) << c.name;
    EXPECT_EQ(r.since, now.plus(-std::chrono::hours(876'000))) << c.name;
    EXPECT_EQ(toJson(r)["byOutcome"], Json::object()) << c.name;
  }
}

TEST_F(ConflictsAgainstDevService, RemoteEventsErrors) {
  auto b = board(home);
  // With times set to 1 the fault is meant for a single request, so each call below meets its own
  // failure. Unlike the report, remoteEvents hands the error to its caller.
  service.setFault({.path = "/coordination/events", .status = 502, .times = 1});
  auto failed = b->remoteEvents(now);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Varko returned 502");

  service.setFault({.path = "/coordination/events", .malformed = true, .times = 1});
  auto undecodable = b->remoteEvents(now);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().kind, ErrorKind::decode);
}

}  // namespace
}  // namespace varko
