// The refresh task's start and end in every order the started handler and the program's
// end can meet: after end() returns, neither the permission question nor the loop runs.
#include "runtime/refresh_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace varko::runtime {
namespace {

// A loop that runs until asked to stop, counting how many are running.
struct Loops {
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::promise<void> firstStarted;

  std::function<void(std::stop_token)> loop() {
    return [this](std::stop_token stop) {
      ++running;
      if (started++ == 0) firstStarted.set_value();
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      --running;
    };
  }
};

TEST(RefreshTask, StartAsksFirstThenLoopsUntilEnd) {
  RefreshTask task;
  Loops loops;
  bool asked = false;
  std::thread starter([&] { task.start([&] { asked = loops.started == 0; }, loops.loop()); });
  loops.firstStarted.get_future().wait();
  starter.join();
  EXPECT_TRUE(asked);  // before the loop began
  EXPECT_EQ(loops.running, 1);
  task.end();
  EXPECT_EQ(loops.running, 0);
}

TEST(RefreshTask, StartAfterEndDoesNothing) {  // also: end() without a start returns
  RefreshTask task;
  Loops loops;
  bool asked = false;
  task.end();
  task.start([&] { asked = true; }, loops.loop());
  EXPECT_FALSE(asked);
  EXPECT_EQ(loops.started, 0);
}

TEST(RefreshTask, EndDuringTheQuestionWaitsForItAndLeavesNothingRunning) {
  RefreshTask task;
  Loops loops;
  std::promise<void> asking, answer;
  std::atomic<bool> ended{false};
  bool endedWhileAsking = true;
  std::thread starter([&] {
    task.start(
        [&] {
          asking.set_value();
          answer.get_future().wait();
          endedWhileAsking = ended;
        },
        loops.loop());
  });
  asking.get_future().wait();
  std::thread ender([&] {
    task.end();
    ended = true;
  });
  // Give an end() that does not wait the time to return before the question is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  answer.set_value();
  ender.join();
  starter.join();
  EXPECT_FALSE(endedWhileAsking);
  EXPECT_EQ(loops.running, 0);
}

}  // namespace
}  // namespace varko::runtime
