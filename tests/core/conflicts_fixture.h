// Helpers shared by the conflicts suites: times and events written short.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/conflicts.h"

namespace varko::testing {

inline Time T(std::string_view text) {
  auto t = Time::parse(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Time());
}

inline Event E(std::string_view t, std::string session, std::string holder, std::string resource,
        std::string outcome = "deny") {
  Event e;
  e.t = T(t);
  e.tool = "Edit";
  e.session = std::move(session);
  e.holder = std::move(holder);
  e.resource = std::move(resource);
  e.outcome = std::move(outcome);
  return e;
}

// The report's `now` in the builder's and the JSON's cases.
inline const Time kNow = T("2026-03-01T12:00:00+01:00");

}  // namespace varko::testing
