// The local hook log: ~/.varko/hooks/log.jsonl, JSON lines that the agents' hooks on this
// computer append to. Only ever read here, never written.
//
// readEvents reads a stream once. HookLog keeps what it read between reports: the decoded
// events in a compact form (HookLogEvents), the file's identity and the offset reached, so
// that a later report reads only the bytes appended since.
//
// Thread-safety: the free functions touch only their arguments and may run on any number
// of threads at once. A HookLog may be used from any number of threads at once; a
// HookLogEvents is read only under its HookLog's lock (inside HookLog::read).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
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
// Texts kept once each: equal texts share one id. Id 0 is the empty text.
class TextPool {
 public:
  TextPool();
  TextPool(TextPool&&) noexcept = default;
  TextPool& operator=(TextPool&&) noexcept = default;

  std::uint32_t intern(std::string_view text) { return intern(text, hash(text)); }
  // The same with the text's hash(), worked out ahead; prefetch(hash) before it lets the
  // table's memory load while other work goes on.
  static std::uint32_t hash(std::string_view text);
  std::uint32_t intern(std::string_view text, std::uint32_t hash);
  void prefetch(std::uint32_t hash) const;
  // The id of a text already kept, or nullopt.
  std::optional<std::uint32_t> find(std::string_view text) const;
  std::string_view text(std::uint32_t id) const { return texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;  // the bytes; never move once written
  std::size_t blockLeft_ = 0;
  char* blockAt_ = nullptr;
  std::vector<std::string_view> texts_;
  // Open addressing over a power-of-two table, at most half full: a lookup is one hash
  // of the text and, nearly always, one comparison, with no node to chase.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t id;  // kFree when the slot is free
  };
  static constexpr std::uint32_t kFree = 0xffffffff;
  std::vector<Slot> table_;
  std::size_t slotOf(std::string_view text, std::uint32_t hash) const;
  void grow();
};

// Ids by a key of two 32-bit ids, the same way: one flat table, no node per entry.
class IdTable {
 public:
  static constexpr std::uint32_t kNone = 0xffffffff;
  // The id kept for `key`, or kNone.
  std::uint32_t find(std::uint64_t key) const;
  // The id kept for `key`; when there is none, `fresh` is kept for it and returned.
  std::uint32_t insert(std::uint64_t key, std::uint32_t fresh);
  void reserve(std::size_t count);
  // Starts loading the memory a lookup of `key` reads first.
  void prefetch(std::uint64_t key) const;

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t id;  // kNone when the slot is free
  };
  std::vector<Slot> table_;
  std::size_t used_ = 0;
  std::size_t slotOf(std::uint64_t key) const;
};

// The hook log's events as kept between reports: names interned, times as integers, and
// the keys the report counts by (resource, session-holder pair, resource-session slot)
// worked out once when the line is read, so a report over them does no text lookups.
struct HookLogEvents {
  static constexpr std::uint32_t kNone = 0xffffffff;

  // What a report scans, in file order.
  struct Counted {
    std::int64_t seconds;  // the instant as Time holds it
    std::int32_t nanos;
    std::uint8_t outcome;        // index into conflictOutcomes
    std::uint32_t resource;      // id in `resources`; 0 for none
    std::uint32_t pair;          // index into `pairs`; kNone without a holder or for one's own
    std::uint32_t sessionSlot;   // index into `slots` of (resource, session); kNone when either is empty
    std::uint32_t holderSlot;    // the same for the holder
  };
  // The rest of each event, read only for the events a report lists.
  struct Shown {
    std::int32_t offsetSeconds;
    std::uint32_t tool, session, holder, command;  // ids in `texts` and `names`
  };

  TextPool names;      // sessions and holders
  TextPool resources;
  TextPool texts;      // tools and commands
  std::vector<Counted> counted;
  std::vector<Shown> shown;                                 // parallel to `counted`
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (session, holder) name ids
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;  // (resource id, name id)

  HookLogEvents();
  ~HookLogEvents();
  HookLogEvents(HookLogEvents&&) noexcept;
  HookLogEvents& operator=(HookLogEvents&&) noexcept;

  // The hashes (TextPool::hash) of an event's texts: worked out where the line is
  // decoded, which may be another thread than the one adding it.
  struct TextHashes {
    std::uint32_t resource, session, holder, tool, command;
    static TextHashes of(const Event& e);
  };

  std::size_t size() const { return counted.size(); }
  // The index into `pairs` of (session, holder), given as texts, or kNone.
  std::uint32_t pairOf(std::string_view session, std::string_view holder) const;
  Time time(std::size_t i) const;
  Event event(std::size_t i) const;
  void add(const Event& e) { add(e, TextHashes::of(e)); }
  void add(const Event& e, const TextHashes& hashes);
  // Drops the events from `count` on; interned texts and keys stay.
  void truncate(std::size_t count);

  struct Tally;
  // A report's view of the events with lo <= t <= hi (times compared as instants). The
  // tallies are kept between calls, and a call moves the kept tally nearest to the
  // window asked for, so it costs about the events that entered or left it since (and
  // those added or dropped), not the events kept. The view is valid until the next
  // call or change. Logically const: the tallies are a cache, used under the owning
  // HookLog's lock like the rest.
  class Window {
   public:
    std::int64_t total() const;
    std::int64_t outcomeCount(std::size_t outcome) const;  // by index into conflictOutcomes
    // By resource id (0, "no resource", is never counted) and by index into `pairs`.
    std::uint32_t resourceCount(std::uint32_t resource) const;
    std::uint32_t pairCount(std::uint32_t pair) const;
    // The resource's newest event inside the window (of equal times the first in the
    // file), or kNone when it has none there.
    std::uint32_t newest(std::uint32_t resource) const;
    // The names (ids in `names`) that the resource's events inside the window carry as
    // session or holder, each once, in the order the file meets them (a session before
    // the holder of the same event).
    void names(std::uint32_t resource, std::vector<std::uint32_t>& out) const;
    // Calls each(i) for the events inside the window, newest first (of equal times the
    // first in the file first), until it returns false.
    template <class Each>
    void newestFirst(Each&& each) const;

   private:
    friend struct HookLogEvents;
    const HookLogEvents* events_ = nullptr;
    const Tally* tally_ = nullptr;
    const std::uint32_t* begin_ = nullptr;  // the window's stretch of the time order
    const std::uint32_t* end_ = nullptr;
  };
  Window window(Time lo, Time hi) const;

 private:
  struct Index;
  IdTable pairIds_;
  IdTable slotIds_;
  mutable std::unique_ptr<Index> index_;  // built on the first window()
};

template <class Each>
void HookLogEvents::Window::newestFirst(Each&& each) const {
  for (const std::uint32_t* at = end_; at != begin_;) {
    if (!each(static_cast<std::size_t>(*--at))) return;
  }
}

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
