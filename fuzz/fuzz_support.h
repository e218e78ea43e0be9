// Helpers shared by the fuzz targets: a failing check that libFuzzer reports as a crash,
// a UTF-8 validator, and the expansion that lets a short input stand for a long line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace varko::fuzz {

// A broken property: print it and abort, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                     \
  do {                                                       \
    if (!(cond)) ::varko::fuzz::fail(__FILE__, __LINE__, #cond); \
  } while (0)

// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
inline bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // the sequence is cut short
    for (std::size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The byte 0xFE followed by a byte b and a count n stands for (n + 1) * unit copies of b,
// so a few input bytes can make a line longer than a reader's limit. Everything else is
// copied as it is. Appends to `out`, which stops growing at `cap` bytes. (Callers keep
// `out` from one input to the next: under ASan every fresh allocation above 128 KiB is
// fresh pages, which would cost more than the code under test.)
inline void expandInto(std::string& out, std::string_view in, std::size_t unit, std::size_t cap) {
  for (std::size_t i = 0; i < in.size() && out.size() < cap; ++i) {
    if (static_cast<unsigned char>(in[i]) == 0xFE && i + 2 < in.size()) {
      const char fill = in[i + 1];
      const std::size_t count = (static_cast<unsigned char>(in[i + 2]) + std::size_t{1}) * unit;
      out.append(std::min(count, cap - out.size()), fill);
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
}

// A line as a line reader sees it: its bytes before the line feed, and whether a line
// feed ended it.
struct RawLine {
  std::string_view text;
  bool terminated;
};

// Splits at every line feed; a last line without one is kept when it is not empty.
template <class Each>
void forEachRawLine(std::string_view s, Each&& each) {
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      each(RawLine{s, false});
      return;
    }
    each(RawLine{s.substr(0, nl), true});
    s.remove_prefix(nl + 1);
  }
}

// A line's text with the carriage return before its line feed dropped.
inline std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace varko::fuzz
