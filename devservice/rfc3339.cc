/*
 * Converts between nanosecond UTC time points and text by calendar arithmetic. Parsing checks the
 * fixed-width fields, then walks an index over the optional fraction and the zone, and that index
 * must end exactly at the end of the text. The offset is folded into UTC and not kept:
 * 09:30:00+02:00 is written back as 07:30:00Z.
 */
#include "rfc3339.h"

#include <cstdio>

namespace varko::dev {
namespace {

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string formatTime(SysTime t) {
  using namespace std::chrono;
  // floor rather than truncation keeps the time of day non-negative before 1970: one nanosecond
  // before the epoch is 23:59:59.999999999 on 1969-12-31.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()));
  std::string out(buf, size_t(n));
  long long frac = hms.subseconds().count();
  if (frac != 0) {
    char f[16];
    // The zero padding keeps the fraction's place value: 50 ms gives 050000000, trimmed to 05.
    std::snprintf(f, sizeof f, "%09lld", frac);
    std::string fs(f);
    while (!fs.empty() && fs.back() == '0') fs.pop_back();
    out += '.';
    out += fs;
  }
  out += 'Z';
  return out;
}

std::optional<SysTime> parseTime(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se))
    return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // Second 60 is let through for leap seconds and carries over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t i = 19;
  long long frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // The weight of the first digit in nanoseconds: .25 gives 200000000 + 50000000. After nine
    // digits it reaches 0, so further digits are read but add nothing.
    long long scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offsetMinutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offsetMinutes = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Nanosecond time points reach only the years 1678 to 2261; a query such as "since the
  // year 1" must clamp, not overflow.
  const sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - minutes{offsetMinutes};
  // Compared in whole seconds, before the conversion to nanoseconds could overflow; the one-second
  // margin leaves room for the fraction.
  const sys_seconds lowest = ceil<seconds>(SysTime::min()) + seconds{1};
  const sys_seconds highest = floor<seconds>(SysTime::max()) - seconds{1};
  if (whole < lowest) return SysTime::min();
  if (whole > highest) return SysTime::max();
  return SysTime{whole} + nanoseconds{frac};
}

}  // namespace varko::dev
