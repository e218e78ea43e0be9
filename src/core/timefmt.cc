/*
 * Converts between RFC 3339 text, calendar dates and Unix seconds, and does arithmetic on
 * instants. parse() checks the text, turns the date into days since 1970 and subtracts the offset,
 * leaving UTC seconds; format() adds the offset back and runs the day conversion in reverse.
 * fromUnix() and plus() keep nanos_ in [0, 1e9), which comparing by seconds and then nanos depends
 * on.
 */
#include "core/timefmt.h"

#include <ctime>
#include <limits>

namespace varko {
namespace {

// Howard Hinnant's days_from_civil / civil_from_days (proleptic Gregorian, UTC).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // comes last. For example, 2024-03-01 has era 5, yoe 24, doy 0 and doe 8766, which gives 730485
  // + 8766 - 719468 = 19783.
  y -= m <= 2;
  // Integer division truncates towards zero, so a negative year is shifted first to round down: -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so dividing by 365 cannot run past the era: its last
  // day, 146096, gives 145999 / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February move back to the calendar year that follows the March-based one.
  return {y + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at s[pos...]; false when any is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // Written only on success, so a failed read leaves out as it was.
  out = v;
  return true;
}

// Takes the offset in force at that instant, summer time included, or 0 when the conversion fails.
std::int32_t localOffsetAt(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

Time Time::fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  Time t;
  t.seconds_ = seconds + nanos / kNanosPerSecond;
  t.nanos_ = static_cast<std::int32_t>(nanos % kNanosPerSecond);
  // The remainder keeps the sign of nanos, so a negative one borrows a second: 0 s and -1 ns
  // become -1 s and 999999999 ns.
  if (t.nanos_ < 0) {
    t.nanos_ += kNanosPerSecond;
    t.seconds_ -= 1;
  }
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::int64_t secs = ns / kNanosPerSecond;
  return fromUnix(secs, static_cast<std::int32_t>(ns % kNanosPerSecond), localOffsetAt(secs));
}

std::optional<Time> Time::parse(std::string_view s) {
  // 2006-01-02T15:04:05Z is the shortest form (20 characters).
  int year, month, day, hour, minute, second;
  // The size test comes first because the checks after it, and the read of s[19] below, index
  // without a bounds check.
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked before daysInMonth() uses it as a table index. A leap second written as
  // 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > static_cast<int>(daysInMonth(year, month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Stopping at nine digits keeps a fraction of any length from overflowing nanos, while n
      // counts on.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    // Digits beyond nanoseconds are valid and dropped, not rounded.
    if (n == 0) return std::nullopt;
    if (n > 9) n = 9;
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 and becomes 500000000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int32_t offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text after the zone makes the whole input invalid.
  if (pos != s.size()) return std::nullopt;

  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  // 12:00 at +02:00 has offset 7200 and is stored as 10:00 UTC.
  return fromUnix(local - offset, static_cast<std::int32_t>(nanos), offset);
}

std::string Time::format() const {
  const std::int64_t local = seconds_ + offset_;
  std::int64_t days = local / 86400;
  std::int64_t rem = local % 86400;
  // Before 1970 the remainder can be negative: -1 becomes second 86399 of the day before.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const Civil c = civilFromDays(days);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(c.year), c.month, c.day,
                        static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                        static_cast<long long>(rem % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos_ != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", nanos_);
    // ".500000000" is trimmed to ".5". As nanos_ is not zero here, the trimming stops at a digit
    // and never reaches the dot.
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out += f;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    const int a = offset_ < 0 ? -offset_ : offset_;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_ < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out += buf;
  }
  return out;
}

Time Time::withOffset(std::int32_t offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::local() const { return withOffset(localOffsetAt(seconds_)); }

Time Time::plus(Duration d) const {
  const std::int64_t ns = d.count();
  std::int64_t secs = ns / kNanosPerSecond;
  std::int64_t sub = ns % kNanosPerSecond + nanos_;
  // The sum lies above -1e9 and below 2e9, so a single borrow or carry brings it back into range.
  if (sub < 0) {
    sub += kNanosPerSecond;
    secs -= 1;
  } else if (sub >= kNanosPerSecond) {
    sub -= kNanosPerSecond;
    secs += 1;
  }
  Time t = *this;
  std::int64_t total;
  // On overflow the sign of secs tells which end was passed. Clamping to half the 64-bit range
  // leaves room for the offset that format() adds.
  if (__builtin_add_overflow(seconds_, secs, &total)) {
    total = secs < 0 ? std::numeric_limits<std::int64_t>::min() / 2 : std::numeric_limits<std::int64_t>::max() / 2;
  }
  t.seconds_ = total;
  t.nanos_ = static_cast<std::int32_t>(sub);
  return t;
}

Duration Time::since(const Time& other) const {
  using Lim = std::numeric_limits<std::int64_t>;
  // Seconds apart can exceed what fits in nanoseconds (year 1 to now does).
  const __int128 ns = (static_cast<__int128>(seconds_) - other.seconds_) * kNanosPerSecond +
                      (nanos_ - other.nanos_);
  // A Duration holds about 292 years either way; a larger gap is clamped before the narrowing
  // cast.
  if (ns > Lim::max()) return Duration(Lim::max());
  if (ns < Lim::min()) return Duration(Lim::min());
  return Duration(static_cast<std::int64_t>(ns));
}

}  // namespace varko
