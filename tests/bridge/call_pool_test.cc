// The pool both programs run page calls on: a known number of threads, a bounded queue,
// and a quit that drops what waits and abandons what is still running after the grace.
#include "bridge/call_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gate.h"

namespace varko::bridge {
namespace {

using namespace std::chrono_literals;

using testing::Gate;

// Two workers and a queue of three take five tasks, and the sixth is refused. The closed gate
// holds the running ones, so the counts stay still while they are checked.
TEST(CallPool, RunsAtMostItsWorkersAndRefusesBeyondItsQueue) {
  Gate gate;
  CallPool pool(2, 3);
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(pool.submit([&, t = gate.task()] {
      t();
      ++ran;
    })) << i;
  }
  // Until both workers have taken a task, running and queued have not settled at 2 and 3.
  ASSERT_TRUE(gate.waitStarted(2));
  EXPECT_FALSE(pool.submit([] {})) << "two running and three waiting fill the pool";
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_EQ(pool.running(), 2u);
  EXPECT_EQ(pool.queued(), 3u);
  gate.open();
  for (int i = 0; i < 500 && ran < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran, 5) << "the waiting tasks run once workers are free";
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_TRUE(pool.shutdown(10s));
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(CallPool, ShutdownDropsWaitingTasksAndWaitsForRunningOnes) {
  Gate gate;
  CallPool pool(1, 4);
  std::atomic<bool> queuedRan{false};
  auto held = std::make_shared<int>(0);
  // The task takes over the only strong reference, so this expires exactly when the task is
  // destroyed.
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(pool.submit(gate.task()));
  // The only worker must be busy first, or the next task could run instead of waiting.
  ASSERT_TRUE(gate.waitStarted(1));
  ASSERT_TRUE(pool.submit([&, held = std::move(held)] { queuedRan = true; }));

  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  EXPECT_TRUE(pool.shutdown(10s));
  opener.join();
  EXPECT_FALSE(queuedRan);
  EXPECT_TRUE(watch.expired()) << "a dropped task must release what it holds (a page call's reply)";
  EXPECT_FALSE(pool.submit([] {}));
  EXPECT_TRUE(pool.stopped());
}

TEST(CallPool, ATaskStillRunningAfterTheGraceIsAbandoned) {
  // Shared with the task, since the abandoned worker still uses the gate after the pool is gone.
  auto gate = std::make_shared<Gate>();
  std::promise<void> ended;
  {
    // A queue of zero still lets a task in while a worker is free to take it.
    CallPool pool(1, 0);
    ASSERT_TRUE(pool.submit([gate, &ended] {
      gate->task()();
      ended.set_value();
    }));
    ASSERT_TRUE(gate->waitStarted(1));
    EXPECT_FALSE(pool.shutdown(50ms));
    EXPECT_FALSE(pool.shutdown(10s)) << "the first answer stands";
  }  // the pool goes; its abandoned worker carries on regardless
  gate->open();
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace varko::bridge
