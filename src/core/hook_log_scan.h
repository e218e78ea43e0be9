// The hook log's scan, shared by readEvents and HookLog: the input cut into blocks of
// whole lines, the lines of a block, each line decoded into an Event, and a large block
// shared between the calling thread and a helper. Inside core only: it speaks simdjson.
//
// Thread-safety: a scan runs on the thread that calls it (and the helper it starts for
// the call); any number of scans may run at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <vector>

#include <simdjson.h>

#include "core/conflicts.h"
#include "core/conflicts_decode.h"
#include "core/hook_log_reader.h"
#include "core/json.h"

namespace varko::hook_log_scan {

// What the helper works out for no event: for a scan whose events need nothing more.
struct NoExtra {
  static NoExtra of(const Event&) { return {}; }
};

inline constexpr std::size_t kReadChunk = 256 * 1024;
inline constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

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
    return decodeEvent(*root, into, kHookLogLine);
  }

 private:
  simdjson::dom::parser parser_;
};

// Runs of lines smaller than this are decoded on the calling thread alone.
inline constexpr std::size_t kSplitRun = 64 * 1024;
// A large run is cut into pieces of about this size (at line feeds), at most kMaxPieces.
inline constexpr std::size_t kPiece = 16 * 1024;
inline constexpr std::size_t kMaxPieces = 64;

// Shares the decoding of a large run of lines between the calling thread and a helper
// that lives as long as this object. The run is cut into pieces; either thread takes the
// next piece nobody has taken. The helper keeps the events of its pieces until the caller
// hands them on; the caller hands on every event in file order, and whenever the next
// piece is not decoded yet it decodes one itself. So what the caller does with each
// event overlaps the helper's decoding instead of following it, and the two threads'
// shares even out whatever that work costs. The helper also works out Extra::of(event)
// for the events of its pieces (unless Extra is NoExtra), which takes that work off the
// caller when the caller is the slower of the two.
template <class Extra>
class SharedScan {
 public:
  SharedScan() : pieces_(std::make_unique<Piece[]>(kMaxPieces)), thread_([this] { helperLoop(); }) {}
  ~SharedScan() {
    stopping_ = true;
    start_.release();
  }
  SharedScan(const SharedScan&) = delete;
  SharedScan& operator=(const SharedScan&) = delete;

  // Calls each(event, extra) for the events of the lines in [data, data + size), in
  // order, on the calling thread; `decoder` and `event` are the caller's. `extra` is
  // Extra::of(event) when the helper worked it out, else null.
  template <class Each>
  void run(const char* data, std::size_t size, LineDecoder& decoder, Event& event, Each&& each) {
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
        for (std::size_t i = 0; i < p.count; ++i) each(p.events[i], kExtra ? &p.extras[i] : nullptr);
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
        decodeInto(pieces_[mine], decoder);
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
    std::vector<Extra> extras;  // parallel to `events` unless Extra is NoExtra
    std::size_t count = 0;
    std::atomic<std::uint32_t> done{0};
  };

  static constexpr bool kExtra = !std::is_same_v<Extra, NoExtra>;

  static void decodeInto(Piece& p, LineDecoder& decoder) {
    forEachLineIn(p.begin, static_cast<std::size_t>(p.end - p.begin), [&](const char* line, std::size_t n) {
      if (p.count == p.events.size()) p.events.emplace_back();
      if (!decoder.decode(line, n, p.events[p.count])) return;
      if constexpr (kExtra) {
        if (p.count == p.extras.size()) p.extras.emplace_back();
        p.extras[p.count] = Extra::of(p.events[p.count]);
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
        decodeInto(pieces_[m], decoder_);
        pieces_[m].done.store(1, std::memory_order_release);
        pieces_[m].done.notify_one();
      }
      done_.release();
    }
  }

  std::unique_ptr<Piece[]> pieces_;
  // Written by the caller before start_ is released, read by the helper after acquiring it.
  std::size_t count_ = 0;
  bool stopping_ = false;
  std::atomic<std::size_t> next_{0};  // the next piece nobody has taken
  LineDecoder decoder_;
  std::binary_semaphore start_{0};
  std::binary_semaphore done_{0};
  std::jthread thread_;  // last: started once everything it uses exists
};

// The scan shared by every reader: the lines readSome delivers, decoded (on two cores for
// a large log) and handed to each(event, extra, whole) in file order on the calling
// thread; `whole` is false for an event of a last line that has no line feed yet.
// `extra` may point at Extra::of(event), worked out by the helper; otherwise it is null.
// Returns what forEachBlock returns.
template <class Extra, class ReadSome, class Each>
std::uint64_t scan(ReadSome&& readSome, Each&& each) {
  // Decoders of our own: one over-long-but-fitting line grows a parser's buffers, and
  // those should go when the scan ends rather than stay with a thread.
  LineDecoder decoder;
  Event event;
  // Decoding is most of the scan's cost, so large logs share it with a second core.
  const bool twoCores = std::thread::hardware_concurrency() > 1;
  std::optional<SharedScan<Extra>> shared;
  return forEachBlock(readSome, [&](const char* data, std::size_t size, bool whole) {
    if (size >= kSplitRun && twoCores) {
      if (!shared) shared.emplace();
      shared->run(data, size, decoder, event, [&](const Event& e, const Extra* extra) { each(e, extra, whole); });
      return;
    }
    forEachLineIn(data, size, [&](const char* line, std::size_t n) {
      if (decoder.decode(line, n, event)) each(event, nullptr, whole);
    });
  });
}

}  // namespace varko::hook_log_scan
