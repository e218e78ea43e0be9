/*
 * Two flags under one mutex order a start against an end: the lock is dropped while `askFirst`
 * runs, and end() waits for `starting_` to clear before it takes the thread.
 */
#include "runtime/refresh_task.h"

#include <utility>

namespace varko::runtime {

void RefreshTask::start(const std::function<void()>& askFirst, std::function<void(std::stop_token)> loop) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    starting_ = true;
  }
  askFirst();
  std::lock_guard lock(mu_);
  starting_ = false;
  if (!ended_) thread_ = std::jthread(std::move(loop));
  cv_.notify_all();
}

void RefreshTask::end() {
  std::jthread thread;
  {
    std::unique_lock lock(mu_);
    ended_ = true;
    cv_.wait(lock, [&] { return !starting_; });
    // Moved to a local declared outside the lock's scope, so the join happens after `mu_` is
    // released.
    thread = std::move(thread_);
  }
  // jthread's destructor requests the stop and joins.
}

}  // namespace varko::runtime
