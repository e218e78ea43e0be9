#include "core/hook_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/hook_log_scan.h"

namespace varko {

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
    const std::uint64_t lastLf = hook_log_scan::scan<HookLogEvents::TextHashes>(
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
