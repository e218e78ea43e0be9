#include "status/settings_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "core/log.h"

namespace varko::status {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

SettingsWatch::SettingsWatch(std::string path, OnChange onChange, Clock clock)
    : path_(std::move(path)),
      folder_(folderOf(path_)),
      name_(nameOf(path_)),
      onChange_(std::move(onChange)),
      clock_(std::move(clock)) {
  bool follow = !path_.empty();
  if (follow) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || stop_ < 0) {
      logRecord(LogLevel::warn, "settings not followed", {{"err", std::strerror(errno)}});
      follow = false;
    } else {
      watchFolder();  // before the first read, so no change slips between the two
    }
  }
  Settings first = read();
  onChange_(first);
  if (follow) thread_ = std::thread([this, first] { run(first); });
}

SettingsWatch::~SettingsWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

Settings SettingsWatch::read() const {
  SettingsStore store(path_, clock_);
  store.load();
  return store.current();
}

void SettingsWatch::watchFolder() {
  if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
  watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), kFolderEvents);
  onFolder_ = watch_ >= 0;
  // No folder yet (the desktop program has never saved a choice): wait for it to appear
  // by watching the nearest folder above it that exists.
  for (std::string up = folderOf(folder_); watch_ < 0; up = folderOf(up)) {
    watch_ = ::inotify_add_watch(inotify_, up.c_str(), kParentEvents);
    if (up == "/") break;
  }
}

void SettingsWatch::run(Settings current) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    // Until the pause ends, or no timeout at all.
    int timeout = -1;
    const Time now = clock_();
    if (!current.pausedUntilResumed && current.pausedUntil && now < *current.pausedUntil) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(current.pausedUntil->since(now)).count();
      timeout = static_cast<int>(std::min<long long>(ms + 1, INT_MAX));
    }
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    const bool pauseEnded = ready == 0;
    bool reread = pauseEnded;
    bool rewatch = false;
    for (;;) {
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // A watch given up on (its IN_IGNORED after the move) says nothing any more.
        if (e->wd != watch_ && !(e->mask & IN_Q_OVERFLOW)) continue;
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
          rewatch = reread = true;
        } else if (!onFolder_) {
          rewatch = reread = true;  // something appeared on the way to the folder
        } else if (e->len > 0 && name_ == e->name) {
          reread = true;
        }
      }
    }
    if (rewatch) watchFolder();
    if (!reread) continue;
    // One save can be heard twice (the folder appearing, then the rename into it), and an
    // unchanged file says nothing new; the pause's end is news even with the file unchanged.
    Settings next = read();
    if (next == current && !pauseEnded) continue;
    current = std::move(next);
    onChange_(current);
  }
}

}  // namespace varko::status
