/*
 * Feeds a std::istream to the shared scan as a byte source; the collecting overload runs on the
 * callback one, so both skip the same lines.
 */
#include "core/hook_log_reader.h"

#include <istream>

#include "core/hook_log_scan.h"

namespace varko {

std::filesystem::path hookLogPath(const std::filesystem::path& home) {
  return home / ".varko" / "hooks" / "log.jsonl";
}

void readEvents(std::istream& in, const std::function<void(const Event&)>& each) {
  hook_log_scan::scan<hook_log_scan::NoExtra>(
      [&in](char* dst, std::size_t max) {
        if (!in) return std::size_t{0};
        in.read(dst, static_cast<std::streamsize>(max));
        // A final read that gets 100 of 262144 bytes fails the stream but still delivers those
        // 100; the next call then returns 0.
        return static_cast<std::size_t>(in.gcount());
      },
      [&each](const Event& e, const hook_log_scan::NoExtra*, bool) { each(e); });
}

std::vector<Event> readEvents(std::istream& in) {
  std::vector<Event> events;
  readEvents(in, [&](const Event& e) { events.push_back(e); });
  return events;
}

}  // namespace varko
