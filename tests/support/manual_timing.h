// ManualTiming: a Timing whose clock moves only when a test moves it, so the refresh
// timer and the reconnect delays run in simulated time.
//
// Two ways to drive it:
//  - autoAdvance: every wait without a signal jumps the clock to its deadline at once
//    (one thread, e.g. the follower alone);
//  - by hand: waitForParked(n) until n threads wait for a time still ahead, then
//    advanceToNextDeadline() or advance(d).
// Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/stream.h"

namespace varko::testing {

class ManualTiming : public Timing {
 public:
  struct Wait {
    Duration at;      // the clock when the wait began
    Duration length;  // its deadline minus `at`
    bool withSignal;
  };

  explicit ManualTiming(bool autoAdvance = false) : autoAdvance_(autoAdvance) {}

  Duration now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  Wake waitUntil(Duration deadline, ChangeSignal* signal, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    const Wait wait{now_, deadline - now_, signal != nullptr};
    waits_.push_back(wait);
    waiters_.push_back(deadline);
    cv_.notify_all();
    const Wake wake = waitLocked(lock, deadline, signal, stop);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), deadline));
    auto hook = onWaitDone_;
    lock.unlock();
    cv_.notify_all();
    if (hook) hook(wait, wake);
    return wake;
  }

  void advance(Duration d) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
    }
    cv_.notify_all();
  }

  // Moves the clock to the earliest deadline of the threads waiting now.
  void advanceToNextDeadline() {
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) return;
      now_ = std::max(now_, *std::min_element(waiters_.begin(), waiters_.end()));
    }
    cv_.notify_all();
  }

  // Waits (in real time, at most `limit`) until n threads wait for a time still ahead.
  bool waitForParked(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                                    [&](Duration d) { return d > now_; })) >= n;
    });
  }

  // Every wait begun so far, in the order they began.
  std::vector<Wait> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

  // Called on the waiting thread after each wait, outside the lock.
  void onWaitDone(std::function<void(const Wait&, Wake)> hook) {
    std::lock_guard lock(mu_);
    onWaitDone_ = std::move(hook);
  }

 private:
  Wake waitLocked(std::unique_lock<std::mutex>& lock, Duration deadline, ChangeSignal* signal,
                  std::stop_token stop) {
    for (;;) {
      if (stop.stop_requested()) return Wake::stopped;
      if (signal && signal->tryTake()) return Wake::signal;
      if (now_ >= deadline) return Wake::deadline;
      if (autoAdvance_ && !signal) {
        now_ = deadline;
        continue;
      }
      // A signal does not notify this clock, so waits that take one look again soon.
      if (signal) {
        cv_.wait_for(lock, stop, std::chrono::milliseconds(1), [] { return false; });
      } else {
        cv_.wait(lock, stop, [&] { return now_ >= deadline; });
      }
    }
  }

  const bool autoAdvance_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  Duration now_{0};                 // guarded by mu_
  std::vector<Duration> waiters_;   // deadlines of the waits under way; guarded by mu_
  std::vector<Wait> waits_;         // guarded by mu_
  std::function<void(const Wait&, Wake)> onWaitDone_;  // guarded by mu_
};

}  // namespace varko::testing
