// The refresh task: started once (in the desktop program by the application-started
// handler, once permission to notify has been asked for) and ended when the program ends.
//
// The start may run on a thread nobody waits for, so a start may be
// under way, or may not have come yet, when the program ends:
//   - start() after end() does nothing: neither `askFirst` nor the loop runs;
//   - end() during a start waits for `askFirst` to return, and the loop never begins;
//   - end() otherwise requests the loop's stop and waits for it to finish.
// After end() returns, nothing of the task is running.
//
// Thread-safety: start() and end() may be called from any threads, each at most once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace varko::runtime {

class RefreshTask {
 public:
  // Runs `askFirst` on the calling thread (unless the task has ended), then `loop` on a
  // thread of its own until end().
  void start(const std::function<void()>& askFirst, std::function<void(std::stop_token)> loop);

  // Stops the loop and waits for it and for a start under way.
  void end();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;     // guarded by mu_
  bool starting_ = false;  // guarded by mu_
  std::jthread thread_;    // guarded by mu_
};

}  // namespace varko::runtime
