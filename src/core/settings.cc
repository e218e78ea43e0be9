/*
 * Turns the user's pause and mute choices into JSON text and back, and answers whether a
 * notification is to be left out. The store holds one Settings under mu_; pausing, resuming and
 * muting all go through changed, which edits it, writes the file, wakes the watch thread and calls
 * the listener. Loading fills it from the file or leaves the defaults in place. The watch thread
 * sleeps on cv_ until the pause's end or a change, so the listener also hears of a pause that ran
 * out by itself.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace varko {
namespace {

constexpr std::string_view kResumed = "resumed";

// Reads errno, so callers build the message before the close or unlink that could overwrite it.
std::string errnoText(std::string_view what) {
  std::string m(what);
  m += ": ";
  m += std::strerror(errno);
  return m;
}

// mkdir -p for the folders above a file, new ones private to the user.
void makeParents(const std::string& path) {
  // Starting at index 1 skips the root slash. For /home/u/.config/varko/settings.json this tries
  // /home, /home/u, /home/u/.config and /home/u/.config/varko, but not the file name. Results are
  // not looked at: an existing folder just fails, and a folder that could not be made shows up
  // when mkstemp fails.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

std::optional<PauseLength> pauseLengthNamed(std::string_view name) {
  if (name == "hour") return PauseLength::hour;
  if (name == "tomorrow") return PauseLength::tomorrow;
  if (name == kResumed) return PauseLength::untilResumed;
  return std::nullopt;
}

// The end itself is no longer paused: with an end of 08:00:00, a now of exactly 08:00:00 gives
// false. watchPauseEnd tests the same boundary.
bool Settings::paused(const Time& now) const { return pausedUntilResumed || (pausedUntil && now < *pausedUntil); }

bool Settings::muted(std::string_view repo) const {
  // The binary search relies on the sorted order that parseSettings and mute keep.
  return !repo.empty() && std::binary_search(mutedRepos.begin(), mutedRepos.end(), repo);
}

std::optional<Time> pauseEnd(PauseLength length, const Time& now) {
  switch (length) {
    case PauseLength::hour:
      return now.plus(std::chrono::hours(1)).local();
    case PauseLength::tomorrow: {
      std::time_t t = static_cast<std::time_t>(now.unixSeconds());
      std::tm tm{};
      localtime_r(&t, &tm);
      // mktime carries an overflowing day into the next month: 31 December becomes day 32, which
      // it turns into 1 January.
      tm.tm_mday += 1;
      tm.tm_hour = 8;
      tm.tm_min = 0;
      tm.tm_sec = 0;
      tm.tm_isdst = -1;  // whatever daylight saving says on that day
      const std::time_t end = std::mktime(&tm);
      return Time::fromUnix(end, 0).local();
    }
    case PauseLength::untilResumed:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string settingsJson(const Settings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The open-ended flag wins over an end time. With neither, the key is left out, which
  // parseSettings reads as no pause.
  if (s.pausedUntilResumed) {
    j["pausedUntil"] = kResumed;
  } else if (s.pausedUntil) {
    j["pausedUntil"] = s.pausedUntil->format();
  }
  j["mutedRepos"] = s.mutedRepos;
  return j.dump(2) + "\n";
}

Result<Settings> parseSettings(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error::decode("not JSON");
  if (!j.is_object()) return Error::decode("not a JSON object");
  Settings s;
  if (auto it = j.find("pausedUntil"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Error::decode("pausedUntil is not text");
    const std::string& v = it->get_ref<const std::string&>();
    if (v == kResumed) {
      s.pausedUntilResumed = true;
    } else {
      // An end already past is accepted; paused then answers false.
      s.pausedUntil = Time::parse(v);
      if (!s.pausedUntil) return Error::decode("pausedUntil is neither a time nor \"resumed\"");
    }
  }
  if (auto it = j.find("mutedRepos"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Error::decode("mutedRepos is not a list");
    for (const auto& repo : *it) {
      if (!repo.is_string()) return Error::decode("mutedRepos holds something other than text");
      if (!repo.get_ref<const std::string&>().empty()) s.mutedRepos.push_back(repo.get<std::string>());
    }
    // The file's order is not relied on: ["shop", "api", "shop"] becomes ["api", "shop"]. unique
    // removes only neighbouring duplicates, so it must follow the sort.
    std::sort(s.mutedRepos.begin(), s.mutedRepos.end());
    s.mutedRepos.erase(std::unique(s.mutedRepos.begin(), s.mutedRepos.end()), s.mutedRepos.end());
  }
  return s;
}

std::string settingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative value.
  if (config && config[0] == '/') return std::string(config) + "/varko/settings.json";
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise the path would begin at the root folder.
  if (home && home[0] != '\0') return std::string(home) + "/.config/varko/settings.json";
  return {};
}

Status writeFileAtomically(const std::string& path, std::string_view text) {
  if (path.empty()) return Error::other("no settings folder (neither XDG_CONFIG_HOME nor HOME is set)");
  makeParents(path);
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the six X's in temp itself, so the later unlink and rename use the real name.
  // The file sits beside its target because rename works only within one file system.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Error::other(errnoText(temp));
  std::size_t done = 0;
  // write may take only part of the text; done counts the bytes accepted, and the next call goes
  // on from there.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e = Error::other(errnoText(temp));
      ::close(fd);
      ::unlink(temp.c_str());
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes it the file, or a crash could
  // leave an empty settings file behind.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error e = Error::other(errnoText(temp));
    ::unlink(temp.c_str());
    return e;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error e = Error::other(errnoText(path));
    ::unlink(temp.c_str());
    return e;
  }
  return okStatus();
}

// ---- SettingsStore ----

SettingsStore::SettingsStore(std::string path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {}

SettingsStore::~SettingsStore() { stopWatching(); }

void SettingsStore::stopWatching() {
  if (!watch_.joinable()) return;
  // The stop request also wakes the thread's wait on cv_, so join is not held up until the pause's
  // end.
  watch_.request_stop();
  watch_.join();
}

void SettingsStore::load() {
  if (path_.empty()) return;
  auto unreadable = [&](std::string err) {
    logRecord(LogLevel::warn, "settings unreadable, using defaults", {{"err", err}, {"path", path_}});
  };
  // O_NONBLOCK keeps the open itself from hanging on a pipe without a writer, before fstat can
  // tell what was opened.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) unreadable(std::strerror(errno));
    return;  // missing: first start, nothing chosen yet
  }
  std::string text;
  struct stat st {};
  // A folder or a pipe in its place is no settings file (and a pipe could block).
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable("not a regular file");
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return unreadable(std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = parseSettings(text);
  if (!parsed) {
    logRecord(LogLevel::warn, "settings malformed, using defaults",
              {{"err", parsed.error().message}, {"path", path_}});
    return;
  }
  std::lock_guard lock(mu_);
  settings_ = std::move(*parsed);
}

Settings SettingsStore::current() const {
  std::lock_guard lock(mu_);
  return settings_;
}

bool SettingsStore::silences(const Agent& agent) const {
  const Time now = clock_();
  std::lock_guard lock(mu_);
  return settings_.paused(now) || settings_.muted(agent.repo);
}

// edit runs with mu_ held, so it must work on the Settings it is given and not call the store's
// own locking methods.
void SettingsStore::changed(const std::function<void(Settings&)>& edit) {
  Settings after;
  {
    std::lock_guard lock(mu_);
    edit(settings_);
    after = settings_;
    // Saved under the lock, so two changes at once reach the file in the order they
    // were made.
    if (auto saved = writeFileAtomically(path_, settingsJson(after)); !saved) {
      logRecord(LogLevel::warn, "settings not saved", {{"err", saved.error().message}});
    }
  }
  cv_.notify_all();
  // Called after mu_ is released, so the listener may query the store; it gets the copy taken
  // under the lock.
  if (listener_) listener_(after);
}

void SettingsStore::pause(PauseLength length) {
  const std::optional<Time> end = pauseEnd(length, clock_());
  changed([&](Settings& s) {
    // Both fields are set each time, so a new pause fully replaces the old one: choosing an hour
    // also clears an open-ended pause.
    s.pausedUntilResumed = length == PauseLength::untilResumed;
    s.pausedUntil = end;
  });
}

void SettingsStore::resume() {
  changed([](Settings& s) {
    s.pausedUntilResumed = false;
    s.pausedUntil.reset();
  });
}

void SettingsStore::mute(const std::string& repo, bool muted) {
  if (repo.empty()) return;
  changed([&](Settings& s) {
    auto& list = s.mutedRepos;
    // lower_bound finds the name or the place where it belongs, so inserting there keeps the list
    // sorted: "docs" enters ["api", "shop"] at index 1.
    auto at = std::lower_bound(list.begin(), list.end(), repo);
    const bool present = at != list.end() && *at == repo;
    if (muted && !present) list.insert(at, repo);
    if (!muted && present) list.erase(at);
  });
}

void SettingsStore::setListener(Listener listener) { listener_ = std::move(listener); }

void SettingsStore::watchPauseEnd() {
  watch_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      // A copy, so a change made during the wait shows up by comparison.
      const Settings before = settings_;
      const auto changedSince = [&] { return !(settings_ == before); };
      const Time now = clock_();
      if (before.pausedUntilResumed || !before.pausedUntil || !(now < *before.pausedUntil)) {
        cv_.wait(lock, stop, changedSince);  // no pause to end: wait for a change
        continue;
      }
      const Time end = *before.pausedUntil;
      // The wait runs on the system clock, so the time left by clock_ is added to it: at 07:30
      // with an end of 08:00, the deadline is 30 minutes ahead.
      const auto deadline = std::chrono::system_clock::now() + end.since(now);
      if (cv_.wait_until(lock, stop, deadline, changedSince) || stop.stop_requested()) continue;
      if (clock_() < end) continue;  // woke early
      // The listener may call methods that take mu_, so it runs unlocked. A change made meanwhile
      // is not lost, as the next round copies settings_ afresh.
      lock.unlock();
      if (listener_) listener_(before);
      lock.lock();
      // Now past the end, the next round waits for a change.
    }
  });
}

}  // namespace varko
