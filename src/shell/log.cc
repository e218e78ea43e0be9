/*
 * Translates the shell's log levels into the core logger's own enum of the same name and forwards
 * the line.
 */
#include "shell/log.h"

#include "core/log.h"

namespace varko::shell {

void defaultLogSink(LogLevel level, std::string_view message, std::string_view err) {
  varko::LogLevel mapped = varko::LogLevel::info;
  switch (level) {
    case LogLevel::debug: mapped = varko::LogLevel::debug; break;
    case LogLevel::info: mapped = varko::LogLevel::info; break;
    case LogLevel::warn: mapped = varko::LogLevel::warn; break;
    case LogLevel::error: mapped = varko::LogLevel::error; break;
  }
  // Without error text the err field is left out, not logged blank.
  if (err.empty()) {
    logRecord(mapped, message);
  } else {
    logRecord(mapped, message, {{"err", err}});
  }
}

}  // namespace varko::shell
