// RFC 3339 times (Time::parse and Time::format).
//
// Properties:
//  - text that parses formats to text that parses back to the same instant and offset,
//    and formats the same again (parse -> format -> parse agrees);
//  - accepted text has the fixed shape: digits and the separators at their places;
//  - any instant of years 1 to 9999 with a whole-minute offset below a day, built from
//    the input's bytes, formats to text that parses back to it;
//  - saturating arithmetic on parsed times stays free of overflow (the sanitizer watches).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "core/timefmt.h"

namespace {

bool acceptedShape(std::string_view s) {
  if (s.size() < 20) return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
         (s.back() == 'Z' || (s.size() >= 25 && s[s.size() - 3] == ':'));
}

template <class T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T v{};
  const std::size_t n = std::min(size, sizeof v);
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

// 0001-01-01T00:00:00 and 9999-12-31T23:59:59 as seconds since the epoch.
constexpr std::int64_t kFirst = varko::Time::kZeroUnixSeconds;
constexpr std::int64_t kLast = 253402300799;
constexpr std::int32_t kMaxOffset = 23 * 3600 + 59 * 60;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using varko::Time;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto t = Time::parse(text)) {
    FUZZ_CHECK(acceptedShape(text));
    const std::string formatted = t->format();
    auto again = Time::parse(formatted);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *t);
    FUZZ_CHECK(again->offsetSeconds() == t->offsetSeconds());
    FUZZ_CHECK(again->format() == formatted);

    // The report's window arithmetic on a time from outside.
    const std::int64_t shift = size >= 8 ? static_cast<std::int64_t>(
                                               std::uint64_t(data[0]) << 56 | std::uint64_t(data[size - 1]) << 48 |
                                               std::uint64_t(data[size / 2]) << 8 | data[1])
                                         : 0;
    const Time moved = t->plus(varko::Duration(shift));
    (void)moved.format();
    (void)moved.since(*t);
    (void)t->since(Time());
  }

  // An instant made from the bytes, inside the range every time of the program uses.
  const std::uint8_t* p = data;
  std::size_t left = size;
  const auto rawSeconds = take<std::uint64_t>(p, left);
  const auto rawNanos = take<std::uint32_t>(p, left);
  const auto rawOffset = take<std::uint16_t>(p, left);
  const std::int32_t offset = static_cast<std::int32_t>(rawOffset % (2 * (kMaxOffset / 60) + 1)) * 60 - kMaxOffset;
  // The local reading (seconds + offset) must stay within years 1 to 9999.
  const std::int64_t first = kFirst - offset;
  const std::int64_t last = kLast - offset;
  const std::int64_t seconds = first + static_cast<std::int64_t>(rawSeconds % static_cast<std::uint64_t>(last - first + 1));
  const Time t = Time::fromUnix(seconds, static_cast<std::int32_t>(rawNanos % 1'000'000'000), offset);
  const std::string formatted = t.format();
  auto back = Time::parse(formatted);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == t);
  FUZZ_CHECK(back->offsetSeconds() == offset);
  return 0;
}
