// The notification choices as the page sees them: core's SettingsStore behind the
// bridge's Quiet interface ("main.Notifier." operations).
//
// Thread-safety: as the store's, any thread.
#pragma once

#include <memory>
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

 private:
  std::shared_ptr<SettingsStore> store_;
};

}  // namespace varko::app
