// The process's structured logger: one line per record on standard error,
//   2026/12/15 13:26:50 WARN notify err="no daemon"
// date and time, level, message, then key=value pairs (values quoted when needed).
// Thread-safe: each record is written whole. Never pass the bearer key as a value.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace varko {

enum class LogLevel { debug, info, warn, error };

using LogField = std::pair<std::string_view, std::string_view>;

void logRecord(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {});

// Formats one record without the trailing newline (exposed for tests).
std::string formatLogRecord(std::string_view timestamp, LogLevel level, std::string_view message,
                            std::initializer_list<LogField> fields);

// Replaces where records go (stderr by default); tests capture lines with it.
// Pass nullptr to restore stderr. Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSink(LogSink sink);

}  // namespace varko
