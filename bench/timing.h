// The two sums every timing benchmark makes: a duration in milliseconds, and a
// percentile of the samples taken (nearest rank; p = 0.5 for the median).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace varko::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

}  // namespace varko::bench
