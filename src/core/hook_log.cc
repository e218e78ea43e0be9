#include "core/hook_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace {

// The scan shared by every reader: the lines readSome delivers, decoded (on two cores for
// a large log) and handed to each(event, whole) in file order on the calling thread;
// `whole` is false for an event of a last line that has no line feed yet. Returns what
// forEachBlock returns.
template <class ReadSome, class Each>
std::uint64_t scan(ReadSome&& readSome, Each&& each) {
  // Decoders of our own: one over-long-but-fitting line grows a parser's buffers, and
  // those should go when the scan ends rather than stay with a thread.
  LineDecoder decoder;
  Event event;
  auto decodeRun = [&](const char* data, std::size_t size, bool whole) {
    forEachLineIn(data, size, [&](const char* line, std::size_t n) {
      if (decoder.decode(line, n, event)) each(event, whole);
    });
  };
  // Decoding is most of the scan's cost, so large logs share it with a second core.
  const bool twoCores = std::thread::hardware_concurrency() > 1;
  std::optional<ScanHelper> helper;
  return forEachBlock(readSome, [&](const char* data, std::size_t size, bool whole) {
    const char* half = size >= kSplitRun && twoCores
                           ? static_cast<const char*>(std::memchr(data + size / 2, '\n', size - size / 2))
                           : nullptr;
    if (half == nullptr || half + 1 == data + size) {
      decodeRun(data, size, whole);
      return;
    }
    const std::size_t front = static_cast<std::size_t>(half + 1 - data);
    if (!helper) helper.emplace();
    helper->begin(data + front, size - front);
    struct Join {  // the helper must be done with the buffer however this block ends
      ScanHelper& h;
      ~Join() { h.wait(); }
    } join{*helper};
    decodeRun(data, front, whole);
    helper->wait();
    for (const Event& e : helper->events()) each(e, whole);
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
      [&each](const Event& e, bool) { each(e); });
}

std::vector<Event> readEvents(std::istream& in) {
  std::vector<Event> events;
  readEvents(in, [&](const Event& e) { events.push_back(e); });
  return events;
}

// ---- TextPool ----

namespace {
constexpr std::size_t kPoolBlock = 64 * 1024;
}

TextPool::TextPool() {
  texts_.emplace_back();
  ids_.emplace(std::string_view(), 0);
}

std::uint32_t TextPool::intern(std::string_view text) {
  if (auto it = ids_.find(text); it != ids_.end()) return it->second;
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
  ids_.emplace(texts_.back(), id);
  return id;
}

// ---- HookLogEvents ----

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

void HookLogEvents::add(const Event& e) {
  Counted c{};
  c.seconds = e.t.unixSeconds();
  c.nanos = e.t.nanos();
  c.outcome = static_cast<std::uint8_t>(
      std::find(conflictOutcomes.begin(), conflictOutcomes.end(), e.outcome) - conflictOutcomes.begin());
  c.resource = resources.intern(e.resource);
  Shown w{};
  w.offsetSeconds = e.t.offsetSeconds();
  w.tool = texts.intern(e.tool);
  w.command = texts.intern(e.command);
  w.session = names.intern(e.session);
  w.holder = names.intern(e.holder);

  auto key = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; };
  auto idOf = [](std::unordered_map<std::uint64_t, std::uint32_t>& ids,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>>& list, std::uint64_t k) {
    auto [it, added] = ids.try_emplace(k, static_cast<std::uint32_t>(list.size()));
    if (added) list.emplace_back(static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k));
    return it->second;
  };
  c.pair = w.holder != 0 && w.holder != w.session ? idOf(pairIds_, pairs, key(w.session, w.holder)) : kNone;
  c.sessionSlot = c.resource != 0 && w.session != 0 ? idOf(slotIds_, slots, key(c.resource, w.session)) : kNone;
  c.holderSlot = c.resource != 0 && w.holder != 0 ? idOf(slotIds_, slots, key(c.resource, w.holder)) : kNone;
  counted.push_back(c);
  shown.push_back(w);
}

void HookLogEvents::truncate(std::size_t count) {
  if (count >= counted.size()) return;
  counted.resize(count);
  shown.resize(count);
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
        [&](const Event& e, bool whole) {
          s.events.add(e);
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
