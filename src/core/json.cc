#include "core/json.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/escape.h"

namespace varko::json {
namespace {

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- Repair of text simdjson refuses ----

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";   // U+FFFD in UTF-8
constexpr std::string_view kReplacementEscape = "\\ufffd";  // the same as an escape
// Stands for a number beyond the double range: the largest double, which readDouble
// refuses, so such a number fails every field and is skipped under ignored keys.
constexpr std::string_view kTooLarge = "1.7976931348623157e308";

// The length of the well-formed UTF-8 sequence at s[i] (i < s.size(), s[i] >= 0x80), or
// 0 when ill-formed; then `subpart` is the length of its maximal ill-formed subpart, which
// becomes one U+FFFD (the Unicode standard's recommended practice).
std::size_t utf8Sequence(std::string_view s, std::size_t i, std::size_t& subpart) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range (Table 3-7)
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    subpart = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool fits = i + k < s.size() && byte(i + k) >= (k == 1 ? lo : 0x80) && byte(i + k) <= (k == 1 ? hi : 0xBF);
    if (!fits) {
      subpart = k;
      return 0;
    }
  }
  return length;
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
int escapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the JSON number starting at s[i], or i when the text there is no number by
// JSON's grammar. `integer` tells whether it has neither fraction nor exponent.
std::size_t numberEnd(std::string_view s, std::size_t i, bool& integer) {
  std::size_t p = i;
  if (p < s.size() && s[p] == '-') ++p;
  if (p >= s.size() || !isDigit(s[p])) return i;
  if (s[p] == '0') {
    ++p;
  } else {
    while (p < s.size() && isDigit(s[p])) ++p;
  }
  integer = true;
  if (p < s.size() && s[p] == '.') {
    integer = false;
    if (++p >= s.size() || !isDigit(s[p])) return i;
    while (p < s.size() && isDigit(s[p])) ++p;
  }
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    integer = false;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (p >= s.size() || !isDigit(s[p])) return i;
    while (p < s.size() && isDigit(s[p])) ++p;
  }
  return p;
}

// Whether an integer's digits (no sign, no leading zeros) fit in 64 bits: up to
// 18446744073709551615, or 9223372036854775808 when negative.
bool integerFits(std::string_view digits, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Appends the repaired form of the number token `number` and tells whether it differs.
bool repairNumber(std::string_view number, bool integer, std::string& out) {
  const bool negative = number.front() == '-';
  if (integer && integerFits(number.substr(negative ? 1 : 0), negative)) {
    out += number;
    return false;
  }
  const std::string text(number);
  const double d = std::strtod(text.c_str(), nullptr);
  if (std::isinf(d)) {
    if (negative) out += '-';
    out += kTooLarge;
    return true;
  }
  if (integer) {  // too large for 64 bits: the nearest double
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%.17g", d);
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  out += number;  // within the double range: simdjson reads it as it is
  return false;
}

}  // namespace

std::optional<std::string> repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  bool changed = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '-' || isDigit(c)) {
      bool integer = false;
      const std::size_t end = numberEnd(s, i, integer);
      if (end == i) {
        // Not a number by JSON's grammar: left for the parser to refuse, taken whole so
        // that a long run of digits is not scanned again from each of its characters.
        const std::size_t stop = std::min(s.find_first_not_of("0123456789+-.eE", i), s.size());
        out += s.substr(i, stop - i);
        i = stop;
        continue;
      }
      changed |= repairNumber(s.substr(i, end - i), integer, out);
      i = end;
      continue;
    }
    out += c;
    ++i;
    if (c != '"') continue;
    // Inside a string, up to its closing quote.
    while (i < s.size() && s[i] != '"') {
      const auto b = static_cast<unsigned char>(s[i]);
      if (s[i] == '\\') {
        const int unit = escapedUnit(s, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int next = escapedUnit(s, i + 6);
          if (next >= 0xDC00 && next <= 0xDFFF) {
            out += s.substr(i, 12);
            i += 12;
          } else {
            out += kReplacementEscape;
            changed = true;
            i += 6;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          out += kReplacementEscape;
          changed = true;
          i += 6;
        } else {
          // Any other escape: its two first characters, so an escaped quote stays inside.
          const std::size_t n = std::min<std::size_t>(2, s.size() - i);
          out += s.substr(i, n);
          i += n;
        }
      } else if (b < 0x80) {
        out += s[i];
        ++i;
      } else {
        std::size_t subpart = 0;
        if (const std::size_t n = utf8Sequence(s, i, subpart); n != 0) {
          out += s.substr(i, n);
          i += n;
        } else {
          out += kReplacement;
          changed = true;
          i += subpart;
        }
      }
    }
    if (i < s.size()) {  // the closing quote
      out += '"';
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

namespace {

Error parseError(simdjson::error_code error) {
  if (error == simdjson::EMPTY) return Error::decode("unexpected end of JSON input");
  return Error::decode(std::string("invalid JSON: ") + simdjson::error_message(error));
}

// Errors no repair can help.
bool repairable(simdjson::error_code error) {
  return error != simdjson::EMPTY && error != simdjson::CAPACITY && error != simdjson::MEMALLOC;
}

Result<Element> parseWith(simdjson::dom::parser& parser, const char* data, std::size_t size, bool padded) {
  // Checked before simdjson sees it: an empty view may carry a null pointer, which its copy
  // into the padded buffer must not be given.
  if (size == 0) return Error::decode("unexpected end of JSON input");
  Element root;
  auto error = parser.parse(reinterpret_cast<const std::uint8_t*>(data), size, !padded).get(root);
  if (error == simdjson::SUCCESS) return root;
  if (!repairable(error)) return parseError(error);
  // The slow path, only for text the fast one refused.
  auto fixed = repaired(std::string_view(data, size));
  if (!fixed) return parseError(error);
  error = parser.parse(*fixed).get(root);
  if (error != simdjson::SUCCESS) return parseError(error);
  return root;
}

}  // namespace

Result<Element> parse(std::string_view bytes) {
  thread_local simdjson::dom::parser parser;
  return parseWith(parser, bytes.data(), bytes.size(), false);
}

Result<Element> parse(simdjson::dom::parser& parser, std::string_view bytes) {
  return parseWith(parser, bytes.data(), bytes.size(), false);
}

Result<Element> parsePadded(simdjson::dom::parser& parser, const char* data, std::size_t size) {
  return parseWith(parser, data, size, true);
}

int matchField(std::string_view key, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (equalFoldAscii(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

std::string_view typeName(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return "number";
    case simdjson::dom::element_type::STRING: return "string";
    case simdjson::dom::element_type::BOOL: return "bool";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "value";
}

Error typeError(std::string_view field, std::string_view want, Element got) {
  std::string m = "cannot decode ";
  m += typeName(got);
  m += " into ";
  m += field;
  m += " (";
  m += want;
  m += ')';
  return Error::decode(std::move(m));
}

Status readString(Element value, std::string_view field, std::string& out) {
  if (value.is_null()) return okStatus();
  std::string_view s;
  if (value.get(s) != simdjson::SUCCESS) return typeError(field, "string", value);
  out.assign(s);
  return okStatus();
}

Status readStringView(Element value, std::string_view field, std::string_view& out) {
  if (value.is_null()) return okStatus();
  if (value.get(out) != simdjson::SUCCESS) return typeError(field, "string", value);
  return okStatus();
}

Status readBool(Element value, std::string_view field, bool& out) {
  if (value.is_null()) return okStatus();
  bool b;
  if (value.get(b) != simdjson::SUCCESS) return typeError(field, "bool", value);
  out = b;
  return okStatus();
}

Status readInt64(Element value, std::string_view field, std::int64_t& out) {
  if (value.is_null()) return okStatus();
  std::int64_t i;
  if (value.get(i) != simdjson::SUCCESS) return typeError(field, "integer", value);
  out = i;
  return okStatus();
}

Status readDouble(Element value, std::string_view field, double& out) {
  if (value.is_null()) return okStatus();
  double d;
  if (value.get(d) != simdjson::SUCCESS) return typeError(field, "number", value);
  // The stand-in for a number beyond the double range (see repaired()) fits no field.
  if (!(std::fabs(d) < DBL_MAX)) return typeError(field, "number within the double range", value);
  out = d;
  return okStatus();
}

Status readTime(Element value, std::string_view field, Time& out) {
  if (value.is_null()) return okStatus();
  std::string_view s;
  if (value.get(s) != simdjson::SUCCESS) return typeError(field, "RFC 3339 time", value);
  auto t = Time::parse(s);
  if (!t) {
    std::string m = "cannot parse ";
    m += field;
    m += ": not an RFC 3339 time";
    return Error::decode(std::move(m));
  }
  out = *t;
  return okStatus();
}

}  // namespace varko::json
