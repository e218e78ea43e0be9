// The user's notification choices, kept across restarts: a pause (until an instant, or
// until resumed) and the muted repositories. They live in one small JSON file,
// $XDG_CONFIG_HOME/varko/settings.json (default ~/.config/varko/settings.json):
//
//   {"pausedUntil": "2026-12-16T08:00:00+01:00", "mutedRepos": ["shop"]}
//   {"pausedUntil": "resumed"}      paused until the user resumes
//
// A missing file means defaults. An unreadable or malformed one means defaults and one
// warning; it is left as it is until the user changes a setting, which writes the whole
// file anew (a temporary file in the same folder, then a rename, so a reader never sees
// half a file).
//
// Thread-safety: Settings and the free functions are plain values and pure functions.
// A SettingsStore may be used from any thread; its listener runs on the thread that made
// the change (or on the pause watch's thread when a pause ends).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/snapshot.h"
#include "core/timefmt.h"

namespace varko {

// The lengths a pause can be chosen with.
enum class PauseLength { hour, tomorrow, untilResumed };

// "hour", "tomorrow", "resumed" (the page's and the file's words).
std::optional<PauseLength> pauseLengthNamed(std::string_view name);

struct Settings {
  bool pausedUntilResumed = false;
  std::optional<Time> pausedUntil;      // paused while now is before it
  std::vector<std::string> mutedRepos;  // sorted, no duplicates

  bool paused(const Time& now) const;
  bool muted(std::string_view repo) const;
  bool operator==(const Settings&) const = default;
};

// When a pause of this length chosen at `now` ends: an hour later, or 08:00 local time
// on the next calendar day. Nothing for untilResumed.
std::optional<Time> pauseEnd(PauseLength length, const Time& now);

// The file's text for `s`, and back. Decoding fails on anything but an object whose
// known keys have the right types; unknown keys are ignored.
std::string settingsJson(const Settings& s);
Result<Settings> parseSettings(std::string_view text);

// $XDG_CONFIG_HOME/varko/settings.json, else $HOME/.config/varko/settings.json; empty
// when neither variable is set.
std::string settingsPath();

// Writes `text` to `path` atomically, creating the folder (mode 0700) when missing.
Status writeFileAtomically(const std::string& path, std::string_view text);

class SettingsStore final {
 public:
  using Listener = std::function<void(const Settings&)>;

  explicit SettingsStore(std::string path, Clock clock = Time::now);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads the file (see above). Call once, before the store is shared.
  void load();

  Settings current() const;
  Time now() const { return clock_(); }
  // True when a waiting-agent notification for this agent is to be left out.
  bool silences(const Agent& agent) const;

  // Each change is kept in memory, saved (a failed save is one warning "settings not
  // saved") and then reported to the listener.
  void pause(PauseLength length);
  void resume();
  void mute(const std::string& repo, bool muted);

  // Runs after every change, and when a pause ends by itself. Set before use.
  void setListener(Listener listener);

  // Starts a thread that calls the listener when the current pause ends (real time).
  // stopWatching (or the store's end) stops it.
  void watchPauseEnd();
  void stopWatching();

 private:
  void changed(const std::function<void(Settings&)>& edit);

  const std::string path_;
  const Clock clock_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  Settings settings_;  // guarded by mu_
  Listener listener_;  // set before use
  std::jthread watch_;
};

}  // namespace varko
