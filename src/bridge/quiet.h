// The page's view of the choices the desktop program keeps (the notifications' pause,
// muted repositories, start at login); the dispatcher offers them as "main.Notifier."
// operations:
//
//   Quiet()                 the state
//   Pause(length)           length "hour", "tomorrow" (08:00 local) or "resumed"
//   Resume()                ends a pause
//   Mute(repo, muted)       mutes or unmutes a repository
//   SetStartAtLogin(on)     starts the program at login, hidden, or no longer
//
// Each returns the state after the call. A host without notifications (varko-web)
// offers none of them, so the page's calls end in a ReferenceError there.
//
// Thread-safety: implementations must allow calls from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/timefmt.h"

namespace varko::bridge {

struct QuietState {
  bool paused = false;
  std::optional<Time> until;  // when the pause ends; nothing when not paused or until resumed
  std::vector<std::string> muted;
  std::optional<bool> startAtLogin;  // nothing where the host cannot start at login
};

// {"paused": bool, "until": RFC 3339 text or "", "muted": [repo, ...]}, and
// "startAtLogin": bool where the host offers it.
nlohmann::ordered_json toJson(const QuietState& state);

class Quiet {
 public:
  virtual ~Quiet() = default;
  virtual QuietState quietState() = 0;
  // An unknown length is an error whose text the page shows.
  virtual Result<QuietState> pauseFor(std::string_view length) = 0;
  virtual QuietState resumeNow() = 0;
  // An empty repository is an error.
  virtual Result<QuietState> setMuted(std::string_view repo, bool muted) = 0;
  // An error (an unwritable autostart folder, a host that cannot) has changed nothing.
  virtual Result<QuietState> setStartAtLogin(bool on) = 0;
};

}  // namespace varko::bridge
