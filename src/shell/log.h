// The shell's own log lines and where they go.
//
// The shell reports its degradations (no session bus, no status-bar host, a failed hand-over)
// through one LogSink. By default the lines go to the program's structured logger, e.g.
// `2024/05/01 12:00:00 WARN session bus unavailable err="…"` on stderr.
// A LogSink may be called from any thread; sinks must be safe for that.
#pragma once

#include <functional>
#include <string_view>

namespace varko::shell {

enum class LogLevel { debug, info, warn, error };

// err is empty when the line carries no error.
using LogSink = std::function<void(LogLevel level, std::string_view message, std::string_view err)>;

// Hands the line to the program's structured logger, with the error as its err field.
void defaultLogSink(LogLevel level, std::string_view message, std::string_view err);

}  // namespace varko::shell
