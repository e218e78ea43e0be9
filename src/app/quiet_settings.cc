#include "app/quiet_settings.h"

#include <string>

namespace varko::app {

bridge::QuietState QuietSettings::quietState() {
  const Settings s = store_->current();
  bridge::QuietState q;
  q.paused = s.paused(store_->now());
  if (q.paused && !s.pausedUntilResumed) q.until = s.pausedUntil;
  q.muted = s.mutedRepos;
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

}  // namespace varko::app
