#include "bridge/executor.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge/call_pool.h"

namespace varko::bridge {

namespace {

struct Caller {
  Executor::Done done;
  std::stop_token cancelled;
};

}  // namespace

// One run of some work, and everyone waiting for its outcome.
struct Job {
  Lane lane;
  std::string key;  // empty: not shared
  Executor::Work work;
  std::vector<Caller> callers;  // guarded by State::mu until the job starts
};

struct Executor::State {
  State(LaneLimits local, LaneLimits service)
      : local(local.workers, local.queue), service(service.workers, service.queue) {}

  CallPool local;
  CallPool service;

  mutable std::mutex mu;
  bool stopping = false;                                // guarded by mu
  std::map<std::pair<Lane, std::string>, Job*> queued;  // guarded by mu: shared jobs not yet started

  CallPool& pool(Lane lane) { return lane == Lane::local ? local : service; }

  // Takes the job's callers and forgets it as a job to join; mu held.
  std::vector<Caller> take(Job& job) {
    if (!job.key.empty()) {
      auto it = queued.find({job.lane, job.key});
      if (it != queued.end() && it->second == &job) queued.erase(it);
    }
    return std::move(job.callers);
  }
};

// Held by the pool's task. Whoever drops the last copy of a job that never ran answers
// its callers: the pool, when it refuses the task or drops it at shutdown.
struct Executor::Ticket {
  std::shared_ptr<State> state;
  std::shared_ptr<Job> job;
  bool ran = false;
  Refusal refusal = Refusal::stopping;

  ~Ticket() {
    if (ran) return;
    std::vector<Caller> callers;
    {
      std::lock_guard lock(state->mu);
      callers = state->take(*job);
    }
    for (Caller& c : callers) {
      if (c.cancelled.stop_requested()) continue;
      c.done(refusal == Refusal::busy ? Outcome::refusedBusy() : Outcome::refusedStopping());
    }
  }

  void run() {
    std::vector<Caller> callers;
    {
      std::lock_guard lock(state->mu);
      ran = true;
      callers = state->take(*job);
    }
    std::erase_if(callers, [](const Caller& c) { return c.cancelled.stop_requested(); });
    if (callers.empty()) return;
    Outcome outcome = job->work();
    job->work = nullptr;  // what the work held goes before its callers hear
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if (callers[i].cancelled.stop_requested()) continue;
      callers[i].done(i + 1 == callers.size() ? std::move(outcome) : outcome);
    }
  }
};

Executor::Executor(LaneLimits local, LaneLimits service) : state_(std::make_shared<State>(local, service)) {}

Executor::~Executor() { shutdown(std::chrono::milliseconds::max()); }

void Executor::submit(Lane lane, const std::string& shareKey, Work work, Done done, std::stop_token cancelled) {
  State& s = *state_;
  auto job = std::make_shared<Job>();
  {
    std::lock_guard lock(s.mu);
    if (!s.stopping && !shareKey.empty()) {
      auto it = s.queued.find({lane, shareKey});
      if (it != s.queued.end()) {
        it->second->callers.push_back({std::move(done), std::move(cancelled)});
        return;
      }
    }
    if (!s.stopping) {
      job->lane = lane;
      job->key = shareKey;
      job->work = std::move(work);
      job->callers.push_back({std::move(done), std::move(cancelled)});
      if (!shareKey.empty()) s.queued[{lane, shareKey}] = job.get();
    }
  }
  if (job->callers.empty()) {  // stopping
    if (!cancelled.stop_requested()) done(Outcome::refusedStopping());
    return;
  }
  // Our own reference keeps a refused task's ticket alive until we know why it was refused.
  auto ticket = std::make_shared<Ticket>();
  ticket->state = state_;
  ticket->job = job;
  const bool accepted = s.pool(lane).submit([ticket] { ticket->run(); });
  if (!accepted) {
    std::lock_guard lock(s.mu);
    ticket->refusal = s.stopping ? Refusal::stopping : Refusal::busy;
  }
}

bool Executor::shutdown(std::chrono::milliseconds grace) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  // Both lanes stop taking work before either waits, and share the one grace.
  s.local.close();
  s.service.close();
  const auto deadline = grace == std::chrono::milliseconds::max()
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + grace;
  const bool localEnded = s.local.finish(deadline);
  const bool serviceEnded = s.service.finish(deadline);
  return localEnded && serviceEnded;
}

std::size_t Executor::running(Lane lane) const {
  return lane == Lane::local ? state_->local.running() : state_->service.running();
}

std::size_t Executor::queued(Lane lane) const {
  return lane == Lane::local ? state_->local.queued() : state_->service.queued();
}

}  // namespace varko::bridge
