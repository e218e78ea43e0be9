// Executor: where both programs run the page's calls, so that no call waits behind
// another it has nothing to do with.
//
// Two lanes, each a CallPool of its own: the local lane for calls that only read what the
// program keeps (the last board, the notification choices, a local file), the service
// lane for calls that wait on the service (up to its time limit). A slow service fills
// the service lane only; local calls keep their own workers.
//
// Sharing: a call submitted with a share key joins a queued, not yet started job with the
// same key instead of running again, and gets that job's outcome. A job that has started
// takes nobody new: a call arriving then makes (or joins) the next job of its key, which
// starts only once the running one has ended, even with workers free. So no caller is
// ever given an answer whose work began before the call arrived, and a key never runs
// twice at once. Writes are submitted without a key and never shared.
//
// Cancellation: a call whose stop token is stopped before its job starts is dropped, its
// `done` destroyed uncalled; a job none of whose callers still wants it does not run.
//
// Refusals: `done` gets Outcome::refusedBusy() at once, on the submitting thread, when the
// lane has no room, and Outcome::refusedStopping() after shutdown() has begun, also for
// the calls still queued when it began (on the thread that shuts down).
//
// Thread-safety: every member may be called from any thread at once, except that the
// destructor must not run on a worker. `done` runs on a worker (or as said above) and
// must not throw.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "bridge/outcome.h"

namespace varko::bridge {

enum class Lane { local, service };

struct LaneLimits {
  std::size_t workers;  // calls running at once
  std::size_t queue;    // jobs waiting beyond those
};

class Executor {
 public:
  using Work = std::function<Outcome()>;
  using Done = std::function<void(Outcome)>;

  explicit Executor(LaneLimits local = {2, 32}, LaneLimits service = {4, 32});
  // Waits for every running job (no time limit) unless shutdown() ran already.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `work` on `lane` and hands its outcome to `done`; see the sharing, cancellation
  // and refusal rules above. `shareKey` empty: never shared.
  void submit(Lane lane, const std::string& shareKey, Work work, Done done, std::stop_token cancelled = {});

  // Takes no more calls, refuses the queued ones and waits up to `grace` for the running
  // ones (milliseconds::max(): as long as they take). True when every job has ended;
  // false when some were still running and have been abandoned (see quitAbandoning).
  bool shutdown(std::chrono::milliseconds grace);

  // Jobs running and waiting on a lane right now (shared calls count once).
  std::size_t running(Lane lane) const;
  std::size_t queued(Lane lane) const;

 private:
  struct State;
  struct Ticket;
  std::shared_ptr<State> state_;  // shared with the jobs, so abandoned ones stay safe
};

}  // namespace varko::bridge
