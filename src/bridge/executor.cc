#include "bridge/executor.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "bridge/call_pool.h"

namespace varko::bridge {

namespace {

struct Caller {
  Executor::Done done;
  std::stop_token cancelled;
};

using Key = std::pair<Lane, std::string>;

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
  bool stopping = false;        // guarded by mu
  std::map<Key, Job*> queued;   // guarded by mu: shared jobs not yet started, to join
  std::set<Key> running;        // guarded by mu: keys whose job is running now
  // Guarded by mu: the next job of a key that is running, held back until that run ends
  // so that it starts after it (its callers came after the running one began).
  std::map<Key, std::shared_ptr<Ticket>> next;

  CallPool& pool(Lane lane) { return lane == Lane::local ? local : service; }

  // Takes the job's callers and forgets it as a job to join; mu held.
  std::vector<Caller> take(Job& job) {
    if (!job.key.empty()) {
      auto it = queued.find({job.lane, job.key});
      if (it != queued.end() && it->second == &job) queued.erase(it);
    }
    return std::move(job.callers);
  }

  void launch(const std::shared_ptr<Ticket>& ticket);
};

// Held by the pool's task. Whoever drops the last copy of a job that never ran answers
// its callers: the pool, when it refuses the task or drops it at shutdown, or shutdown
// for a job held back.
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
    const Key key{job->lane, job->key};
    std::vector<Caller> callers;
    {
      std::lock_guard lock(state->mu);
      ran = true;
      callers = state->take(*job);
      if (!job->key.empty()) state->running.insert(key);
    }
    std::erase_if(callers, [](const Caller& c) { return c.cancelled.stop_requested(); });
    if (!callers.empty()) {
      Outcome outcome = job->work();
      job->work = nullptr;  // what the work held goes before its callers hear
      for (std::size_t i = 0; i < callers.size(); ++i) {
        if (callers[i].cancelled.stop_requested()) continue;
        callers[i].done(i + 1 == callers.size() ? std::move(outcome) : outcome);
      }
    }
    if (job->key.empty()) return;
    std::shared_ptr<Ticket> following;
    {
      std::lock_guard lock(state->mu);
      state->running.erase(key);
      if (auto it = state->next.find(key); it != state->next.end()) {
        following = std::move(it->second);
        state->next.erase(it);
      }
    }
    if (following) state->launch(following);
  }
};

void Executor::State::launch(const std::shared_ptr<Ticket>& ticket) {
  // Our own reference keeps a refused task's ticket alive until we know why it was refused.
  const bool accepted = pool(ticket->job->lane).submit([ticket] { ticket->run(); });
  if (!accepted) {
    std::lock_guard lock(mu);
    ticket->refusal = stopping ? Refusal::stopping : Refusal::busy;
  }
}

Executor::Executor(LaneLimits local, LaneLimits service) : state_(std::make_shared<State>(local, service)) {}

Executor::~Executor() { shutdown(std::chrono::milliseconds::max()); }

void Executor::submit(Lane lane, const std::string& shareKey, Work work, Done done, std::stop_token cancelled) {
  State& s = *state_;
  auto ticket = std::make_shared<Ticket>();
  ticket->state = state_;
  ticket->job = std::make_shared<Job>();
  Job& job = *ticket->job;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) {
      ticket->ran = true;  // nothing to answer from the ticket: answered below
    } else {
      const Key key{lane, shareKey};
      if (!shareKey.empty()) {
        if (auto it = s.queued.find(key); it != s.queued.end()) {
          it->second->callers.push_back({std::move(done), std::move(cancelled)});
          ticket->ran = true;
          return;
        }
      }
      job.lane = lane;
      job.key = shareKey;
      job.work = std::move(work);
      job.callers.push_back({std::move(done), std::move(cancelled)});
      if (!shareKey.empty()) {
        s.queued[key] = &job;
        if (s.running.contains(key)) {
          // Starts once the running one ends; everyone arriving meanwhile joins it.
          s.next[key] = ticket;
          return;
        }
      }
    }
  }
  if (job.callers.empty()) {  // stopping
    if (!cancelled.stop_requested()) done(Outcome::refusedStopping());
    return;
  }
  s.launch(ticket);
}

bool Executor::shutdown(std::chrono::milliseconds grace) {
  State& s = *state_;
  std::map<Key, std::shared_ptr<Ticket>> heldBack;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    heldBack.swap(s.next);
  }
  heldBack.clear();  // refuses their callers as stopping, outside the lock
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
