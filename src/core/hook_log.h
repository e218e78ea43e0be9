// The hook log kept between reports: the decoded events of ~/.varko/hooks/log.jsonl
// (HookLogEvents, core/hook_log_events.h), the file's identity and the offset reached,
// so that a later report reads only the bytes appended since. The reading itself is
// core/hook_log_reader.h's.
//
// Thread-safety: a HookLog may be used from any number of threads at once; they take
// turns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "core/hook_log_events.h"
#include "core/hook_log_reader.h"

namespace varko {

// The hook log at a path, read incrementally. Each read() checks the file: a file that
// is the same one (device and inode), no shorter than the offset reached and still holds
// the bytes just before that offset is read on from there; any other (truncated,
// replaced, rotated, rewritten) is read anew. The file is opened without blocking, and
// anything that is not a regular file (a FIFO, a device, a directory) counts as a file
// that cannot be read, as does a missing one; the kept events are then dropped. A read
// goes no further than the size the file had when the read began, so a file that grows
// while it is read is not chased. A last line without a line feed is decoded for this
// read but read again the next time, as a hook may be writing it right now.
class HookLog {
 public:
  HookLog();
  ~HookLog();
  HookLog(const HookLog&) = delete;
  HookLog& operator=(const HookLog&) = delete;

  // Brings the kept events up to date with the file at `path` and calls use(events), or
  // use(nullptr) when the file cannot be read, holding this HookLog's lock throughout:
  // callers on other threads wait. A path other than the last one starts afresh.
  void read(const std::filesystem::path& path, const std::function<void(const HookLogEvents*)>& use);

 private:
  struct State;
  std::mutex mu_;
  std::unique_ptr<State> s_;  // guarded by mu_
};

}  // namespace varko
