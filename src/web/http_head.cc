/*
 * Turns the raw bytes at the start of an HTTP request into a RequestHead, or reports that more
 * bytes are needed or that the request must be refused. parseHead applies the limits first, then
 * hands the first line to parseRequestLine and splits the remaining lines into names and values
 * itself. Nothing is kept between calls, so a caller that gathers bytes passes the whole buffer
 * again after each read. Path and query stay undecoded in the result; queryValue decodes one
 * parameter when asked.
 */
#include "web/http_head.h"

#include <algorithm>
#include <cctype>

#include "core/escape.h"

namespace varko::web {

namespace {

bool isTokenChar(char c) {
  // Without the cast, a byte from 0x80 up could be a negative char, for which std::isalnum is
  // undefined.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A '%' without two hex digits after it is kept as it stands: "%2B" gives 2 * 16 + 11 = 43, a '+',
// while "%2" and "%zz" come out unchanged.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool parseRequestLine(std::string_view line, RequestHead& head) {
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method) || !target.starts_with('/')) return false;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  if (version == "HTTP/1.1") {
    head.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    head.minorVersion = 0;
  } else {
    return false;
  }
  head.method.assign(method);
  head.target.assign(target);
  const std::size_t q = target.find('?');
  head.path.assign(target.substr(0, q));
  if (q != std::string_view::npos) head.query.assign(target.substr(q + 1));
  return true;
}

}  // namespace

const std::string* RequestHead::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::size_t RequestHead::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; }));
}

HeadParse parseHead(std::string_view bytes, const HeadLimits& limits) {
  HeadParse out;
  // Empty lines before the request line are tolerated, as HTTP asks of servers.
  std::size_t start = 0;
  while (bytes.substr(start).starts_with("\r\n")) start += 2;
  // Searching from start keeps the skipped empty lines from being taken for the end of the head.
  const std::size_t end = bytes.find("\r\n\r\n", start);
  const std::string_view seen = end == std::string_view::npos ? bytes : bytes.substr(0, end + 4);
  // Judge what has arrived: too many bytes or too many lines end it at once.
  if (seen.size() > limits.maxBytes) {
    out.state = HeadState::tooLarge;
    return out;
  }
  // With maxFields at 64, a finished head may hold 66 line feeds (request line, 64 fields, blank
  // line), an unfinished one only 65.
  const std::size_t lines = static_cast<std::size_t>(std::count(seen.begin() + static_cast<std::ptrdiff_t>(start), seen.end(), '\n'));
  // The request line and the blank line are not fields.
  if (lines > limits.maxFields + (end == std::string_view::npos ? 1 : 2)) {
    out.state = HeadState::tooLarge;
    return out;
  }
  if (end == std::string_view::npos) return out;

  std::string_view rest = bytes.substr(start, end + 2 - start);  // every line with its CRLF
  // Needs a CRLF in rest, or eol + 2 would wrap round to 1. Cutting off just the blank line
  // guarantees one while rest is not empty.
  auto nextLine = [&]() {
    const std::size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    return line;
  };
  if (!parseRequestLine(nextLine(), out.head)) {
    out.state = HeadState::bad;
    return out;
  }
  while (!rest.empty()) {
    const std::string_view line = nextLine();
    const std::size_t colon = line.find(':');
    // A line folded onto the one before (leading space) is obsolete and refused.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      out.state = HeadState::bad;
      return out;
    }
    const std::string_view value = trim(line.substr(colon + 1));
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) {
        out.state = HeadState::bad;
        return out;
      }
    }
    // Lower-casing here is what lets field() and count() compare names exactly. Repeated fields
    // stay separate entries, in order of arrival.
    out.head.fields.emplace_back(lower(line.substr(0, colon)), std::string(value));
  }
  out.state = HeadState::complete;
  // Counted from the first byte passed in, skipped empty lines included, so a body starts at this
  // offset.
  out.length = end + 4;
  return out;
}

std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
    // Without this stop, amp + 1 would wrap to 0 and the loop would never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

}  // namespace varko::web
