// Reading the local hook log: ~/.varko/hooks/log.jsonl, JSON lines that the agents' hooks
// on this computer append to. Only ever read here, never written. HookLog
// (core/hook_log.h) keeps what it read between reports; readEvents reads a stream once.
//
// Thread-safety: the functions touch only their arguments and may run on any number of
// threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <vector>

#include "core/conflicts.h"

namespace varko {

// Where the hook log lives under a home directory.
std::filesystem::path hookLogPath(const std::filesystem::path& home);

// Longest line of the hook log, line feed included.
inline constexpr std::size_t kMaxHookLogLine = 1 << 20;

// Reads the hook log from the stream's position to its end and returns its events in
// file order. Never fails: a line that is not a JSON object of the event's fields (bad
// JSON, a value of the wrong type, a `t` that is not RFC 3339 text), a line whose outcome
// is not in conflictOutcomes, and a line longer than kMaxHookLogLine are each skipped,
// and reading goes on; a read error ends the reading with what was gathered. Keys match
// exactly first, else regardless of letter case; a missing `t` is the zero time.
// Memory: a read buffer of kMaxHookLogLine bytes plus the events returned. A large log
// is decoded on two threads (the caller's and a helper that lives for the call).
std::vector<Event> readEvents(std::istream& in);

// The same scan, handing each event to `each`, in file order and on the calling thread,
// instead of keeping it; memory then stays bounded however long the log. The event is
// reused between calls: copy what must outlive the call.
void readEvents(std::istream& in, const std::function<void(const Event&)>& each);

}  // namespace varko
