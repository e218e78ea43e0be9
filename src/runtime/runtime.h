// Runtime: the one object every program starts the same way. It owns what keeps a board
// live and answers the page's calls:
//   - the Board (configuration, requests, the last snapshot);
//   - the refresh loop and the change-stream follower (poll), on the refresh task;
//   - the sleep and network watcher, whose events ask for a fresh start;
//   - the fresh-start request itself;
//   - the call executor and the dispatcher over it.
// A program builds one, registers what it needs (the dispatcher for its page, the
// snapshot handler) and calls start() once and stop() once; its main is wiring only.
// threads.h lists every thread a program starts and how it ends.
//
// Thread-safety: start() and stop() may be called from any thread, each at most once;
// stop() may come before, during or after start(). The accessors are safe from any
// thread. The Runtime must outlive every user of its dispatcher, unless stop() reported
// abandoned calls, in which case the program must end with bridge::quitAbandoning.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "bridge/call_pool.h"
#include "bridge/dispatcher.h"
#include "bridge/executor.h"
#include "bridge/quiet.h"
#include "core/board.h"
#include "core/stream.h"
#include "runtime/refresh_task.h"

namespace varko::system {
class SystemEvents;
}

namespace varko::runtime {

// How long stop() waits for the page's calls still under way.
inline constexpr std::chrono::milliseconds kQuitGrace = bridge::kQuitGrace;

struct RuntimeOptions {
  bridge::LaneLimits local{2, 32};    // calls that only read what the program keeps
  bridge::LaneLimits service{4, 32};  // calls that wait on the service
  bool watchSystem = true;            // follow sleep and network events
  Timing* timing = nullptr;           // the loop's time (tests); null: the steady clock
};

class Runtime {
 public:
  // `quiet` (the notification choices, offered to the page) may be null; it must
  // outlive the Runtime.
  explicit Runtime(std::shared_ptr<Board> board, bridge::Quiet* quiet = nullptr, RuntimeOptions options = {});
  // stop() with no time limit, unless it ran already.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Board& board() const { return *board_; }
  // The page's calls by name, run on the executor's lanes.
  bridge::Dispatcher& calls() { return dispatcher_; }
  // Refresh and reconnect at once (the watcher asks for it; so may the program).
  FreshStart& fresh() { return fresh_; }

  // Starts the sleep and network watcher, then runs `first` on the calling thread and the
  // refresh loop on the refresh task, handing every snapshot to `onSnapshot` there.
  // Does nothing after stop().
  void start(OnSnapshot onSnapshot, const std::function<void()>& first = {});

  // Ends the page's calls (refusing queued ones, waiting up to `grace` for running ones),
  // then the refresh loop and follower and the watcher. True when everything has ended;
  // false when calls still waiting on the service were abandoned: the loop and watcher
  // are then left running too, and the caller must end the process with quitAbandoning.
  bool stop(std::chrono::milliseconds grace = kQuitGrace);

 private:
  std::shared_ptr<Board> board_;
  RuntimeOptions options_;
  FreshStart fresh_;
  bridge::Executor executor_;
  bridge::Dispatcher dispatcher_;
  RefreshTask refresh_;

  std::mutex mu_;
  bool stopped_ = false;                             // guarded by mu_
  std::unique_ptr<system::SystemEvents> watcher_;    // guarded by mu_
};

}  // namespace varko::runtime
