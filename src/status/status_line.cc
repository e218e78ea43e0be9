/*
 * Turns the board's agents, the connection state and the pause into one line of status-bar text,
 * and passes it on when it differs from the last. Snapshots and settings arrive separately; each
 * is stored under the same mutex and then runs update(), which gathers a Glance, renders it with
 * statusLine() and compares the result with the stored line. Rendering keeps no state of its own:
 * stateClasses() ranks the states, and the first class picks the colour or the alt value.
 */
#include "status/status_line.h"

#include <nlohmann/json.hpp>

#include "core/board_text.h"

namespace varko::status {
namespace {

// The tooltip lists at most this many waiting agents, like the status-bar menu.
constexpr std::size_t kTooltipAgents = 8;

constexpr std::string_view kWaitingColor = "#fbbf24";
constexpr std::string_view kWorkingColor = "#7b94ec";
constexpr std::string_view kAlarmColor = "#f87171";   // offline, signed out
constexpr std::string_view kQuietColor = "#a3a9b7";   // paused

// A refused key is shown just like being signed out: same word, class and colour.
bool signedOut(Connection c) { return c == Connection::signedOut || c == Connection::keyRefused; }

// The word that stands in for the count when none wait: the first of the states that
// need the user's eye.
std::string_view stateWord(const Glance& g) {
  // Tested in the same order as in stateClasses(), so the word matches the first class: offline
  // during a pause gives "offline" in both.
  if (g.connection == Connection::offline) return "offline";
  if (signedOut(g.connection)) return "signed-out";
  if (!g.pause.empty()) return "paused";
  return {};
}

// The names must match those stateClasses() emits. "idle" matches none, and callers take the empty
// result as no colour.
std::string_view colorOf(std::string_view firstClass) {
  if (firstClass == "offline" || firstClass == "signed-out") return kAlarmColor;
  if (firstClass == "paused") return kQuietColor;
  if (firstClass == "waiting") return kWaitingColor;
  if (firstClass == "working") return kWorkingColor;
  return {};
}

// The short form: the count, or the state's word, or "0" / nothing.
std::string shortText(const Glance& g, int waiting, const LineOptions& o) {
  if (waiting > 0) return std::to_string(waiting);
  if (auto word = stateWord(g); !word.empty()) return std::string(word);
  return o.showZero ? "0" : "";
}

// The full form: "3 waiting", "3 waiting · offline", "offline", "0 waiting" or nothing.
std::string fullText(const Glance& g, int waiting, const LineOptions& o) {
  const std::string_view word = stateWord(g);
  // A zero is spelled out only when no state word applies: offline with none waiting gives
  // "offline", not "0 waiting · offline".
  if (waiting > 0 || (o.showZero && word.empty())) {
    std::string text = std::to_string(waiting) + " waiting";
    if (!word.empty()) text += " \u00b7 " + std::string(word);
    return text;
  }
  return std::string(word);
}

std::string tooltip(const Glance& g) {
  std::string text = pangoEscape(countsText(g.agents) + g.connectionSuffix + pauseSuffix(g.pause));
  std::size_t listed = 0, waiting = 0;
  for (const Agent& a : g.agents) {
    if (a.state != kWaitingState) continue;
    ++waiting;
    // Counting goes on past the limit so the remainder is right: 11 waiting lists 8, then "and 3
    // more".
    if (listed == kTooltipAgents) continue;
    ++listed;
    text += '\n';
    text += pangoEscape(waitingLabel(a));
  }
  if (waiting > listed) text += "\n\u2026 and " + std::to_string(waiting - listed) + " more";
  return text;
}

// Indent -1 keeps the JSON on one line; the tooltip's line breaks are escaped inside the string.
std::string dump(const nlohmann::ordered_json& j) {
  // Names come from the service; a byte that is no UTF-8 must not end the program.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::optional<Format> formatNamed(std::string_view name) {
  if (name == "waybar") return Format::waybar;
  if (name == "i3blocks") return Format::i3blocks;
  if (name == "polybar") return Format::polybar;
  return std::nullopt;
}

std::vector<std::string> stateClasses(const Glance& g) {
  std::vector<std::string> classes;
  if (g.connection == Connection::offline) classes.emplace_back("offline");
  if (signedOut(g.connection)) classes.emplace_back("signed-out");
  if (!g.pause.empty()) classes.emplace_back("paused");
  const int waiting = countState(g.agents, kWaitingState);
  const int working = countState(g.agents, "working");
  if (waiting > 0) classes.emplace_back("waiting");
  if (working > 0) classes.emplace_back("working");
  // Signed out there is no board to call idle.
  if (waiting == 0 && working == 0 && !signedOut(g.connection)) classes.emplace_back("idle");
  return classes;
}

std::string statusLine(const Glance& g, const LineOptions& o) {
  const int waiting = countState(g.agents, kWaitingState);
  const std::vector<std::string> classes = stateClasses(g);
  switch (o.format) {
    case Format::waybar: {
      nlohmann::ordered_json j;
      j["text"] = shortText(g, waiting, o);
      j["alt"] = classes.front();
      j["class"] = classes;
      j["tooltip"] = tooltip(g);
      return dump(j);
    }
    case Format::i3blocks: {
      nlohmann::ordered_json j;
      j["full_text"] = fullText(g, waiting, o);
      j["short_text"] = shortText(g, waiting, o);
      // The colour follows the first class, not the count: "3 waiting · offline" gets the alarm
      // colour. When idle, the key is left out.
      if (auto color = colorOf(classes.front()); !color.empty()) j["color"] = color;
      return dump(j);
    }
    case Format::polybar: {
      const std::string text = fullText(g, waiting, o);
      const std::string_view color = colorOf(classes.front());
      // With agents working but none waiting the text can be empty while a colour is set;
      // returning early avoids tags around nothing.
      if (!o.colors || color.empty() || text.empty()) return text;
      return "%{F" + std::string(color) + "}" + text + "%{F-}";
    }
  }
  return {};
}

std::string pangoEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is fine for UTF-8, since these five ASCII characters never occur inside a
  // multibyte sequence. A single pass also keeps the & of an added entity from being escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---- StatusPrinter ----

StatusPrinter::StatusPrinter(LineOptions options, Write write, Clock clock)
    : options_(options), write_(std::move(write)), clock_(std::move(clock)) {}

void StatusPrinter::onSnapshot(const Snapshot& snapshot) {
  std::lock_guard lock(mu_);
  state_ = tracker_.next(snapshot, clock_());
  // A snapshot without an agent list empties the stored one; nothing carries over from the call
  // before.
  agents_ = snapshot.agents.value_or(std::vector<Agent>{});
  update();
}

void StatusPrinter::onSettings(const Settings& settings) {
  std::lock_guard lock(mu_);
  settings_ = settings;
  // Before the first snapshot this writes nothing, but the stored settings go into the first line.
  update();
}

Connection StatusPrinter::connection() const {
  std::lock_guard lock(mu_);
  return state_ ? state_->state : Connection::fresh;
}

std::string StatusPrinter::line() const {
  std::lock_guard lock(mu_);
  return current_;
}

void StatusPrinter::update() {
  if (!state_) return;  // nothing to say before the first refresh
  const Time now = clock_();
  Glance g;
  g.connection = state_->state;
  g.connectionSuffix = connectionSuffix(*state_, now);
  g.agents = agents_;
  g.pause = pauseText(settings_, now);
  std::string next = statusLine(g, options_);
  // The first line may itself be empty and so equal the initial current_; written_ makes sure it
  // still goes out.
  if (written_ && next == current_) return;
  current_ = std::move(next);
  written_ = true;
  // Called with mu_ held, which keeps lines in order across threads. The callback must not call
  // back into this object, as the mutex isn't recursive.
  write_(current_);
}

}  // namespace varko::status
