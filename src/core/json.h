// The decoding rules shared by the service's replies and the local hook files.
//
//  - an object key matches a field name exactly first, else without regard to ASCII case;
//  - when several keys map to one field, the last one wins;
//  - JSON null leaves a field as it was (a top-level null decodes to the empty record);
//  - a value of the wrong type fails the decode; unknown keys are ignored.
//
// Parsing uses one simdjson DOM parser per thread: an Element stays valid only until
// the same thread parses again. Everything here is otherwise stateless and thread-safe.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/timefmt.h"

namespace varko::json {

using Element = simdjson::dom::element;

// Parses a whole document with this thread's parser.
Result<Element> parse(std::string_view bytes);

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
Status readTime(Element value, std::string_view field, Time& out);

// Decodes an object field by field: set(index, value) is called for every key that maps
// to one of `names`, in document order, skipping nulls. A null `value` decodes to nothing.
template <class Setter>
Status decodeObject(Element value, std::string_view what, std::span<const std::string_view> names,
                    Setter&& set) {
  if (value.is_null()) return okStatus();
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return typeError(what, "object", value);
  for (auto field : object) {
    const int index = matchField(field.key, names);
    if (index < 0 || field.value.is_null()) continue;
    Status s = set(index, field.value);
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
