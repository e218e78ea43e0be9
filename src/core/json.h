// The decoding rules shared by the service's replies and the local hook files.
//
//  - an object key matches a field name exactly first, else without regard to ASCII case;
//  - when several keys map to one field, the last one that is not null wins, lists
//    included (two lists under one repeated key are never joined);
//  - JSON null leaves a field as it was (a top-level null decodes to the empty record);
//  - a value of the wrong type fails the decode; unknown keys are ignored, whatever they
//    hold;
//  - tolerance, as the service's own decoders have it: invalid UTF-8 in a string and lone
//    UTF-16 surrogate escapes become U+FFFD; a number too large for 64 bits is read as
//    the nearest double, and one beyond the double range does not fit any field: under
//    an ignored key it is skipped, in a field it is that field's decode error.
//
// Parsing uses simdjson; text it refuses is repaired as above and parsed once more, so
// well-formed text pays nothing for the tolerance. This header is core's own (it exposes
// simdjson's types); other layers use core/json_value.h.
//
// One simdjson DOM parser per thread: an Element stays valid only until the same thread
// parses again. Everything here is otherwise stateless and thread-safe.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/timefmt.h"

namespace varko::json {

using Element = simdjson::dom::element;

// Parses a whole document with this thread's parser.
Result<Element> parse(std::string_view bytes);
// As parse() with the caller's parser, so that its buffers go when the caller's do.
Result<Element> parse(simdjson::dom::parser& parser, std::string_view bytes);
// As parse(parser, ...) for bytes followed by simdjson::SIMDJSON_PADDING readable bytes,
// parsed in place without a copy unless they need repair.
Result<Element> parsePadded(simdjson::dom::parser& parser, const char* data, std::size_t size);

// The text with the repairs above applied (invalid UTF-8 and lone surrogate escapes in
// strings, numbers simdjson cannot hold); nullopt when nothing needed repair. Not a
// validator: text that is not JSON stays text that is not JSON. Exposed for tests.
std::optional<std::string> repaired(std::string_view bytes);

// The index of the field `key` maps to, or -1. Exact match first, then case-insensitive.
int matchField(std::string_view key, std::span<const std::string_view> names);

// "string", "number", "object", ... as used in error messages.
std::string_view typeName(Element value);

Error typeError(std::string_view field, std::string_view want, Element got);

// Typed readers: a null value leaves `out` alone; a wrong type is an error naming `field`.
Status readString(Element value, std::string_view field, std::string& out);
// As readString, without a copy: the view points into the parsed document.
Status readStringView(Element value, std::string_view field, std::string_view& out);
Status readBool(Element value, std::string_view field, bool& out);
Status readInt64(Element value, std::string_view field, std::int64_t& out);
// Any number within the double range.
Status readDouble(Element value, std::string_view field, double& out);
Status readTime(Element value, std::string_view field, Time& out);

// Decodes an object field by field: set(index, value) is called once for each field that
// some key maps to, in field order, with the last non-null value among those keys.
// A null `value` decodes to nothing.
template <std::size_t N, class Setter>
Status decodeObject(Element value, std::string_view what, const std::array<std::string_view, N>& names,
                    Setter&& set) {
  static_assert(N > 0 && N <= 32, "one bit per field");
  if (value.is_null()) return okStatus();
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return typeError(what, "object", value);
  std::array<Element, N> last;
  std::uint32_t seen = 0;
  for (auto field : object) {
    const int index = matchField(field.key, names);
    if (index < 0 || field.value.is_null()) continue;
    last[static_cast<std::size_t>(index)] = field.value;
    seen |= std::uint32_t{1} << index;
  }
  for (std::size_t i = 0; seen != 0; ++i, seen >>= 1) {
    if ((seen & 1) == 0) continue;
    Status s = set(static_cast<int>(i), last[i]);
    if (!s.ok()) return s;
  }
  return okStatus();
}

// Decodes an array element by element with each(value). A null `value` decodes to nothing.
template <class Each>
Status decodeArray(Element value, std::string_view what, Each&& each) {
  if (value.is_null()) return okStatus();
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) return typeError(what, "array", value);
  for (Element item : array) {
    Status s = each(item);
    if (!s.ok()) return s;
  }
  return okStatus();
}

}  // namespace varko::json
