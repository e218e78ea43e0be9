// The board window's page calls, answered by the bridge's dispatcher over the program's
// Board.
//
// The page's calls run on threads the shell does not wait for, so the handler keeps the
// Board and its dispatcher alive for as long as a call is still under way, even after
// the program's own reference is gone.
#pragma once

#include <memory>

#include "core/board.h"
#include "shell/bridge.h"

namespace varko::app {

std::shared_ptr<shell::BridgeHandler> boardBridge(std::shared_ptr<Board> board);

}  // namespace varko::app
