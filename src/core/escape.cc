/*
 * Escapes text byte by byte for addresses and decodes single hex digits; both escapers share one
 * unreserved set and one "%XX" writer.
 */
#include "core/escape.h"

namespace varko {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High four bits first: '/' is 0x2F, so kHex[2] and kHex[15] give "%2F".
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string queryEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Unsigned, so bytes from 0x80 up index kHex within range: 0xC3 becomes "%C3".
  for (unsigned char c : value) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string pathEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // A plus stays here but becomes "%2B" in queryEscape, where "+" stands for a space.
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      percent(out, c);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace varko
