// The runtime as the programs use it: one start, one stop, whatever their order, and a
// stop that never waits long for the service.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/board_fixture.h"

namespace varko::runtime {
namespace {

using namespace std::chrono_literals;
using varko::testing::BoardOnDevService;
using varko::testing::kKey;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.start());
    fx.seed();
    board = std::make_shared<Board>(fx.config(fx.service.baseUrl(), kKey));
  }

  bool waitFor(const std::atomic<int>& n, int want) {
    for (int i = 0; i < 1000 && n < want; ++i) std::this_thread::sleep_for(10ms);
    return n >= want;
  }

  BoardOnDevService fx;
  std::shared_ptr<Board> board;
  // No sleep or network watcher: the suites run without a system bus.
  RuntimeOptions options{.watchSystem = false};
};

TEST_F(RuntimeTest, StartRefreshesAndAFreshStartRefreshesAgainUntilStop) {
  Runtime runtime(board, nullptr, options);
  std::atomic<int> snapshots{0};
  std::atomic<bool> askedFirst{false};
  runtime.start([&](SnapshotPtr s, std::vector<Agent>) {
    EXPECT_TRUE(askedFirst) << "`first` runs before the first refresh";
    EXPECT_TRUE(s->agents && !s->agents->empty());
    ++snapshots;
  }, [&] { askedFirst = true; });
  ASSERT_TRUE(waitFor(snapshots, 1));
  runtime.fresh().request();
  ASSERT_TRUE(waitFor(snapshots, 2));
  EXPECT_TRUE(runtime.stop());
  const int after = snapshots;
  runtime.fresh().request();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(snapshots, after) << "nothing refreshes after stop";
}

TEST_F(RuntimeTest, AStopBeforeTheStartLeavesNothingToRun) {
  Runtime runtime(board, nullptr, options);
  EXPECT_TRUE(runtime.stop());
  bool ran = false;
  runtime.start([&](SnapshotPtr, std::vector<Agent>) { ran = true; }, [&] { ran = true; });
  std::promise<bridge::Outcome> refused;
  runtime.calls().post("main.Board.Agents", "[]", [&](bridge::Outcome o) { refused.set_value(std::move(o)); });
  EXPECT_EQ(refused.get_future().get().refusal, bridge::Refusal::stopping);
  EXPECT_FALSE(ran);
}

TEST_F(RuntimeTest, StopAbandonsCallsStillWaitingOnTheServiceAfterTheGrace) {
  fx.service.setFault({.path = "/coordination/settings", .delayMs = 1500});
  auto runtime = std::make_unique<Runtime>(board, nullptr, options);
  std::promise<bridge::Outcome> slow;
  runtime->calls().post("main.Board.ShareActivity", "[]", [&](bridge::Outcome o) { slow.set_value(std::move(o)); });
  ASSERT_TRUE(fx.service.waitForRequests(1, 5s));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime->stop(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  // A program ends here with quitAbandoning; the test waits for the call before the
  // runtime goes, since the call still uses it.
  EXPECT_TRUE(slow.get_future().get().ok());
  runtime.reset();
}

}  // namespace
}  // namespace varko::runtime
