// Time: an instant with the zone offset it was read or taken with.
//
// Times cross every boundary (the service, the hook files, the page) as RFC 3339 text
// with their offset. The zero value is the instant at the start of year 1 UTC, which
// the page treats as "no time". Durations are signed 64-bit nanoseconds.
// Plain value type; safe to copy between threads.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varko {

using Duration = std::chrono::nanoseconds;

class Time {
 public:
  // Seconds from 1970-01-01T00:00:00Z to 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  Time() = default;  // the zero time
  static Time fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds = 0);

  // The system clock, carrying the local zone's offset at that instant.
  static Time now();

  // Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)". Returns nullopt on
  // anything else, including out-of-range fields. A fraction of any length is valid;
  // digits beyond the ninth are dropped.
  static std::optional<Time> parse(std::string_view text);

  // RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, "Z" for a zero offset.
  std::string format() const;

  bool isZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }
  std::int64_t unixSeconds() const { return seconds_; }
  std::int32_t nanos() const { return nanos_; }
  std::int32_t offsetSeconds() const { return offset_; }

  // The same instant shown with another offset.
  Time withOffset(std::int32_t offsetSeconds) const;
  // The same instant with the local zone's offset at that instant.
  Time local() const;

  // Saturates at the representable range instead of overflowing.
  Time plus(Duration d) const;
  // this - other, saturated to the range of Duration.
  Duration since(const Time& other) const;

  // Instants compare regardless of the offsets they carry.
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }

 private:
  std::int64_t seconds_ = kZeroUnixSeconds;  // since the Unix epoch, UTC
  std::int32_t nanos_ = 0;                   // [0, 1e9)
  std::int32_t offset_ = 0;                  // seconds east of UTC, for display only
};

// Where core code reads "now"; tests inject a fixed or stepping clock.
using Clock = std::function<Time()>;

}  // namespace varko
