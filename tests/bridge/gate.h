// Work that blocks until the test opens the gate, counting the runs that started: how the
// pool and the executor suites see what runs side by side and what waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/executor.h"

namespace varko::testing {

class Gate {
 public:
  // A pool task, and executor work answering `answer`, that each wait for open().
  std::function<void()> task() {
    return [this] { pass(); };
  }
  bridge::Executor::Work work(std::string answer) {
    return [this, answer] {
      pass();
      return bridge::Outcome::success(answer);
    };
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitStarted(int n) {
    for (int i = 0; i < 500 && started < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return started >= n;
  }
  std::atomic<int> started{0};

 private:
  void pass() {
    ++started;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace varko::testing
