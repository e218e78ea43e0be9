// Helpers for tests of notification pauses: a local time zone held for one test, and
// settings paused until a time or until resumed.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/timefmt.h"

namespace varko::testing {

// Sets the local time zone for one test.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

inline constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

inline Time at(const char* text) { return Time::parse(text).value(); }

inline Settings pausedUntil(const char* end, std::vector<std::string> muted = {}) {
  Settings s;
  s.pausedUntil = at(end);
  s.mutedRepos = std::move(muted);
  return s;
}

inline Settings pausedUntilResumed() {
  Settings s;
  s.pausedUntilResumed = true;
  return s;
}

}  // namespace varko::testing
