#include "bridge/call_pool.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace varko::bridge {

struct CallPool::State {
  std::size_t maxWorkers = 0;
  std::size_t maxQueued = 0;

  mutable std::mutex mu;
  std::condition_variable work;  // a task was queued, or stopping
  std::condition_variable done;  // a task ended
  std::deque<std::function<void()>> tasks;  // guarded by mu
  std::vector<std::thread> threads;         // guarded by mu
  std::size_t busy = 0;                     // guarded by mu
  std::size_t idle = 0;                     // guarded by mu: workers waiting for a task
  bool stopping = false;                    // guarded by mu
  std::optional<bool> ended;                // guarded by mu: shutdown()'s answer

  static void work_loop(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mu);
    for (;;) {
      ++self->idle;
      self->work.wait(lock, [&] { return self->stopping || !self->tasks.empty(); });
      --self->idle;
      if (self->stopping) return;  // the queue was emptied by shutdown()
      std::function<void()> task = std::move(self->tasks.front());
      self->tasks.pop_front();
      ++self->busy;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task reports its own failures; one that throws must not end the worker.
      }
      task = nullptr;  // what the task held goes before it counts as ended
      lock.lock();
      --self->busy;
      self->done.notify_all();
    }
  }
};

CallPool::CallPool(std::size_t workers, std::size_t queue) : state_(std::make_shared<State>()) {
  state_->maxWorkers = workers == 0 ? 1 : workers;
  state_->maxQueued = queue;
}

CallPool::~CallPool() { shutdown(std::chrono::milliseconds::max()); }

bool CallPool::submit(std::function<void()> fn) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.stopping || s.busy + s.tasks.size() >= s.maxWorkers + s.maxQueued) {
    lock.unlock();
    fn = nullptr;
    return false;
  }
  s.tasks.push_back(std::move(fn));
  if (s.tasks.size() > s.idle && s.threads.size() < s.maxWorkers) {
    try {
      s.threads.emplace_back([state = state_] { State::work_loop(state); });
    } catch (const std::system_error&) {
      if (s.threads.empty()) {
        // Nobody would ever run it.
        std::function<void()> dropped = std::move(s.tasks.back());
        s.tasks.pop_back();
        lock.unlock();
        return false;
      }
      // The workers there are will get to it.
    }
  }
  s.work.notify_one();
  return true;
}

bool CallPool::shutdown(std::chrono::milliseconds grace) {
  close();
  if (grace == std::chrono::milliseconds::max()) return finish(std::chrono::steady_clock::time_point::max());
  return finish(std::chrono::steady_clock::now() + grace);
}

void CallPool::close() {
  State& s = *state_;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
    dropped.swap(s.tasks);
    s.work.notify_all();
  }
  dropped.clear();  // answers the queued calls, outside the lock
}

bool CallPool::finish(std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  std::vector<std::thread> threads;
  bool allEnded = false;
  {
    std::unique_lock lock(s.mu);
    if (s.ended) return *s.ended;
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      s.done.wait(lock, [&] { return s.busy == 0; });
      allEnded = true;
    } else {
      allEnded = s.done.wait_until(lock, deadline, [&] { return s.busy == 0; });
    }
    if (s.ended) return *s.ended;  // another caller finished meanwhile
    s.ended = allEnded;
    threads.swap(s.threads);
  }
  for (std::thread& t : threads) {
    if (allEnded) {
      t.join();
    } else {
      t.detach();
    }
  }
  return allEnded;
}

bool CallPool::stopped() const {
  std::lock_guard lock(state_->mu);
  return state_->stopping;
}

std::size_t CallPool::running() const {
  std::lock_guard lock(state_->mu);
  return state_->busy;
}

std::size_t CallPool::queued() const {
  std::lock_guard lock(state_->mu);
  return state_->tasks.size();
}

std::size_t CallPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

void quitAbandoning(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace varko::bridge
