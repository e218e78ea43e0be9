// The request head parser (parseHead) and the query reader (queryValue), fed whatever a
// local process may send before its request is judged.
//
// Input: the first byte picks the limits (even: the server's own; odd: small ones, so
// the boundaries are reached often). The rest is the bytes received so far; the byte
// after the first picks where they are cut in two, as the network may hand them over.
//
// Properties: a whole head is well formed (a token method, a target from "/" without
// spaces or control bytes, lower-case token names, trimmed values without control
// bytes), within the limits, and ends at its blank line; the bytes after it change
// nothing. A verdict on the first part of the bytes (anything but "incomplete") is the
// verdict on all of them, so the server may judge a request as it arrives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "web/http_head.h"

namespace {

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

void checkWhole(const varko::web::HeadParse& p, std::string_view bytes, const varko::web::HeadLimits& limits) {
  using varko::web::HeadState;
  FUZZ_CHECK(p.length <= bytes.size() && p.length <= limits.maxBytes);
  FUZZ_CHECK(bytes.substr(0, p.length).ends_with("\r\n\r\n"));
  const auto& h = p.head;
  FUZZ_CHECK(h.fields.size() <= limits.maxFields);
  FUZZ_CHECK(isToken(h.method));
  FUZZ_CHECK(h.target.starts_with('/'));
  for (char c : h.target) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
  const std::size_t q = h.target.find('?');
  FUZZ_CHECK(h.path == h.target.substr(0, q));
  FUZZ_CHECK(h.query == (q == std::string::npos ? "" : h.target.substr(q + 1)));
  FUZZ_CHECK(h.minorVersion == 0 || h.minorVersion == 1);
  for (const auto& [name, value] : h.fields) {
    FUZZ_CHECK(isToken(name));
    FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    FUZZ_CHECK(!value.starts_with(' ') && !value.starts_with('\t') && !value.ends_with(' ') && !value.ends_with('\t'));
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      FUZZ_CHECK((u >= 0x20 || c == '\t') && u != 0x7f);
    }
    FUZZ_CHECK(h.field(name) != nullptr && h.count(name) >= 1);
  }
  // Only the head's own bytes count.
  const auto alone = varko::web::parseHead(bytes.substr(0, p.length), limits);
  FUZZ_CHECK(alone.state == HeadState::complete && alone.length == p.length);
  FUZZ_CHECK(alone.head.target == h.target && alone.head.fields == h.fields);
  // Any query value decodes to no more bytes than it had.
  for (const auto& [name, value] : h.fields) {
    FUZZ_CHECK(varko::web::queryValue(h.query, name).size() <= h.query.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varko::web;
  if (size < 2) return 0;
  HeadLimits limits;
  if (data[0] % 2 == 1) {
    limits.maxBytes = 16 + (data[0] >> 1) * 2;
    limits.maxFields = (data[0] >> 1) % 8;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t cut = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);

  const HeadParse whole = parseHead(bytes, limits);
  if (whole.state == HeadState::complete) checkWhole(whole, bytes, limits);
  const HeadParse first = parseHead(bytes.substr(0, cut), limits);
  if (first.state != HeadState::incomplete) {
    FUZZ_CHECK(first.state == whole.state);
    if (first.state == HeadState::complete) FUZZ_CHECK(first.length == whole.length);
  }
  return 0;
}
