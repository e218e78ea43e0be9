// The two activity feeds of an agent session and the service's sharing setting.
//
// Local activity is what the agents' hooks on this computer append to
// ~/.varko/hooks/activity.jsonl (read only, from the start, on every call). Shared
// activity is what the service keeps for a session while sharing is on. The Board
// operations themselves are declared in board.h and defined in activity.cc.
//
// Records are plain values; every function here is thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/timefmt.h"

namespace varko {

// One line of the local activity file.
struct LocalActivityLine {
  std::string kind;     // one of kLocalActivityKinds
  std::string tool;     // for "tool": the category asked for (command, edit, read, ...)
  std::string session;  // the agent session the line belongs to
  Time t;               // when it happened

  bool operator==(const LocalActivityLine&) const = default;
};

// The only kinds LocalActivity returns, compared case-sensitively.
inline constexpr std::array<std::string_view, 5> kLocalActivityKinds = {
    "tool", "waiting", "turn-end", "turn-start", "session-end"};

// One line of a session's shared activity feed, as the service names it.
struct ActivityLine {
  std::string kind;  // "step" lines are shown apart from messages
  std::string text;
  Time t;

  bool operator==(const ActivityLine&) const = default;
};

// The newest lines LocalActivity returns.
inline constexpr std::size_t kLocalActivityLimit = 50;
// The longest line of the activity file, its line feed included.
inline constexpr std::size_t kMaxActivityLineBytes = 64 * 1024;

// {"kind", "tool" (only when not empty), "session", "t"}.
nlohmann::ordered_json toJson(const LocalActivityLine& line);
// {"kind", "text", "t"}.
nlohmann::ordered_json toJson(const ActivityLine& line);
// An absent list is JSON null; a present one an array, possibly empty.
nlohmann::ordered_json toJson(const std::optional<std::vector<LocalActivityLine>>& lines);
nlohmann::ordered_json toJson(const std::optional<std::vector<ActivityLine>>& lines);

}  // namespace varko
