/*
 * Wraps simdjson elements as opaque values, so that callers can read parsed JSON without including
 * simdjson. Parsing hands out the root, and items and members are wrapped the same way as they are
 * reached. Each accessor turns the stored bits back into an element and asks simdjson for one
 * type; a mismatch gives nullopt, not an error.
 */
#include "core/json_value.h"

#include <bit>
#include <type_traits>

#include "core/json.h"

namespace varko::json {

// The element is stored bit for bit: it is a pointer and an index, trivially copyable.
static_assert(sizeof(Element) == sizeof(std::array<std::uintptr_t, 2>));
static_assert(std::is_trivially_copyable_v<Element>);

struct ValueAccess {
  static Element element(const Value& v) { return std::bit_cast<Element>(v.element_); }
  static Value wrap(Element e) {
    Value v;
    v.element_ = std::bit_cast<std::array<std::uintptr_t, 2>>(e);
    return v;
  }
};

Kind Value::kind() const {
  switch (ValueAccess::element(*this).type()) {
    case simdjson::dom::element_type::ARRAY: return Kind::array;
    case simdjson::dom::element_type::OBJECT: return Kind::object;
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return Kind::number;
    case simdjson::dom::element_type::STRING: return Kind::string;
    case simdjson::dom::element_type::BOOL: return Kind::boolean;
    case simdjson::dom::element_type::NULL_VALUE: return Kind::null;
  }
  return Kind::null;
}

// No conversion is made: 1.0 is held as a double and 9223372036854775808 as an unsigned integer
// beyond the signed range, so both give nullopt.
std::optional<std::int64_t> Value::int64() const {
  std::int64_t out;
  if (ValueAccess::element(*this).get_int64().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string_view> Value::string() const {
  std::string_view out;
  if (ValueAccess::element(*this).get_string().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

std::optional<bool> Value::boolean() const {
  bool out;
  if (ValueAccess::element(*this).get_bool().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::vector<Value>> Value::items() const {
  simdjson::dom::array array;
  if (ValueAccess::element(*this).get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  std::vector<Value> out;
  out.reserve(array.size());
  for (Element item : array) out.push_back(ValueAccess::wrap(item));
  return out;
}

// Scans to the end without stopping at a match, so the last one wins even when it is null:
// {"a":1,"a":null} gives a null value here, whereas decodeObject would keep the 1. Nullopt means
// no such key, or not an object.
std::optional<Value> Value::member(std::string_view key) const {
  simdjson::dom::object object;
  if (ValueAccess::element(*this).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<Value> found;
  for (auto field : object) {
    if (field.key == key) found = ValueAccess::wrap(field.value);
  }
  return found;
}

Result<Value> parseValue(std::string_view bytes) {
  auto root = parse(bytes);
  if (!root.ok()) return root.error();
  return ValueAccess::wrap(*root);
}

}  // namespace varko::json
