/*
 * Answers the page's quiet operations by changing the settings store or the autostart entry and
 * then reading both back, so a reply shows the state that resulted, not the value asked for.
 */
#include "app/quiet_settings.h"

#include <string>

#include "app/autostart.h"

namespace varko::app {

bridge::QuietState QuietSettings::quietState() {
  const Settings s = store_->current();
  bridge::QuietState q;
  q.paused = s.paused(store_->now());
  // A pause that lasts until resumed has no end to report, so `until` keeps its default.
  if (q.paused && !s.pausedUntilResumed) q.until = s.pausedUntil;
  q.muted = s.mutedRepos;
  q.startAtLogin = autostartOn(autostartFolder());
  return q;
}

Result<bridge::QuietState> QuietSettings::pauseFor(std::string_view length) {
  auto named = pauseLengthNamed(length);
  if (!named) return Error::other("no pause length named \"" + std::string(length) + "\"");
  store_->pause(*named);
  return quietState();
}

bridge::QuietState QuietSettings::resumeNow() {
  store_->resume();
  return quietState();
}

Result<bridge::QuietState> QuietSettings::setMuted(std::string_view repo, bool muted) {
  if (repo.empty()) return Error::other("no repository to mute");
  store_->mute(std::string(repo), muted);
  return quietState();
}

Result<bridge::QuietState> QuietSettings::setStartAtLogin(bool on) {
  Result<bool> now = [&] {
    std::lock_guard lock(switching_);
    return switchStartAtLogin(on);
  }();
  // Copied under the lock and called after it is released, so the listener may itself set another
  // listener without deadlock; `switching_` is free by then too.
  std::function<void()> listener;
  {
    std::lock_guard lock(listenerMu_);
    listener = listener_;
  }
  if (listener) listener();
  if (!now.ok()) return now.error();
  return quietState();
}

void QuietSettings::setStartAtLoginListener(std::function<void()> listener) {
  std::lock_guard lock(listenerMu_);
  listener_ = std::move(listener);
}

}  // namespace varko::app
