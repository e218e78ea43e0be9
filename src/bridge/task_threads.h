// TaskThreads: runs each task on a thread of its own.
//
// Bridge calls may block for as long as a request to the service takes (up to its
// 10-second time-out), and event streams stay open for as long as a page does, so a
// fixed pool could be starved by a few of them. A thread per task never starves; the
// number of threads follows the number of tasks in flight.
//
// Thread-safety: run() may be called from any thread at once. joinAll() waits for
// every task started before it; the destructor calls it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace varko::bridge {

class TaskThreads {
 public:
  TaskThreads() = default;
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Starts fn on a new thread and returns at once. If no thread can be created, fn runs
  // on the calling thread instead, so a task is never lost.
  void run(std::function<void()> fn);

  // Waits until every task started so far has ended.
  void joinAll();

  // Tasks started and not yet joined (finished ones included until they are reaped).
  std::size_t size() const;

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace varko::bridge
