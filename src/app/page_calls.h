// The board window's page calls, answered by the bridge's dispatcher over the program's
// Board on its bounded pool.
//
// The shell's handler only hands each call to the pool. The handler shares PageCalls with
// every call under way, so the Board and the dispatcher outlive a call that is abandoned
// at quit (see shutdown).
#pragma once

#include <memory>

#include "bridge/dispatcher.h"
#include "core/board.h"
#include "shell/bridge.h"

namespace varko::app {

// `quiet` (the notification choices) may be null: no "main.Notifier." operations then.
struct PageCalls {
  PageCalls(std::shared_ptr<Board> b, std::shared_ptr<bridge::Quiet> q)
      : board(std::move(b)), quiet(std::move(q)) {}
  std::shared_ptr<Board> board;
  std::shared_ptr<bridge::Quiet> quiet;
  bridge::Dispatcher dispatcher{*board, quiet.get()};
};

// The handler to give the shell; runs on the main thread.
std::shared_ptr<shell::BridgeHandler> boardBridge(std::shared_ptr<PageCalls> calls);

// At quit: waits a short grace for the calls under way. When some are still waiting on
// the service, logs one warning and ends the process with `status` at once, as varko-web
// does, since a request to the service cannot be interrupted and quitting must not wait.
void endPageCalls(PageCalls& calls, int status);

}  // namespace varko::app
