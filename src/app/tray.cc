#include "app/tray.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "app/notify.h"
#include "shell/data.h"

namespace varko::app {
namespace {

constexpr std::string_view kWaiting = "waiting for you";
constexpr std::string_view kEllipsis = "\u2026";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One line: control characters (line breaks, tabs) become spaces, runs of spaces one.
std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F;
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
}

// At most `width` characters, the last of them "…" when anything was cut. The cut falls
// at the end of a word, so a screen reader (and an eye) never meets half a word; only a
// word longer than half the width (a path, a command) is cut inside. Never splits a
// character's bytes.
std::string shorten(std::string_view s, std::size_t width) {
  if (characters(s) <= width) return std::string(s);
  std::size_t kept = 0, end = 0, wordEnd = 0, wordEndKept = 0;
  while (end < s.size()) {
    std::size_t next = end + 1;
    while (next < s.size() && continuation(static_cast<unsigned char>(s[next]))) ++next;
    if (kept + 1 >= width) break;
    if (s[end] == ' ' && kept > 0 && s[end - 1] != ' ') {
      wordEnd = end;
      wordEndKept = kept;
    }
    ++kept;
    end = next;
  }
  const bool inWord = end < s.size() && s[end] != ' ' && end > 0 && s[end - 1] != ' ';
  if (inWord && wordEnd > 0 && wordEndKept * 2 >= width) end = wordEnd;
  std::string out(s.substr(0, end));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + std::string(kEllipsis);
}

std::tm localTm(const Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.unixSeconds());
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string formatTm(const std::tm& tm, const char* format) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Days from the civil date of `a` to that of `b`.
long dayDifference(std::tm a, std::tm b) {
  a.tm_hour = b.tm_hour = 12;
  a.tm_min = b.tm_min = a.tm_sec = b.tm_sec = 0;
  a.tm_isdst = b.tm_isdst = -1;
  const double seconds = std::difftime(std::mktime(&b), std::mktime(&a));
  return static_cast<long>(seconds >= 0 ? (seconds + 43200) / 86400 : (seconds - 43200) / 86400);
}

}  // namespace

std::string waitingLabel(const Agent& agent) {
  const std::string command = approvalOf(agent);
  const std::string detail = oneLine(command.empty() ? agent.task : command);
  const std::string session = shorten(oneLine(agent.session), kMenuLabelWidth);
  if (detail.empty()) return session;
  const std::string head = session + " \u2014 ";
  const std::size_t room = kMenuLabelWidth > characters(head) ? kMenuLabelWidth - characters(head) : 0;
  // A name that fills the width leaves a little room for what the agent waits for.
  return head + shorten(detail, std::max<std::size_t>(room, 12));
}

std::string pauseText(const Settings& settings, const Time& now) {
  if (!settings.paused(now)) return {};
  if (settings.pausedUntilResumed) return "until resumed";
  const std::tm end = localTm(*settings.pausedUntil);
  const long days = dayDifference(localTm(now), end);
  if (days == 0) return "until " + formatTm(end, "%H:%M");
  if (days == 1) return "until tomorrow " + formatTm(end, "%H:%M");
  return "until " + formatTm(end, "%Y-%m-%d %H:%M");
}

std::vector<shell::MenuEntry> trayMenu(const std::vector<Agent>& waiting, std::string_view pause,
                                       const TrayActions& actions) {
  std::vector<shell::MenuEntry> menu;
  const std::size_t listed = std::min(waiting.size(), kMenuAgents);
  for (std::size_t i = 0; i < listed; ++i) {
    menu.push_back(shell::MenuEntry::withCallback(
        waitingLabel(waiting[i]), [open = actions.openAgent, session = waiting[i].session] { open(session); }));
  }
  if (waiting.size() > listed) {
    menu.push_back(shell::MenuEntry::withCallback(
        std::string(kEllipsis) + " and " + std::to_string(waiting.size() - listed) + " more", actions.showBoard));
  }
  if (!menu.empty()) menu.push_back(shell::MenuEntry::makeSeparator());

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
  menu.push_back(shell::MenuEntry::makeSeparator());
  menu.push_back(shell::MenuEntry::forAction("Open board", std::string(kOpenBoardAction)));
  menu.push_back(shell::MenuEntry::makeSeparator());
  menu.push_back(shell::MenuEntry::forAction("Quit Varko", "quit", "CmdOrCtrl+Q"));
  return menu;
}

void updateTray(shell::StatusItem& item, const std::optional<std::vector<Agent>>& agents, std::string_view pause) {
  static const std::vector<Agent> none;
  const std::vector<Agent>& list = agents ? *agents : none;
  const int working = countState(list, "working");
  const int waiting = countState(list, kWaiting);
  std::string label = waiting > 0 ? std::to_string(waiting) : "";
  std::string tooltip =
      "Varko: " + std::to_string(working) + " working, " + std::to_string(waiting) + " waiting for you";
  if (!pause.empty()) {
    label = label.empty() ? "paused" : label + " \u00b7 paused";
    tooltip += " \u00b7 notifications paused " + std::string(pause);
  }
  item.setLabel(label);
  item.setTooltip(tooltip);
}

int countState(const std::vector<Agent>& agents, std::string_view state) {
  return static_cast<int>(
      std::count_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.state == state; }));
}

// ---- Tray ----

Tray::Tray(std::unique_ptr<shell::StatusItem> item, TrayActions actions, Clock clock)
    : item_(std::move(item)), actions_(std::move(actions)), clock_(std::move(clock)) {
  redraw();
}

void Tray::showAgents(const std::optional<std::vector<Agent>>& agents) {
  drawn_ = true;
  agents_ = agents;
  ++refreshes_;
  std::vector<Agent> waiting;
  std::map<std::string, std::uint64_t> seen;
  for (const Agent& a : agents.value_or(std::vector<Agent>{})) {
    if (a.state != kWaiting) continue;
    auto it = waitSeen_.find(a.session);
    seen[a.session] = it == waitSeen_.end() ? refreshes_ : it->second;
    waiting.push_back(a);
  }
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

void Tray::redraw() {
  pause_ = pauseText(settings_, clock_());
  if (drawn_) {
    updateTray(*item_, agents_, pause_);
  } else {
    // Before the first refresh there are no counts to show.
    item_->setLabel(pause_.empty() ? "" : "paused");
    item_->setTooltip(pause_.empty() ? "Varko" : "Varko \u00b7 notifications paused " + pause_);
  }
  std::vector<shell::MenuEntry> menu = trayMenu(waiting_, pause_, actions_);
  // Rebuilding a menu that did not change would make hosts fetch it again (and close it
  // if it is open), so it is replaced only when what it lists changed.
  std::vector<std::string> shown;
  for (const Agent& a : waiting_) shown.push_back(a.session + '\n' + waitingLabel(a));
  shown.push_back(pause_);
  if (shown == menuShown_) return;
  menuShown_ = std::move(shown);
  item_->setMenu(std::move(menu));
}

std::unique_ptr<Tray> newTray(shell::Application& app, TrayActions actions) {
  const std::string openBoard(kOpenBoardAction);
  app.addAction(openBoard, actions.showBoard);
  auto item = app.createStatusItem();
  item->setTemplateImage(shell::data::statusBarTemplatePng());
  // The tooltip "Varko", no label and the menu without agents.
  return std::make_unique<Tray>(std::move(item), std::move(actions));
}

void updateTray(Tray& tray, const std::optional<std::vector<Agent>>& agents) { tray.showAgents(agents); }

}  // namespace varko::app
