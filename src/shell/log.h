// The shell's own log lines and where they go.
//
// The shell reports its degradations (no session bus, no status-bar host, a failed hand-over)
// through one LogSink. The program plugs in its structured logger; until it does, lines go to
// stderr in the same shape: date and time, level, message, then err="...".
// A LogSink may be called from any thread; sinks must be safe for that.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varko::shell {

enum class LogLevel { debug, info, warn, error };

// err is empty when the line carries no error.
using LogSink = std::function<void(LogLevel level, std::string_view message, std::string_view err)>;

// Formats one line without the trailing newline, e.g.
// `2024/05/01 12:00:00 WARN session bus unavailable err="…"`. The time is local.
std::string formatLogLine(LogLevel level, std::string_view message, std::string_view err);

// Writes formatLogLine(...) and a newline to stderr in one write.
void stderrLogSink(LogLevel level, std::string_view message, std::string_view err);

}  // namespace varko::shell
