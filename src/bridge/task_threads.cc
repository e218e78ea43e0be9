#include "bridge/task_threads.h"

#include <system_error>
#include <utility>

namespace varko::bridge {

TaskThreads::~TaskThreads() { joinAll(); }

void TaskThreads::run(std::function<void()> fn) {
  std::list<Task> finished;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([fn = std::move(fn), done]() mutable {
      fn();
      fn = nullptr;  // release what the task held before the thread is reported done
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    fn();
    return;
  }
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    tasks_.push_back(Task{std::move(thread), std::move(done)});
  }
  // Threads already marked done end at once; join them outside the lock.
  for (Task& task : finished) task.thread.join();
}

void TaskThreads::joinAll() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      all.swap(tasks_);
    }
    for (Task& task : all) task.thread.join();
  }
}

std::size_t TaskThreads::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace varko::bridge
