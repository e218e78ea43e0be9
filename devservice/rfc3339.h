// RFC 3339 times for the dev service: the text form every reply and hook file uses.
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varko::dev {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Formats in UTC with a "Z" zone; the fraction is written only when non-zero, with
// trailing zeros dropped ("2026-03-01T09:30:00Z", "2026-03-01T09:30:00.25Z").
std::string formatTime(SysTime t);

// Parses "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)" (a lower-case "t" or "z" is accepted too).
// Returns nothing for any other text.
std::optional<SysTime> parseTime(std::string_view text);

}  // namespace varko::dev
