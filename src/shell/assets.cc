/*
 * Turns an address path into a table key in two passes: the first decodes escapes and refuses bad
 * characters, the second checks the decoded key segment by segment, so the checks see exactly the
 * text the lookup gets.
 */
#include "shell/assets.h"


namespace varko::shell {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> assetKeyForPath(std::string_view path) {
  if (path.empty() || path == "/") return std::string("/index.html");
  if (path.front() != '/' || path.back() == '/') return std::nullopt;

  std::string key;
  key.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both hex digits must be present: in "/a%4" the '%' is at 2 and 2 + 2 reaches the size 4,
      // so the path is refused.
      if (i + 2 >= path.size()) return std::nullopt;
      int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char decoded = static_cast<char>(hi * 16 + lo);
      // An escaped dot, slash or backslash only ever serves to dodge the segment checks.
      if (decoded == '.' || decoded == '/' || decoded == '\\' || decoded == '\0') return std::nullopt;
      // The decoded character goes on to the checks below, so "%0A" is refused as a control
      // character.
      c = decoded;
      i += 2;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    key += c;
  }

  // Every segment between slashes must be a plain name.
  size_t start = 1;
  // For "/a//b" the segments are "a" and then an empty one, which refuses it. The last segment
  // ends at key.size(), which puts start one past it and ends the loop.
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    std::string_view segment(key.data() + start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return key;
}

}  // namespace varko::shell
