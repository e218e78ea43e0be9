// What varko-status prints: one line for a status bar, in waybar's, i3blocks' or
// polybar's form, from the board's agents, the connection's state and the pause.
//
//   waybar    {"text", "alt", "class", "tooltip"}: text is the number of agents waiting for
//             you; with none it is empty (waybar hides the module) unless the state is
//             offline, signed-out or paused, then that word; --show-zero makes it "0".
//             class lists the states that hold, in the order offline, signed-out, paused,
//             waiting, working, idle; alt is the first. The tooltip (Pango markup, so
//             escaped) is the status-bar item's counts text with its suffixes, then one
//             line per waiting agent.
//   i3blocks  {"full_text", "short_text", "color"} for a block with interval=persist and
//             format=json: "3 waiting · offline", "3", the first state's colour.
//   polybar   the full text alone (tail = true), in %{F#rrggbb} tags with --colors.
//
// Thread-safety: pure functions; StatusPrinter may be fed from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection.h"
#include "core/settings.h"
#include "core/snapshot.h"
#include "core/timefmt.h"

namespace varko::status {

enum class Format { waybar, i3blocks, polybar };

// "waybar", "i3blocks", "polybar".
std::optional<Format> formatNamed(std::string_view name);

struct LineOptions {
  Format format = Format::waybar;
  bool showZero = false;  // "0" instead of nothing when no agent waits
  bool colors = false;    // polybar's colour tags
};

// Everything a line is made from, the times already turned into words.
struct Glance {
  Connection connection = Connection::fresh;
  std::string connectionSuffix;  // connectionSuffix(): " · can't reach Varko since 14:05", ...
  std::vector<Agent> agents;     // the board's (a failed refresh keeps the last good ones)
  std::string pause;             // pauseText(): "until 14:05"; empty when not paused
};

// The states that hold, in priority order (never empty).
std::vector<std::string> stateClasses(const Glance& glance);

// The line, without its "\n".
std::string statusLine(const Glance& glance, const LineOptions& options);

// Escapes &, <, >, ' and " for Pango markup.
std::string pangoEscape(std::string_view text);

// Follows the board, the connection and the notification choices, and writes a line
// whenever the line changes, never the same line twice in a row. Nothing is written
// before the first snapshot.
class StatusPrinter {
 public:
  using Write = std::function<void(const std::string& line)>;

  StatusPrinter(LineOptions options, Write write, Clock clock = Time::now);

  // The refresh loop's snapshots, in order.
  void onSnapshot(const Snapshot& snapshot);
  // The settings file's content, at start and after every change (and when a pause ends).
  void onSettings(const Settings& settings);

  // The connection's state after the last snapshot (fresh before the first).
  Connection connection() const;
  // The line for the current state; empty before the first snapshot.
  std::string line() const;

 private:
  void update();  // mu_ held

  const LineOptions options_;
  const Write write_;
  const Clock clock_;
  mutable std::mutex mu_;
  ConnectionTracker tracker_;
  std::optional<ConnectionState> state_;
  std::vector<Agent> agents_;
  Settings settings_;
  std::string current_;
  bool written_ = false;
};

}  // namespace varko::status
