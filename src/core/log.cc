/*
 * Builds each record as one complete line and then hands it to the installed sink or, without one,
 * to standard error. Formatting works on local strings and needs no lock; one mutex covers both
 * the choice of sink and the write, so records from several threads do not mix and a sink is not
 * replaced while it runs.
 */
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace varko {
namespace {

std::mutex sinkMu;
LogSink sink;  // guarded by sinkMu

std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warn: return "WARN";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

bool needsQuotes(std::string_view v) {
  // An empty value is written as "" so that it still shows as a value.
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c >= 0x7f) return true;
  }
  return false;
}

void appendValue(std::string& out, std::string_view v) {
  if (!needsQuotes(v)) {
    out += v;
    return;
  }
  out += '"';
  // The bytes are read as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
  // negative, pass the test for control characters and be escaped.
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);  // UTF-8 passes through
        }
    }
  }
  out += '"';
}

std::string timestampNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string formatLogRecord(std::string_view timestamp, LogLevel level, std::string_view message,
                            std::initializer_list<LogField> fields) {
  std::string line;
  line.reserve(64);
  line += timestamp;
  line += ' ';
  line += levelName(level);
  line += ' ';
  // The message is ours, but keep the record on one line whatever it holds.
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    appendValue(line, value);
  }
  return line;
}

void logRecord(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) {
  const std::string line = formatLogRecord(timestampNow(), level, message, fields);
  std::lock_guard lock(sinkMu);
  if (sink) {
    // Runs with the mutex held, so a sink must not call logRecord or setLogSink: std::mutex is not
    // recursive.
    sink(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Once this returns, the previous sink is no longer being called from here, so what it captured
// can be released after the returned copy is gone.
LogSink setLogSink(LogSink next) {
  std::lock_guard lock(sinkMu);
  LogSink prev = std::move(sink);
  sink = std::move(next);
  return prev;
}

}  // namespace varko
