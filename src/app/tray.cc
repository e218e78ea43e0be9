/*
 * Draws the status-bar item: its badge, label, tooltip and menu. Each show method of Tray stores
 * its part of the state and calls redraw, which works out the texts again from all that is stored
 * and the clock's time. The label and tooltip are set on each redraw, the menu only when what it
 * lists has changed. Nothing here takes a lock, so calls on one Tray must not overlap.
 */
#include "app/tray.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "core/board_text.h"
#include "shell/data.h"

namespace varko::app {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::vector<shell::MenuEntry> trayMenu(const std::vector<Agent>& waiting, std::string_view pause,
                                       const TrayActions& actions, bool startAtLogin) {
  std::vector<shell::MenuEntry> menu;
  // If the limit were 5 and 7 agents waited, five would get their own line and the next would read
  // "… and 2 more", which opens the board.
  const std::size_t listed = std::min(waiting.size(), kMenuAgents);
  for (std::size_t i = 0; i < listed; ++i) {
    // The session is copied into the callback, since the menu outlives the `waiting` list it was
    // built from.
    menu.push_back(shell::MenuEntry::withCallback(
        waitingLabel(waiting[i]), [open = actions.openAgent, session = waiting[i].session] { open(session); }));
  }
  if (waiting.size() > listed) {
    menu.push_back(shell::MenuEntry::withCallback(
        std::string(kEllipsis) + " and " + std::to_string(waiting.size() - listed) + " more", actions.showBoard));
  }
  if (!menu.empty()) menu.push_back(shell::MenuEntry::makeSeparator());

  // `pause` is the text of a running pause and empty without one, so the menu offers either the
  // pause lengths or the way to resume, not both.
  if (pause.empty()) {
    auto pauseFor = [&](std::string label, PauseLength length) {
      return shell::MenuEntry::withCallback(std::move(label), [fn = actions.pause, length] { fn(length); });
    };
    menu.push_back(shell::MenuEntry::withSubmenu(
        "Pause notifications", {pauseFor("For 1 hour", PauseLength::hour),
                                pauseFor("Until tomorrow 08:00", PauseLength::tomorrow),
                                pauseFor("Until resumed", PauseLength::untilResumed)}));
  } else {
    menu.push_back(shell::MenuEntry::disabledText("Notifications paused " + std::string(pause)));
    menu.push_back(shell::MenuEntry::withCallback("Resume notifications", actions.resume));
  }
  if (actions.startAtLogin) {
    // A click asks for the opposite of the state the menu was built with, so the menu has to be
    // rebuilt whenever that state changes.
    menu.push_back(shell::MenuEntry::checkItem("Start at login", startAtLogin,
                                               [fn = actions.startAtLogin, startAtLogin] { fn(!startAtLogin); }));
  }
  menu.push_back(shell::MenuEntry::makeSeparator());
  menu.push_back(shell::MenuEntry::forAction("Open board", std::string(kOpenBoardAction)));
  menu.push_back(shell::MenuEntry::makeSeparator());
  menu.push_back(shell::MenuEntry::forAction("Quit Varko", "quit", "CmdOrCtrl+Q"));
  return menu;
}

// Without a default case the compiler can warn when a new Connection value has no mark; the last
// return covers a value outside the enumerators.
shell::StatusMark markOf(Connection connection) {
  switch (connection) {
    case Connection::fresh: return shell::StatusMark::none;
    case Connection::offline: return shell::StatusMark::offline;
    case Connection::keyRefused:
    case Connection::signedOut: return shell::StatusMark::signedOut;
  }
  return shell::StatusMark::none;
}

// A missing agent list counts as an empty one. With 2 agents waiting the label is "2", and "2 ·
// paused" during a pause; with none waiting it is empty, or "paused".
void updateTray(shell::StatusItem& item, const std::optional<std::vector<Agent>>& agents, std::string_view pause,
                const ConnectionState& connection, Time now) {
  static const std::vector<Agent> none;
  const std::vector<Agent>& list = agents ? *agents : none;
  const int waiting = countState(list, kWaitingState);
  std::string label = waiting > 0 ? std::to_string(waiting) : "";
  std::string tooltip = countsText(list) + connectionSuffix(connection, now);
  item.setBadge(waiting, markOf(connection.state));
  if (!pause.empty()) {
    label = label.empty() ? "paused" : label + " \u00b7 paused";
    tooltip += pauseSuffix(pause);
  }
  item.setLabel(label);
  item.setTooltip(tooltip);
}

// ---- Tray ----

Tray::Tray(std::unique_ptr<shell::StatusItem> item, TrayActions actions, Clock clock)
    : item_(std::move(item)), actions_(std::move(actions)), clock_(std::move(clock)) {
  redraw();
}

void Tray::showAgents(const std::optional<std::vector<Agent>>& agents, const ConnectionState& connection) {
  drawn_ = true;
  agents_ = agents;
  connection_ = connection;
  ++refreshes_;
  std::vector<Agent> waiting;
  // Maps each waiting session to the refresh in which its wait was first seen. A session that is
  // still waiting keeps its number; one that stopped drops out and gets a new number if it waits
  // again. If A waits since refresh 3 and B since refresh 5, B is listed first.
  std::map<std::string, std::uint64_t> seen;
  for (const Agent& a : agents.value_or(std::vector<Agent>{})) {
    if (a.state != kWaitingState) continue;
    auto it = waitSeen_.find(a.session);
    seen[a.session] = it == waitSeen_.end() ? refreshes_ : it->second;
    waiting.push_back(a);
  }
  // Replaced before the sort, whose comparison reads the new numbers; every session being sorted
  // has an entry by now.
  waitSeen_ = std::move(seen);
  // Newest wait first; agents that started waiting in the same refresh keep the board's
  // order (latest heartbeat first).
  std::stable_sort(waiting.begin(), waiting.end(),
                   [&](const Agent& a, const Agent& b) { return waitSeen_[a.session] > waitSeen_[b.session]; });
  waiting_ = std::move(waiting);
  redraw();
}

void Tray::showQuiet(const Settings& settings) {
  settings_ = settings;
  redraw();
}

void Tray::showStartAtLogin(bool on) {
  startAtLogin_ = on;
  // The check mark is not part of the list that redraw compares, so the list is emptied to force a
  // new menu. That works because a freshly built list holds at least the pause text and so never
  // equals an empty one.
  menuShown_.clear();
  redraw();
}

void Tray::redraw() {
  // One clock reading serves both the pause text and the connection's words, so they cannot fall
  // on different sides of midnight.
  const Time now = clock_();
  pause_ = pauseText(settings_, now);
  if (drawn_) {
    updateTray(*item_, agents_, pause_, connection_, now);
  } else {
    // Before the first refresh there are no counts to show.
    item_->setLabel(pause_.empty() ? "" : "paused");
    item_->setTooltip("Varko" + pauseSuffix(pause_));
  }
  std::vector<shell::MenuEntry> menu = trayMenu(waiting_, pause_, actions_, startAtLogin_);
  // Rebuilding a menu that did not change would make hosts fetch it again (and close it
  // if it is open), so it is replaced only when what it lists changed.
  std::vector<std::string> shown;
  // The session counts as well as the label, because the entry's callback carries it: two sessions
  // with equal labels still need different menus. Agents beyond the menu's limit are compared too,
  // which covers a change in the "more" count.
  for (const Agent& a : waiting_) shown.push_back(a.session + '\n' + waitingLabel(a));
  shown.push_back(pause_);
  if (shown == menuShown_) return;
  menuShown_ = std::move(shown);
  item_->setMenu(std::move(menu));
}

std::unique_ptr<Tray> newTray(shell::Application& app, TrayActions actions) {
  const std::string openBoard(kOpenBoardAction);
  // The menu's "Open board" entry refers to this action by name. The callbacks used here are
  // copied out of `actions` before the last line moves it into the Tray.
  app.addAction(openBoard, actions.showBoard);
  auto item = app.createStatusItem();
  item->setTemplateImage(shell::data::statusBarTemplatePng());
  if (actions.menuOpening) item->setMenuOpeningHandler(actions.menuOpening);
  // The tooltip "Varko", no label and the menu without agents.
  return std::make_unique<Tray>(std::move(item), std::move(actions));
}

void updateTray(Tray& tray, const std::optional<std::vector<Agent>>& agents, const ConnectionState& connection) {
  tray.showAgents(agents, connection);
}

}  // namespace varko::app
