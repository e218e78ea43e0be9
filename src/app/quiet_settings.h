// The choices the page may change in the desktop program: core's SettingsStore (pause,
// muted repositories) and the autostart entry, behind the bridge's Quiet interface
// ("main.Notifier." operations).
//
// Thread-safety: any thread; the listener is called on the thread that made the change.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "bridge/quiet.h"
#include "core/settings.h"

namespace varko::app {

class QuietSettings final : public bridge::Quiet {
 public:
  explicit QuietSettings(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}

  bridge::QuietState quietState() override;
  Result<bridge::QuietState> pauseFor(std::string_view length) override;
  bridge::QuietState resumeNow() override;
  Result<bridge::QuietState> setMuted(std::string_view repo, bool muted) override;
  // From the page or the status-bar menu; the listener hears of every attempt, since a
  // failed one may still have been changed by hand meanwhile.
  Result<bridge::QuietState> setStartAtLogin(bool on) override;

  // The store's own listener covers the pause and the mutes; this one covers start at login.
  void setStartAtLoginListener(std::function<void()> listener);

 private:
  std::shared_ptr<SettingsStore> store_;
  std::mutex switching_;  // one change of the autostart entry at a time
  std::mutex listenerMu_;
  std::function<void()> listener_;  // guarded by listenerMu_
};

}  // namespace varko::app
