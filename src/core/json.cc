#include "core/json.h"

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

}  // namespace

Result<Element> parse(std::string_view bytes) {
  // Checked before simdjson sees it: an empty view may carry a null pointer, which its copy
  // into the padded buffer must not be given.
  if (bytes.empty()) return Error::decode("unexpected end of JSON input");
  thread_local simdjson::dom::parser parser;
  Element root;
  auto error = parser.parse(bytes.data(), bytes.size()).get(root);
  if (error != simdjson::SUCCESS) {
    if (error == simdjson::EMPTY) return Error::decode("unexpected end of JSON input");
    return Error::decode(std::string("invalid JSON: ") + simdjson::error_message(error));
  }
  return root;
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
