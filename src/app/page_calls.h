// The board window's page calls, answered by the runtime's dispatcher on its executor.
//
// The shell's handler only hands each call on; the outcome comes back on a worker and is
// sent to the page from there.
#pragma once

#include <memory>

#include "bridge/dispatcher.h"
#include "shell/bridge.h"

namespace varko::app {

// The handler to give the shell; runs on the main thread. `calls` must outlive it.
std::shared_ptr<shell::BridgeHandler> boardBridge(bridge::Dispatcher& calls);

}  // namespace varko::app
