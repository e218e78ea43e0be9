#include "core/hook_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <optional>
#include <semaphore>
#include <span>
#include <thread>

#include <simdjson.h>

#include "core/conflicts_decode.h"

namespace varko {
namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

// Calls onBlock(data, size, whole) for runs of lines that readSome(dst, max) delivers
// (it returns 0 at the end of the input or on a read error), in order: each line of a
// run ends with a line feed (`whole`), except the input's last line, which comes alone
// with `whole` false. At least kPadding readable bytes follow every run, so simdjson
// can parse its lines in place. A line that does not fit in kMaxHookLogLine bytes with
// its line feed is dropped whole, and reading goes on after it. Returns how many bytes
// of the input end at its last line feed (dropped lines included): where a later read
// of a growing file picks up. Memory: one buffer of kMaxHookLogLine + kPadding bytes,
// filled kReadChunk bytes at a time.
template <class ReadSome, class OnBlock>
std::uint64_t forEachBlock(ReadSome&& readSome, OnBlock&& onBlock) {
  constexpr std::size_t cap = kMaxHookLogLine;
  std::vector<char> buf(cap + kPadding);
  char* const base = buf.data();
  std::uint64_t baseAt = 0;   // input position of base[0]
  std::uint64_t lastLf = 0;   // input position just after the last line feed met
  std::size_t begin = 0;      // first byte not yet delivered
  std::size_t end = 0;        // bytes read into buf
  bool skipping = false;      // inside an over-long line: drop bytes up to its line feed
  bool atEnd = false;
  for (;;) {
    if (skipping) {
      if (const void* lf = std::memchr(base + begin, '\n', end - begin)) {
        begin = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
        lastLf = baseAt + begin;
        skipping = false;
      } else {
        begin = end;
      }
    }
    if (!skipping && begin < end) {
      if (const void* lf = memrchr(base + begin, '\n', end - begin)) {
        const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
        onBlock(base + begin, stop - begin, true);
        begin = stop;
        lastLf = baseAt + stop;
      }
    }
    if (atEnd) {
      if (!skipping && begin < end) onBlock(base + begin, end - begin, false);
      return lastLf;
    }
    // Keep only the unfinished line, at the front of the buffer.
    std::memmove(base, base + begin, end - begin);
    end -= begin;
    baseAt += begin;
    begin = 0;
    if (end == cap) {
      // One over-long line must not hide the lines after it: drop it and read on.
      skipping = true;
      baseAt += end;
      end = 0;
    }
    const std::size_t got = readSome(base + end, std::min(kReadChunk, cap - end));
    end += got;
    if (got == 0) atEnd = true;
  }
}

// Calls onLine(data, size) for each line of a run from forEachBlock, without its line
// feed and without a carriage return just before it.
template <class OnLine>
void forEachLineIn(const char* data, std::size_t size, OnLine&& onLine) {
  const char* const stop = data + size;
  while (data < stop) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(stop - data)));
    const char* next = lf ? lf + 1 : stop;
    const char* lineEnd = lf ? lf : stop;
    if (lineEnd > data && lineEnd[-1] == '\r') --lineEnd;
    onLine(data, static_cast<std::size_t>(lineEnd - data));
    data = next;
  }
}

// Decodes hook-log lines into events. One per thread taking part in a scan: the parser's
// buffers are reused from line to line.
class LineDecoder {
 public:
  // Decodes one line (padded for simdjson) into `into`; false when the line is no event.
  bool decode(const char* data, std::size_t size, Event& into) {
    auto root = json::parsePadded(parser_, data, size);
    if (!root.ok()) return false;
    clearEvent(into);
    return decodeEvent(*root, into, nullptr, nullptr, true);
  }

 private:
  simdjson::dom::parser parser_;
};

// Runs of lines smaller than this are decoded on the calling thread alone.
constexpr std::size_t kSplitRun = 64 * 1024;
// A large run is cut into pieces of about this size (at line feeds), at most kMaxPieces.
constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kMaxPieces = 64;

// Shares the decoding of a large run of lines between the calling thread and a helper
// that lives as long as this object. The run is cut into pieces; either thread takes the
// next piece nobody has taken. The helper keeps the events of its pieces until the caller
// hands them on; the caller hands on every event in file order, and whenever the next
// piece is not decoded yet it decodes one itself. So what the caller does with each
// event overlaps the helper's decoding instead of following it, and the two threads'
// shares even out whatever that work costs. With `hashing`, the helper also hashes the
// texts of its events, which takes that work off the caller when the caller is the
// slower of the two.
class SharedScan {
 public:
  SharedScan() : pieces_(std::make_unique<Piece[]>(kMaxPieces)), thread_([this] { helperLoop(); }) {}
  ~SharedScan() {
    stopping_ = true;
    start_.release();
  }
  SharedScan(const SharedScan&) = delete;
  SharedScan& operator=(const SharedScan&) = delete;

  // Calls each(event, hashes) for the events of the lines in [data, data + size), in
  // order, on the calling thread; `decoder` and `event` are the caller's. `hashes` is the
  // event's TextHashes when the helper worked them out, else null.
  template <class Each>
  void run(const char* data, std::size_t size, bool hashing, LineDecoder& decoder, Event& event, Each&& each) {
    const std::size_t want = std::max(kPiece, size / kMaxPieces + 1);
    std::size_t count = 0;
    for (const char *at = data, *stop = data + size; at < stop; ++count) {
      const char* end = stop;
      if (static_cast<std::size_t>(stop - at) > want) {
        const void* lf = std::memchr(at + want - 1, '\n', static_cast<std::size_t>(stop - (at + want - 1)));
        if (lf) end = static_cast<const char*>(lf) + 1;
      }
      Piece& p = pieces_[count];
      p.begin = at;
      p.end = end;
      p.count = 0;
      p.done.store(0, std::memory_order_relaxed);
      at = end;
    }
    count_ = count;
    hashing_ = hashing;
    next_.store(0, std::memory_order_relaxed);
    start_.release();  // publishes the pieces to the helper
    struct Join {  // the helper must be done with the bytes and the pieces however this ends
      SharedScan& s;
      ~Join() {
        s.next_.store(s.count_, std::memory_order_relaxed);
        s.done_.acquire();
      }
    } join{*this};
    for (std::size_t add = 0; add < count;) {
      Piece& p = pieces_[add];
      if (p.done.load(std::memory_order_acquire) != 0) {
        for (std::size_t i = 0; i < p.count; ++i) each(p.events[i], hashing ? &p.hashes[i] : nullptr);
        ++add;
        continue;
      }
      const std::size_t mine = next_.fetch_add(1, std::memory_order_relaxed);
      if (mine == add) {  // the next piece is ours: its events go straight on
        forEachLineIn(p.begin, static_cast<std::size_t>(p.end - p.begin), [&](const char* line, std::size_t n) {
          if (decoder.decode(line, n, event)) each(event, nullptr);
        });
        ++add;
      } else if (mine < count) {
        decodeInto(pieces_[mine], decoder, hashing);
        pieces_[mine].done.store(1, std::memory_order_release);
      } else {
        // The helper is decoding it: a piece's worth of waiting at most, so yield rather
        // than sleep (std::atomic::wait here broke file order under ASan; see the tests).
        while (p.done.load(std::memory_order_acquire) == 0) std::this_thread::yield();
      }
    }
  }

 private:
  struct Piece {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<Event> events;  // reused from run to run, strings and all
    std::vector<HookLogEvents::TextHashes> hashes;  // parallel to `events` when hashing
    std::size_t count = 0;
    std::atomic<std::uint32_t> done{0};
  };

  static void decodeInto(Piece& p, LineDecoder& decoder, bool hashing) {
    forEachLineIn(p.begin, static_cast<std::size_t>(p.end - p.begin), [&](const char* line, std::size_t n) {
      if (p.count == p.events.size()) p.events.emplace_back();
      if (!decoder.decode(line, n, p.events[p.count])) return;
      if (hashing) {
        if (p.count == p.hashes.size()) p.hashes.emplace_back();
        p.hashes[p.count] = HookLogEvents::TextHashes::of(p.events[p.count]);
      }
      ++p.count;
    });
  }

  void helperLoop() {
    for (;;) {
      start_.acquire();
      if (stopping_) return;
      for (;;) {
        const std::size_t m = next_.fetch_add(1, std::memory_order_relaxed);
        if (m >= count_) break;
        decodeInto(pieces_[m], decoder_, hashing_);
        pieces_[m].done.store(1, std::memory_order_release);
        pieces_[m].done.notify_one();
      }
      done_.release();
    }
  }

  std::unique_ptr<Piece[]> pieces_;
  // Written by the caller before start_ is released, read by the helper after acquiring it.
  std::size_t count_ = 0;
  bool hashing_ = false;
  bool stopping_ = false;
  std::atomic<std::size_t> next_{0};  // the next piece nobody has taken
  LineDecoder decoder_;
  std::binary_semaphore start_{0};
  std::binary_semaphore done_{0};
  std::jthread thread_;  // last: started once everything it uses exists
};

}  // namespace

std::filesystem::path hookLogPath(const std::filesystem::path& home) {
  return home / ".varko" / "hooks" / "log.jsonl";
}

namespace {

// The scan shared by every reader: the lines readSome delivers, decoded (on two cores for
// a large log) and handed to each(event, hashes, whole) in file order on the calling
// thread; `whole` is false for an event of a last line that has no line feed yet. With
// `hashing`, `hashes` may point at the event's TextHashes, worked out by the helper;
// otherwise it is null. Returns what forEachBlock returns.
template <class ReadSome, class Each>
std::uint64_t scan(ReadSome&& readSome, bool hashing, Each&& each) {
  // Decoders of our own: one over-long-but-fitting line grows a parser's buffers, and
  // those should go when the scan ends rather than stay with a thread.
  LineDecoder decoder;
  Event event;
  // Decoding is most of the scan's cost, so large logs share it with a second core.
  const bool twoCores = std::thread::hardware_concurrency() > 1;
  std::optional<SharedScan> shared;
  return forEachBlock(readSome, [&](const char* data, std::size_t size, bool whole) {
    if (size >= kSplitRun && twoCores) {
      if (!shared) shared.emplace();
      shared->run(data, size, hashing, decoder, event,
                  [&](const Event& e, const HookLogEvents::TextHashes* hashes) { each(e, hashes, whole); });
      return;
    }
    forEachLineIn(data, size, [&](const char* line, std::size_t n) {
      if (decoder.decode(line, n, event)) each(event, nullptr, whole);
    });
  });
}

}  // namespace

void readEvents(std::istream& in, const std::function<void(const Event&)>& each) {
  scan(
      [&in](char* dst, std::size_t max) {
        if (!in) return std::size_t{0};
        in.read(dst, static_cast<std::streamsize>(max));
        return static_cast<std::size_t>(in.gcount());
      },
      false, [&each](const Event& e, const HookLogEvents::TextHashes*, bool) { each(e); });
}

std::vector<Event> readEvents(std::istream& in) {
  std::vector<Event> events;
  readEvents(in, [&](const Event& e) { events.push_back(e); });
  return events;
}

// ---- TextPool and IdTable ----

namespace {
constexpr std::size_t kPoolBlock = 64 * 1024;

// The high and low halves of a full 64 x 64-bit product folded together: a cheap mix
// whose every output bit depends on every input bit.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642full, kSeed1 = 0xe7037ed1a0b428dbull;

// The texts are names, paths and commands of a few dozen bytes: eight at a time.
std::uint32_t hashText(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = kSeed0 ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = fold(h ^ v, kSeed1);
  }
  if (n > 0) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = fold(h ^ v, kSeed1);
  }
  return static_cast<std::uint32_t>(fold(h, kSeed0));
}

std::size_t hashKey(std::uint64_t key) { return static_cast<std::size_t>(fold(key ^ kSeed0, kSeed1)); }

}  // namespace

TextPool::TextPool() {
  texts_.emplace_back();
  table_.assign(16, Slot{0, kFree});
  const std::uint32_t h = hashText({});
  table_[slotOf({}, h)] = Slot{h, 0};
}

std::size_t TextPool::slotOf(std::string_view text, std::uint32_t hash) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = table_[i];
    if (s.id == kFree || (s.hash == hash && texts_[s.id] == text)) return i;
  }
}

void TextPool::grow() {
  std::vector<Slot> old(table_.size() * 2, Slot{0, kFree});
  old.swap(table_);
  const std::size_t mask = table_.size() - 1;
  for (const Slot& s : old) {
    if (s.id == kFree) continue;
    std::size_t i = s.hash & mask;
    while (table_[i].id != kFree) i = (i + 1) & mask;
    table_[i] = s;
  }
}

std::uint32_t TextPool::hash(std::string_view text) { return hashText(text); }

void TextPool::prefetch(std::uint32_t hash) const {
  if (!table_.empty()) __builtin_prefetch(&table_[hash & (table_.size() - 1)]);
}

std::uint32_t TextPool::intern(std::string_view text, std::uint32_t hash) {
  if (text.empty()) return 0;
  if (table_.empty()) *this = TextPool();  // moved from
  std::size_t slot = slotOf(text, hash);
  if (table_[slot].id != kFree) return table_[slot].id;
  char* at;
  if (text.size() > kPoolBlock / 4) {
    // A long text gets a block of its own, so blocks are not left mostly empty.
    blocks_.push_back(std::make_unique<char[]>(text.size()));
    at = blocks_.back().get();
  } else {
    if (blockLeft_ < text.size()) {
      blocks_.push_back(std::make_unique<char[]>(kPoolBlock));
      blockAt_ = blocks_.back().get();
      blockLeft_ = kPoolBlock;
    }
    at = blockAt_;
    blockAt_ += text.size();
    blockLeft_ -= text.size();
  }
  std::memcpy(at, text.data(), text.size());
  const auto id = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(at, text.size());
  if (2 * texts_.size() > table_.size()) {
    grow();
    slot = slotOf(text, hash);
  }
  table_[slot] = Slot{hash, id};
  return id;
}

std::optional<std::uint32_t> TextPool::find(std::string_view text) const {
  if (table_.empty()) return std::nullopt;
  const Slot& s = table_[slotOf(text, hashText(text))];
  if (s.id == kFree) return std::nullopt;
  return s.id;
}

std::size_t IdTable::slotOf(std::uint64_t key) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hashKey(key) & mask;; i = (i + 1) & mask) {
    if (table_[i].id == kNone || table_[i].key == key) return i;
  }
}

void IdTable::prefetch(std::uint64_t key) const {
  if (!table_.empty()) __builtin_prefetch(&table_[hashKey(key) & (table_.size() - 1)]);
}

std::uint32_t IdTable::find(std::uint64_t key) const {
  return table_.empty() ? kNone : table_[slotOf(key)].id;
}

void IdTable::reserve(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  if (size <= table_.size()) return;
  std::vector<Slot> old(size, Slot{0, kNone});
  old.swap(table_);
  for (const Slot& s : old) {
    if (s.id != kNone) table_[slotOf(s.key)] = s;
  }
}

std::uint32_t IdTable::insert(std::uint64_t key, std::uint32_t fresh) {
  if (2 * (used_ + 1) > table_.size()) reserve(std::max<std::size_t>(used_ + 1, table_.size()));
  Slot& s = table_[slotOf(key)];
  if (s.id != kNone) return s.id;
  s = Slot{key, fresh};
  ++used_;
  return fresh;
}

// ---- HookLogEvents ----

namespace {

// An instant as (seconds, nanos): what the kept events hold, compared in one go.
using Instant = std::pair<std::int64_t, std::int32_t>;

Instant instantOf(const Time& t) { return {t.unixSeconds(), t.nanos()}; }

// How far back from the end a late event is shifted into place one step at a time;
// events later than that are sorted and merged in at once.
constexpr std::size_t kNearEnd = 64;

// Events added between two updates of an index that exists.
constexpr std::size_t kIndexBatch = 1024;

// Tallies kept at once: one per period the page shows in turn.
constexpr std::size_t kTallies = 3;

}  // namespace

// Counts over the events of one window, [begin, end) of the time order.
struct HookLogEvents::Tally {
  Instant lo, hi;
  std::size_t begin = 0, end = 0;
  std::int64_t total = 0;
  std::array<std::int64_t, conflictOutcomes.size()> outcomes{};
  std::vector<std::uint32_t> resources;  // by resource id
  std::vector<std::uint32_t> pairs;      // by pair index
  std::uint64_t used = 0;                // when a report last asked for it

  bool holds(Instant t) const { return lo <= t && t <= hi; }
  void count(const Counted& c, std::int64_t by) {
    total += by;
    outcomes[c.outcome] += by;
    if (c.resource != 0) resources[c.resource] += static_cast<std::uint32_t>(by);
    if (c.pair != kNone) pairs[c.pair] += static_cast<std::uint32_t>(by);
  }
  void clear() {
    total = 0;
    outcomes = {};
    std::fill(resources.begin(), resources.end(), 0);
    std::fill(pairs.begin(), pairs.end(), 0);
  }
};

// What the windows are worked out from, kept up to date with the events lazily.
struct HookLogEvents::Index {
  // One (resource, name) slot's events: keys 2 * event (+1 when the name is the
  // holder), ascending, and for each the event with the latest time up to it, so that
  // the first key inside a window is found by a binary search in a log that is mostly
  // in time order.
  struct Entry {
    std::uint32_t key;
    std::uint32_t peak;
  };
  struct Slot {
    std::vector<Entry> entries;  // one list, so that adding an event touches one tail
    Instant latest{std::numeric_limits<std::int64_t>::min(), 0};  // the time of entries.back().peak
  };

  const HookLogEvents& ev;
  std::size_t indexed = 0;  // events [0, indexed) are in what follows
  // Every event by time, older first; of equal times the later in the file first, so
  // that read backwards it is the report's newest-first order.
  std::vector<std::uint32_t> order;
  std::vector<std::vector<std::uint32_t>> byResource;  // the same order, per resource
  std::vector<Slot> slots;
  std::vector<std::vector<std::uint32_t>> slotsOf;  // slot ids per resource
  std::vector<Tally> tallies;
  std::uint64_t clock = 0;

  explicit Index(const HookLogEvents& events) : ev(events) {}

  Instant at(std::uint32_t i) const { return {ev.counted[i].seconds, ev.counted[i].nanos}; }
  bool earlier(std::uint32_t a, std::uint32_t b) const {
    const Instant x = at(a), y = at(b);
    return x != y ? x < y : a > b;
  }
  auto earlierFn() const {
    return [this](std::uint32_t a, std::uint32_t b) { return earlier(a, b); };
  }

  // Puts i into place when it belongs among the last kNearEnd of `list`; false if not.
  bool placeNearEnd(std::vector<std::uint32_t>& list, std::uint32_t i) const {
    std::size_t pos = list.size();
    const std::size_t floor = pos > kNearEnd ? pos - kNearEnd : 0;
    while (pos > floor && earlier(i, list[pos - 1])) --pos;
    if (pos == floor && floor > 0 && earlier(i, list[pos - 1])) return false;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), i);
    return true;
  }
  // Merges `late` (in any order) into `list`.
  void mergeIn(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& late) const {
    if (late.empty()) return;
    std::sort(late.begin(), late.end(), earlierFn());
    const auto mid = static_cast<std::ptrdiff_t>(list.size());
    const auto from = std::upper_bound(list.begin(), list.end(), late.front(), earlierFn()) - list.begin();
    list.insert(list.end(), late.begin(), late.end());
    std::inplace_merge(list.begin() + from, list.begin() + mid, list.end(), earlierFn());
    late.clear();
  }
  void erase(std::vector<std::uint32_t>& list, std::uint32_t i) const {
    auto it = std::lower_bound(list.begin(), list.end(), i, earlierFn());
    if (it != list.end() && *it == i) list.erase(it);
  }

  void sizeTally(Tally& t) const {
    t.resources.resize(ev.resources.size());
    t.pairs.resize(ev.pairs.size());
  }
  void place(Tally& t) const {
    t.begin = static_cast<std::size_t>(
        std::partition_point(order.begin(), order.end(), [&](std::uint32_t i) { return at(i) < t.lo; }) -
        order.begin());
    t.end = static_cast<std::size_t>(
        std::partition_point(order.begin(), order.end(), [&](std::uint32_t i) { return at(i) <= t.hi; }) -
        order.begin());
    t.end = std::max(t.end, t.begin);
  }
  void countRange(Tally& t, std::size_t from, std::size_t to, std::int64_t by) const {
    for (std::size_t k = from; k < to; ++k) t.count(ev.counted[order[k]], by);
  }

  // Brings the index up to the events kept: drops those truncated, adds those added.
  void sync() {
    const std::size_t n = ev.size();
    if (n == indexed) return;
    for (Tally& t : tallies) sizeTally(t);
    while (indexed > n) drop(static_cast<std::uint32_t>(--indexed));
    byResource.resize(ev.resources.size());
    slotsOf.resize(ev.resources.size());
    for (std::size_t s = slots.size(); s < ev.slots.size(); ++s) slotsOf[ev.slots[s].first].push_back(static_cast<std::uint32_t>(s));
    if (ev.slots.size() > slots.capacity()) {
      // Headroom: growing by a day's new slots should not move every slot kept.
      slots.reserve(ev.slots.size() + ev.slots.size() / 2);
    }
    slots.resize(ev.slots.size());
    std::vector<std::uint32_t> lateOrder;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lateByResource;
    // The lists an event goes to are scattered over memory: their heads are fetched a
    // few events ahead, then their tails, so the misses overlap instead of queueing.
    constexpr std::size_t kAheadHead = 12, kAheadTail = 6, kAheadLast = 3;
    auto fetchHeads = [&](const Counted& f) {
      if (f.resource == 0) return;
      __builtin_prefetch(&byResource[f.resource]);
      if (f.sessionSlot != kNone) __builtin_prefetch(&slots[f.sessionSlot]);
      if (f.holderSlot != kNone) __builtin_prefetch(&slots[f.holderSlot]);
    };
    auto fetchTails = [&](const Counted& f) {
      if (f.resource == 0) return;
      const std::vector<std::uint32_t>& r = byResource[f.resource];
      if (!r.empty()) __builtin_prefetch(&r.back(), 1);
      for (std::uint32_t s : {f.sessionSlot, f.holderSlot}) {
        if (s != kNone && !slots[s].entries.empty()) __builtin_prefetch(&slots[s].entries.back(), 1);
      }
    };
    // The resource's newest event so far, which the new one is compared with.
    auto fetchLast = [&](const Counted& f) {
      if (f.resource == 0) return;
      const std::vector<std::uint32_t>& r = byResource[f.resource];
      if (!r.empty()) __builtin_prefetch(&ev.counted[r.back()]);
    };
    for (std::size_t k = indexed; k < n; ++k) {
      const auto i = static_cast<std::uint32_t>(k);
      if (k + kAheadHead < n) fetchHeads(ev.counted[k + kAheadHead]);
      if (k + kAheadTail < n) fetchTails(ev.counted[k + kAheadTail]);
      if (k + kAheadLast < n) fetchLast(ev.counted[k + kAheadLast]);
      const Counted& c = ev.counted[i];
      const Instant t{c.seconds, c.nanos};
      for (Tally& tally : tallies) {
        if (tally.holds(t)) tally.count(c, 1);
      }
      if (!placeNearEnd(order, i)) lateOrder.push_back(i);
      if (c.resource == 0) continue;
      if (!placeNearEnd(byResource[c.resource], i)) lateByResource.emplace_back(c.resource, i);
      // A session meets the resource before the holder of the same event.
      auto meet = [&](std::uint32_t s, std::uint32_t key) {
        if (s == kNone) return;
        Slot& slot = slots[s];
        if (slot.entries.empty() || slot.latest < t) {
          slot.entries.push_back({key, i});
          slot.latest = t;
        } else {
          slot.entries.push_back({key, slot.entries.back().peak});
        }
      };
      meet(c.sessionSlot, 2 * i);
      meet(c.holderSlot, 2 * i + 1);
    }
    indexed = n;
    mergeIn(order, lateOrder);
    std::sort(lateByResource.begin(), lateByResource.end());
    std::vector<std::uint32_t> late;
    for (std::size_t k = 0; k < lateByResource.size();) {
      const std::uint32_t r = lateByResource[k].first;
      for (; k < lateByResource.size() && lateByResource[k].first == r; ++k) late.push_back(lateByResource[k].second);
      mergeIn(byResource[r], late);
    }
    for (Tally& t : tallies) place(t);
  }

  // Takes the last indexed event, i, out of everything.
  void drop(std::uint32_t i) {
    const Counted& c = ev.counted[i];
    for (Tally& t : tallies) {
      if (t.holds(at(i))) t.count(c, -1);
    }
    erase(order, i);
    if (c.resource == 0) return;
    erase(byResource[c.resource], i);
    for (std::uint32_t s : {c.holderSlot, c.sessionSlot}) {
      if (s == kNone) continue;
      Slot& slot = slots[s];
      while (!slot.entries.empty() && slot.entries.back().key / 2 == i) slot.entries.pop_back();
      if (!slot.entries.empty()) slot.latest = at(slot.entries.back().peak);
    }
    for (Tally& t : tallies) place(t);
  }

  // The tally for [lo, hi]: the kept one that is cheapest to move there, or a new one.
  Tally& tally(Instant lo, Instant hi) {
    Tally want;
    want.lo = lo;
    want.hi = hi;
    place(want);
    const std::size_t fresh = want.end - want.begin;
    auto moveCost = [&](const Tally& t) {
      const bool overlap = want.begin < t.end && t.begin < want.end;
      if (!overlap) return (t.end - t.begin) + fresh;
      auto gap = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
      return gap(want.begin, t.begin) + gap(want.end, t.end);
    };
    Tally* best = nullptr;
    std::size_t bestCost = 0;
    for (Tally& t : tallies) {
      const std::size_t cost = moveCost(t);
      if (!best || cost < bestCost) {
        best = &t;
        bestCost = cost;
      }
    }
    Tally* use = best;
    // A window far from every kept one (another period) gets a tally of its own while
    // there is room, so that going back to the earlier period stays cheap.
    if (!best || (bestCost > 4096 + fresh / 8 && (tallies.size() < kTallies || bestCost > fresh))) {
      if (tallies.size() < kTallies) {
        tallies.emplace_back();
        use = &tallies.back();
      } else {
        use = &*std::min_element(tallies.begin(), tallies.end(),
                                 [](const Tally& a, const Tally& b) { return a.used < b.used; });
      }
      sizeTally(*use);
      use->clear();
      use->begin = use->end = 0;
    }
    Tally& t = *use;
    sizeTally(t);
    if (!(want.begin < t.end && t.begin < want.end)) {
      if (t.total != 0) t.clear();
      countRange(t, want.begin, want.end, 1);
    } else {
      if (want.begin < t.begin) countRange(t, want.begin, t.begin, 1);
      if (want.begin > t.begin) countRange(t, t.begin, want.begin, -1);
      if (want.end > t.end) countRange(t, t.end, want.end, 1);
      if (want.end < t.end) countRange(t, want.end, t.end, -1);
    }
    t.lo = lo;
    t.hi = hi;
    t.begin = want.begin;
    t.end = want.end;
    t.used = ++clock;
    return t;
  }

  // The first key of the slot whose event lies in [lo, hi], or none.
  std::optional<std::uint32_t> firstIn(const Slot& slot, Instant lo, Instant hi) const {
    const std::vector<Entry>& list = slot.entries;
    auto j = static_cast<std::size_t>(
        std::partition_point(list.begin(), list.end(), [&](const Entry& e) { return at(e.peak) < lo; }) -
        list.begin());
    for (; j < list.size(); ++j) {
      const Instant t = at(list[j].key / 2);
      if (lo <= t && t <= hi) return list[j].key;
    }
    return std::nullopt;
  }
};

HookLogEvents::HookLogEvents() = default;
HookLogEvents::~HookLogEvents() = default;

HookLogEvents::HookLogEvents(HookLogEvents&& other) noexcept { *this = std::move(other); }

HookLogEvents& HookLogEvents::operator=(HookLogEvents&& other) noexcept {
  names = std::move(other.names);
  resources = std::move(other.resources);
  texts = std::move(other.texts);
  counted = std::move(other.counted);
  shown = std::move(other.shown);
  pairs = std::move(other.pairs);
  slots = std::move(other.slots);
  pairIds_ = std::move(other.pairIds_);
  slotIds_ = std::move(other.slotIds_);
  index_.reset();  // it points at the events it was built for: built again when asked
  other.index_.reset();
  return *this;
}

std::uint32_t HookLogEvents::pairOf(std::string_view session, std::string_view holder) const {
  const auto a = names.find(session), b = names.find(holder);
  if (!a || !b) return kNone;
  return pairIds_.find(std::uint64_t{*a} << 32 | *b);
}

Time HookLogEvents::time(std::size_t i) const {
  return Time::fromUnix(counted[i].seconds, counted[i].nanos, shown[i].offsetSeconds);
}

Event HookLogEvents::event(std::size_t i) const {
  const Counted& c = counted[i];
  const Shown& w = shown[i];
  Event e;
  e.t = time(i);
  e.tool = texts.text(w.tool);
  e.session = names.text(w.session);
  e.holder = names.text(w.holder);
  e.resource = resources.text(c.resource);
  e.outcome = *(conflictOutcomes.begin() + c.outcome);
  e.command = texts.text(w.command);
  return e;
}

HookLogEvents::TextHashes HookLogEvents::TextHashes::of(const Event& e) {
  return {TextPool::hash(e.resource), TextPool::hash(e.session), TextPool::hash(e.holder), TextPool::hash(e.tool),
          TextPool::hash(e.command)};
}

void HookLogEvents::add(const Event& e, const TextHashes& h) {
  Counted c{};
  c.seconds = e.t.unixSeconds();
  c.nanos = e.t.nanos();
  c.outcome = static_cast<std::uint8_t>(
      std::find(conflictOutcomes.begin(), conflictOutcomes.end(), e.outcome) - conflictOutcomes.begin());
  // Every table lookup below is a likely cache miss: their memory loads together.
  resources.prefetch(h.resource);
  names.prefetch(h.session);
  names.prefetch(h.holder);
  texts.prefetch(h.tool);
  texts.prefetch(h.command);
  c.resource = resources.intern(e.resource, h.resource);
  Shown w{};
  w.offsetSeconds = e.t.offsetSeconds();
  w.session = names.intern(e.session, h.session);
  w.holder = names.intern(e.holder, h.holder);
  auto key = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; };
  // The slot table is large: its entries load while the texts are looked up.
  if (c.resource != 0) {
    slotIds_.prefetch(key(c.resource, w.session));
    slotIds_.prefetch(key(c.resource, w.holder));
  }
  w.tool = texts.intern(e.tool, h.tool);
  w.command = texts.intern(e.command, h.command);

  auto idOf = [](IdTable& ids, std::vector<std::pair<std::uint32_t, std::uint32_t>>& list, std::uint64_t k) {
    const auto fresh = static_cast<std::uint32_t>(list.size());
    const std::uint32_t id = ids.insert(k, fresh);
    if (id == fresh) list.emplace_back(static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k));
    return id;
  };
  c.pair = w.holder != 0 && w.holder != w.session ? idOf(pairIds_, pairs, key(w.session, w.holder)) : kNone;
  c.sessionSlot = c.resource != 0 && w.session != 0 ? idOf(slotIds_, slots, key(c.resource, w.session)) : kNone;
  c.holderSlot = c.resource != 0 && w.holder != 0 ? idOf(slotIds_, slots, key(c.resource, w.holder)) : kNone;
  counted.push_back(c);
  shown.push_back(w);
  // Once a report has asked, events are indexed as they come, a batch at a time: on a
  // growing log that work then overlaps the decoding of the lines after them.
  if (index_ && counted.size() - index_->indexed >= kIndexBatch) index_->sync();
}

void HookLogEvents::truncate(std::size_t count) {
  if (count >= counted.size()) return;
  if (index_ && index_->indexed > count) {
    for (Tally& t : index_->tallies) index_->sizeTally(t);
    while (index_->indexed > count) index_->drop(static_cast<std::uint32_t>(--index_->indexed));
  }
  counted.resize(count);
  shown.resize(count);
}

HookLogEvents::Window HookLogEvents::window(Time lo, Time hi) const {
  if (!index_) index_ = std::make_unique<Index>(*this);
  index_->sync();
  const Tally& t = index_->tally(instantOf(lo), instantOf(hi));
  Window w;
  w.events_ = this;
  w.tally_ = &t;
  w.begin_ = index_->order.data() + t.begin;
  w.end_ = index_->order.data() + t.end;
  return w;
}

std::int64_t HookLogEvents::Window::total() const { return tally_->total; }

std::int64_t HookLogEvents::Window::outcomeCount(std::size_t outcome) const { return tally_->outcomes[outcome]; }

std::uint32_t HookLogEvents::Window::resourceCount(std::uint32_t resource) const {
  return resource != 0 && resource < tally_->resources.size() ? tally_->resources[resource] : 0;
}

std::uint32_t HookLogEvents::Window::pairCount(std::uint32_t pair) const {
  return pair < tally_->pairs.size() ? tally_->pairs[pair] : 0;
}

std::uint32_t HookLogEvents::Window::newest(std::uint32_t resource) const {
  const Index& x = *events_->index_;
  if (resource == 0 || resource >= x.byResource.size()) return kNone;
  const std::vector<std::uint32_t>& list = x.byResource[resource];
  const auto it =
      std::partition_point(list.begin(), list.end(), [&](std::uint32_t i) { return x.at(i) <= tally_->hi; });
  if (it == list.begin() || x.at(it[-1]) < tally_->lo) return kNone;
  return it[-1];  // of equal times, the list holds the first in the file last
}

void HookLogEvents::Window::names(std::uint32_t resource, std::vector<std::uint32_t>& out) const {
  out.clear();
  const Index& x = *events_->index_;
  if (resource == 0 || resource >= x.slotsOf.size()) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> met;  // (first key, name)
  for (std::uint32_t s : x.slotsOf[resource]) {
    if (auto key = x.firstIn(x.slots[s], tally_->lo, tally_->hi)) met.emplace_back(*key, events_->slots[s].second);
  }
  std::sort(met.begin(), met.end());
  for (const auto& m : met) out.push_back(m.second);
}

// ---- HookLog ----

namespace {

// Bytes just before the offset reached that must still be there for the file to be the
// one read so far (a file truncated and written again to beyond the offset keeps its
// device and inode).
constexpr std::size_t kFingerprint = 64;

// Closes the descriptor on every road out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// pread of exactly `size` bytes at `at`, or false.
bool readAt(int fd, std::uint64_t at, char* dst, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, dst, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    dst += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

struct HookLog::State {
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t offset = 0;     // end of the last whole line read
  std::size_t whole = 0;        // events of whole lines; any after them are of the last line
  std::string fingerprint;      // the bytes before `offset`, up to kFingerprint
  HookLogEvents events;
};

HookLog::HookLog() = default;
HookLog::~HookLog() = default;

void HookLog::read(const std::filesystem::path& path, const std::function<void(const HookLogEvents*)>& use) {
  std::lock_guard lock(mu_);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    s_.reset();  // nothing to keep: the next readable file is read from its start
    use(nullptr);
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  bool same = s_ && s_->path == path && s_->dev == st.st_dev && s_->ino == st.st_ino && size >= s_->offset;
  if (same && !s_->fingerprint.empty()) {
    std::string now(s_->fingerprint.size(), '\0');
    same = readAt(file.fd, s_->offset - now.size(), now.data(), now.size()) && now == s_->fingerprint;
  }
  if (!same) {
    s_ = std::make_unique<State>();
    s_->path = path;
    s_->dev = st.st_dev;
    s_->ino = st.st_ino;
  }
  State& s = *s_;
  s.events.truncate(s.whole);

  if (size > s.offset) {
    std::uint64_t at = s.offset;
    const std::uint64_t start = s.offset;
    const std::uint64_t lastLf = scan(
        [&](char* dst, std::size_t max) -> std::size_t {
          // No further than the size at the start: a file written fast is not chased.
          const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, size - at));
          if (want == 0) return 0;
          ssize_t n;
          do {
            n = ::pread(file.fd, dst, want, static_cast<off_t>(at));
          } while (n < 0 && errno == EINTR);
          if (n <= 0) return 0;  // a read error ends the reading with what was gathered
          at += static_cast<std::uint64_t>(n);
          return static_cast<std::size_t>(n);
        },
        true,
        [&](const Event& e, const HookLogEvents::TextHashes* hashes, bool whole) {
          if (hashes) {
            s.events.add(e, *hashes);
          } else {
            s.events.add(e);
          }
          if (whole) s.whole = s.events.size();
        });
    s.offset = start + lastLf;
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(kFingerprint, s.offset));
    s.fingerprint.assign(keep, '\0');
    if (keep > 0 && !readAt(file.fd, s.offset - keep, s.fingerprint.data(), keep)) s.fingerprint.clear();
  }
  use(&s.events);
}

}  // namespace varko
