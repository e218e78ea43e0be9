// The status-bar item: the monochrome glyph, the number of agents waiting for the user
// as its label, the working and waiting counts as its tooltip, and a menu with
// "Open board" and "Quit Varko". Both entries are application actions ("open-board" and
// the built-in "quit"), so the same commands are reachable from outside the process.
//
// Thread-safety: newTray and updateTray run on the main thread only; countState is pure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "core/snapshot.h"

namespace varko::app {

// The application action behind "Open board".
inline constexpr std::string_view kOpenBoardAction = "open-board";

// Registers the "open-board" action (showBoard) and creates the item: the template glyph,
// tooltip "Varko", no label, and the menu "Open board", a separator, "Quit Varko"
// (CmdOrCtrl+Q). Called once at start-up, before the application runs.
std::unique_ptr<shell::StatusItem> newTray(shell::Application& app, std::function<void()> showBoard);

// Shows the board's counts: the label is the number of agents "waiting for you" (none
// when 0) and the tooltip "Varko: N working, M waiting for you". An absent list counts
// as empty. The label is set before the tooltip.
void updateTray(shell::StatusItem& item, const std::optional<std::vector<Agent>>& agents);

// How many agents have exactly this state (byte for byte).
int countState(const std::vector<Agent>& agents, std::string_view state);

}  // namespace varko::app
