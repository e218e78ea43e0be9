// CallPool: a known number of worker threads that run queued tasks, oldest first.
//
// Both programs run the page's calls on one of these, so a slow service or a page that
// calls again and again can never pile up threads: at most `workers` tasks run at once,
// at most `queue` more wait, and anything beyond that is refused at once. Workers are
// started as work arrives (up to `workers`) and stay for the pool's life.
//
// Quitting: shutdown() takes no more tasks, drops the queued ones (destroying them on the
// calling thread, which for a page call means answering it with an error) and waits a
// short while for the running ones. Tasks still running then are abandoned: their
// threads are detached, and the program ends without tearing down what they use
// (quitAbandoning), since a call to the service cannot be interrupted.
//
// Thread-safety: every member may be called from any thread at once, except that the
// destructor must not run on a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace varko::bridge {

// How long both programs wait, at quit, for page calls already under way.
inline constexpr std::chrono::milliseconds kQuitGrace{2'000};

class CallPool {
 public:
  CallPool(std::size_t workers, std::size_t queue);
  // Waits for every task to end (no time limit) unless shutdown() ran already.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues fn; false (fn destroyed unrun, on this thread) when every worker is busy and
  // the queue is full, after shutdown, or when no thread can be started at all.
  bool submit(std::function<void()> fn);

  // Takes no more tasks, drops the queued ones and waits up to `grace` for the running
  // ones (milliseconds::max(): as long as they take). True when every task has ended and
  // every worker is joined; false when some were still running and have been abandoned.
  // Later calls return the first call's answer.
  bool shutdown(std::chrono::milliseconds grace);

  // shutdown() in two halves, so several pools can share one grace: close() takes no more
  // tasks and drops the queued ones; finish() waits until `deadline` for the running ones
  // and answers as shutdown() does.
  void close();
  bool finish(std::chrono::steady_clock::time_point deadline);

  // True once shutdown() has begun.
  bool stopped() const;
  // Tasks running and tasks waiting right now.
  std::size_t running() const;
  std::size_t queued() const;
  // Worker threads started so far.
  std::size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the workers, so abandoned ones stay safe
};

// Ends the process at once with `status` after flushing standard output and error; no
// destructors run, so calls abandoned by shutdown() never see their objects go away.
[[noreturn]] void quitAbandoning(int status);

}  // namespace varko::bridge
