// The core against the local stand-in of the service: real sockets, real libcurl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/board.h"
#include "dev_service.h"

namespace varko {
namespace {

using dev::DevService;
using dev::Json;

// Drives Board over real sockets against an in-process DevService that belongs to the fixture, so
// every test has its own service, claims and request record. SetUp starts the service before the
// test body runs, and configWithKey then takes its address. A test loads claims or a fault into
// the service, calls refresh or call on a Board, and checks the snapshot or the requests the
// service recorded.
class BoardAgainstDevService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service.start(), 0); }

  // Configured the way the program is: trailing slashes of the address must not double up.
  BoardConfig configWithKey(std::string key) {
    const std::string api = service.baseUrl() + "//";
    // The lookup answers with the key for VARKO_API_KEY and with the address for every other name.
    BoardConfig c = loadBoardConfig(
        [&](const char* name) { return std::string(name) == "VARKO_API_KEY" ? key : api; }, {});
    // Shorter than the 3000 ms delay in the fault cases, so that the delayed reply runs into the
    // timeout.
    c.timeout = std::chrono::milliseconds(2000);
    return c;
  }

  DevService service{DevService::Options{.key = "k-integration"}};
};

TEST_F(BoardAgainstDevService, RefreshReadsTheClaimsTheServiceHolds) {
  service.putClaims(Json::parse(R"([
    {"resource":"agents/s1","reason":"waiting for you · shop — Approve: run the tests","session_id":"s1",
     "heartbeat_at":"2026-12-15T10:00:00Z","created_at":"2026-12-15T09:00:00Z"},
    {"resource":"shop/cart.go","reason":"editing [zuvov 2] [~/src/shop@laptop]","session_id":"s1",
     "heartbeat_at":"2026-12-15T10:00:00Z","created_at":"2026-12-15T09:30:00+01:00"}])"));
  Board board(configWithKey("k-integration"));
  SnapshotPtr s = board.refresh();
  ASSERT_EQ(s->error, "");
  ASSERT_EQ(s->agents->size(), 1u);
  EXPECT_EQ(s->agents->at(0).state, "waiting for you");
  EXPECT_EQ(s->agents->at(0).task, "Approve: run the tests");
  ASSERT_EQ(s->files->size(), 1u);
  EXPECT_EQ(s->files->at(0).checkout, "~/src/shop@laptop");
  // A file's time comes from created_at, not heartbeat_at, and keeps the offset it was sent with.
  EXPECT_EQ(s->files->at(0).since.format(), "2026-12-15T09:30:00+01:00");

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The configured address ends in "//", yet the target starts with a single slash.
  EXPECT_EQ(requests[0].target, "/coordination/active");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k-integration");
  EXPECT_EQ(requests[0].headerCount("Authorization"), 1);
  EXPECT_EQ(requests[0].header("X-Session-Id"), "desktop");
  EXPECT_EQ(requests[0].headerCount("Content-Type"), 0);
}

TEST_F(BoardAgainstDevService, WrongKeyIsTheStatusErrorAndKeepsTheLastBoard) {
  Board board(configWithKey("not-the-key"));
  SnapshotPtr s = board.refresh();
  EXPECT_EQ(s->error, "Varko returned 401");
  // The first refresh of this Board already fails, so there is no earlier list to keep and agents
  // stays null.
  EXPECT_FALSE(s->agents);
}

TEST_F(BoardAgainstDevService, FaultsReachTheUserAsTheirOneLine) {
  Board board(configWithKey("k-integration"));
  service.putClaims(Json::parse(R"([{"resource":"agents/a","reason":"idle","session_id":"a"}])"));
  ASSERT_EQ(board.refresh()->error, "");

  struct Case {
    dev::Fault fault;
    std::string error;
    bool keepsBoard;
  };
  const Case cases[] = {
      {{.path = "/coordination/active", .status = 500}, "Varko returned 500", true},
      {{.path = "/coordination/active", .malformed = true}, "unexpected reply from Varko: ", false},
      {{.path = "/coordination/active", .truncate = true}, "unexpected reply from Varko: ", false},
      {{.path = "/coordination/active", .delayMs = 3000}, std::string(kUnreachableText), true},
  };
  for (const auto& c : cases) {
    // An undecodable reply drops the lists, so without this step the delay case would have nothing
    // left to keep.
    ASSERT_EQ(board.refresh()->error, "");  // back to a good board first
    service.setFault(c.fault);
    SnapshotPtr s = board.refresh();
    service.clearFaults();
    EXPECT_THAT(s->error, ::testing::StartsWith(c.error));
    EXPECT_EQ(bool(s->agents), c.keepsBoard) << c.error;
  }
}

TEST_F(BoardAgainstDevService, ConcurrentCallsShareTheClient) {
  Board board(configWithKey("k-integration"));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Each ok() adds 0 or 1, so 8 threads with 20 calls give 160 only if no call fails.
      for (int j = 0; j < 20; ++j) good += board.call("GET", "/coordination/active").ok();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 160);
}

}  // namespace
}  // namespace varko
