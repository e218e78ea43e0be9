#include "core/hook_log.h"

#include <algorithm>
#include <cstring>
#include <istream>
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

// Calls onBlock(data, size) for runs of whole lines of `in`, in order: each line of a
// run ends with a line feed, except the input's last line. At least kPadding readable
// bytes follow every run, so simdjson can parse its lines in place. A line that does
// not fit in kMaxHookLogLine bytes with its line feed is dropped whole, and reading goes
// on after it. Stops at the end of the input or at a read error. Memory: one buffer of
// kMaxHookLogLine + kPadding bytes, filled kReadChunk bytes at a time.
template <class OnBlock>
void forEachBlock(std::istream& in, OnBlock&& onBlock) {
  constexpr std::size_t cap = kMaxHookLogLine;
  std::vector<char> buf(cap + kPadding);
  char* const base = buf.data();
  std::size_t begin = 0;  // first byte not yet delivered
  std::size_t end = 0;    // bytes read into buf
  bool skipping = false;  // inside an over-long line: drop bytes up to its line feed
  bool atEnd = false;
  for (;;) {
    if (skipping) {
      if (const void* lf = std::memchr(base + begin, '\n', end - begin)) {
        begin = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
        skipping = false;
      } else {
        begin = end;
      }
    }
    if (!skipping && begin < end) {
      if (const void* lf = memrchr(base + begin, '\n', end - begin)) {
        const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
        onBlock(base + begin, stop - begin);
        begin = stop;
      }
    }
    if (atEnd) {
      if (!skipping && begin < end) onBlock(base + begin, end - begin);
      return;
    }
    // Keep only the unfinished line, at the front of the buffer.
    std::memmove(base, base + begin, end - begin);
    end -= begin;
    begin = 0;
    if (end == cap) {
      // One over-long line must not hide the lines after it: drop it and read on.
      skipping = true;
      end = 0;
    }
    in.read(base + end, static_cast<std::streamsize>(std::min(kReadChunk, cap - end)));
    end += static_cast<std::size_t>(in.gcount());
    if (!in) atEnd = true;  // a short read: the end of the input, or a read error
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
    simdjson::dom::element root;
    if (size == 0) return false;
    if (parser_.parse(data, size, false).get(root) != simdjson::SUCCESS) return false;
    clearEvent(into);
    return decodeEvent(root, into, nullptr, nullptr, true);
  }

 private:
  simdjson::dom::parser parser_;
};

// A second thread that decodes the back half of a large run of lines while the caller
// decodes the front half. The events it finds stay in its own slots until the caller
// hands them on, so the caller sees every event in file order.
class ScanHelper {
 public:
  ScanHelper() : thread_([this] { run(); }) {}
  ~ScanHelper() {
    wait();
    stopping_ = true;
    start_.release();
  }
  ScanHelper(const ScanHelper&) = delete;
  ScanHelper& operator=(const ScanHelper&) = delete;

  // Starts decoding [data, data + size); the bytes must stay put until wait() returns.
  void begin(const char* data, std::size_t size) {
    data_ = data;
    size_ = size;
    count_ = 0;
    busy_ = true;
    start_.release();
  }
  void wait() {
    if (!busy_) return;
    done_.acquire();
    busy_ = false;
  }
  // The events of the last run, in file order. Requires wait() first.
  std::span<const Event> events() const { return {slots_.data(), count_}; }

 private:
  void run() {
    for (;;) {
      start_.acquire();
      if (stopping_) return;
      forEachLineIn(data_, size_, [this](const char* line, std::size_t n) {
        if (count_ == slots_.size()) slots_.emplace_back();
        if (decoder_.decode(line, n, slots_[count_])) ++count_;
      });
      done_.release();
    }
  }

  // Written by the caller before start_ is released, read by the helper after acquiring
  // it; the helper's results are read after done_ is acquired.
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t count_ = 0;
  std::vector<Event> slots_;  // reused from run to run, strings and all
  bool stopping_ = false;
  bool busy_ = false;  // the caller's own record; the helper never reads it
  LineDecoder decoder_;
  std::binary_semaphore start_{0};
  std::binary_semaphore done_{0};
  std::jthread thread_;  // last: started once everything it uses exists
};

// Runs of lines smaller than this are decoded on the calling thread alone.
constexpr std::size_t kSplitRun = 64 * 1024;

}  // namespace

std::filesystem::path hookLogPath(const std::filesystem::path& home) {
  return home / ".varko" / "hooks" / "log.jsonl";
}

void readEvents(std::istream& in, const std::function<void(const Event&)>& each) {
  // Decoders of our own: one over-long-but-fitting line grows a parser's buffers, and
  // those should go when the scan ends rather than stay with a thread.
  LineDecoder decoder;
  Event event;
  auto decodeRun = [&](const char* data, std::size_t size) {
    forEachLineIn(data, size, [&](const char* line, std::size_t n) {
      if (decoder.decode(line, n, event)) each(event);
    });
  };
  // Decoding is most of the scan's cost, so large logs share it with a second core.
  const bool twoCores = std::thread::hardware_concurrency() > 1;
  std::optional<ScanHelper> helper;
  forEachBlock(in, [&](const char* data, std::size_t size) {
    const char* half = size >= kSplitRun && twoCores
                           ? static_cast<const char*>(std::memchr(data + size / 2, '\n', size - size / 2))
                           : nullptr;
    if (half == nullptr || half + 1 == data + size) {
      decodeRun(data, size);
      return;
    }
    const std::size_t front = static_cast<std::size_t>(half + 1 - data);
    if (!helper) helper.emplace();
    helper->begin(data + front, size - front);
    struct Join {  // the helper must be done with the buffer however this block ends
      ScanHelper& h;
      ~Join() { h.wait(); }
    } join{*helper};
    decodeRun(data, front);
    helper->wait();
    for (const Event& e : helper->events()) each(e);
  });
}

std::vector<Event> readEvents(std::istream& in) {
  std::vector<Event> events;
  readEvents(in, [&](const Event& e) { events.push_back(e); });
  return events;
}

}  // namespace varko
