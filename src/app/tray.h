// The status-bar item: the monochrome glyph, the number of agents waiting for the user
// as its label, the working and waiting counts as its tooltip, and a menu:
//
//   the waiting agents, newest wait first (at most kMenuAgents, then "… and N more")
//   ---
//   "Pause notifications" (submenu: for 1 hour, until tomorrow 08:00, until resumed),
//     or while paused: "Notifications paused until …" and "Resume notifications"
//   "Start at login" (a check item; only with a startAtLogin action)
//   ---
//   "Open board"
//   ---
//   "Quit Varko"
//
// "Open board" and "Quit Varko" are application actions ("open-board" and the built-in
// "quit"), so the same commands are reachable from outside the process. Choosing a
// waiting agent opens the board on it. While notifications are paused the tooltip and
// the label say so. The picture carries the waiting count; while the board is not fresh
// (offline, key refused, signed out) it shows that mark instead, the label keeps the
// last good count and the tooltip says why after the counts.
//
// Thread-safety: newTray and every Tray member run on the main thread only; the free
// functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_text.h"
#include "core/connection.h"
#include "core/settings.h"
#include "core/snapshot.h"
#include "shell/shell.h"

namespace varko::app {

// The application action behind "Open board".
inline constexpr std::string_view kOpenBoardAction = "open-board";

// How many waiting agents the menu lists before "… and N more".
inline constexpr std::size_t kMenuAgents = 8;

// What the menu's entries do; each runs on the main thread.
struct TrayActions {
  std::function<void()> showBoard;
  std::function<void(const std::string& session)> openAgent;
  std::function<void(PauseLength)> pause;
  std::function<void()> resume;
  // The user asks for start at login on or off; empty: the menu has no such entry.
  std::function<void(bool on)> startAtLogin;
  // The host is about to show the menu, whose entries mostly open the board.
  std::function<void()> menuOpening;
};

// The whole menu for these waiting agents (already newest first), pause text and start
// at login.
std::vector<shell::MenuEntry> trayMenu(const std::vector<Agent>& waiting, std::string_view pause,
                                       const TrayActions& actions, bool startAtLogin = false);

// Shows the board's counts: the label is the number of agents "waiting for you" (none
// when 0) and the tooltip countsText (core/board_text.h): "Varko: N working, M waiting
// for you", then the connection's suffix (connectionSuffix at `now`). A menu entry for a
// waiting agent is its waitingLabel. With a pause text, the tooltip goes on
// " · notifications paused " + text and the label says "paused". The picture gets the
// waiting count while the connection is fresh, else its mark (offline; signed out for a
// missing or refused key) and no count. An absent list counts as empty. The picture is
// set first, then the label, then the tooltip.
void updateTray(shell::StatusItem& item, const std::optional<std::vector<Agent>>& agents,
                std::string_view pause = {}, const ConnectionState& connection = {}, Time now = {});

// The picture's mark for a connection state.
shell::StatusMark markOf(Connection connection);

// The item with its menu, kept in step with the board and the notification choices.
class Tray {
 public:
  // `clock` tells whether a pause still holds and how its end is said ("tomorrow"),
  // worked out again at every refresh.
  Tray(std::unique_ptr<shell::StatusItem> item, TrayActions actions, Clock clock = Time::now);

  shell::StatusItem& item() { return *item_; }

  // After every refresh whose agents or connection state changed.
  void showAgents(const std::optional<std::vector<Agent>>& agents, const ConnectionState& connection = {});
  // After every change of the choices, and when a pause ends.
  void showQuiet(const Settings& settings);
  // Whether Varko starts at login, after every request to change it, whatever came of
  // it: the menu is rebuilt, so a check item the host ticked shows the truth again.
  void showStartAtLogin(bool on);

  // The waiting agents, newest wait first, as the menu lists them.
  const std::vector<Agent>& waiting() const { return waiting_; }

 private:
  void redraw();

  std::unique_ptr<shell::StatusItem> item_;
  TrayActions actions_;
  Clock clock_;
  Settings settings_;
  bool drawn_ = false;                             // nothing shown until the first refresh
  std::optional<std::vector<Agent>> agents_;
  ConnectionState connection_;
  std::vector<Agent> waiting_;
  std::map<std::string, std::uint64_t> waitSeen_;  // session -> refresh it was first seen waiting
  std::uint64_t refreshes_ = 0;
  std::string pause_;  // pauseText at the last redraw
  bool startAtLogin_ = false;
  std::vector<std::string> menuShown_;  // what the shown menu lists, to rebuild only on change
};

// Registers the "open-board" action (actions.showBoard) and creates the item: the template
// glyph, tooltip "Varko", no label, and the menu with no agents. Called once at start-up,
// before the application runs.
std::unique_ptr<Tray> newTray(shell::Application& app, TrayActions actions);

// The fan-out's step after a refresh: tray.showAgents(agents, connection).
void updateTray(Tray& tray, const std::optional<std::vector<Agent>>& agents, const ConnectionState& connection = {});

}  // namespace varko::app
