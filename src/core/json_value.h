// A parsed JSON value for code outside core (the bridge's call arguments), read with
// core's decoding, tolerance included, without the decoder's own types.
//
// A Value is a small handle into the document of the thread that parsed it: it stays
// valid only until that thread parses again (with parseValue or any core decoder), and
// only that thread may read it. Copying it is cheap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace varko::json {

enum class Kind { null, boolean, number, string, array, object };

class Value {
 public:
  Kind kind() const;
  // The value when it is a number with no fraction that fits in a signed 64-bit integer.
  std::optional<std::int64_t> int64() const;
  // The text when it is a string; the view points into the document.
  std::optional<std::string_view> string() const;
  std::optional<bool> boolean() const;
  // The items, in order, when it is an array.
  std::optional<std::vector<Value>> items() const;
  // The value of the object member named exactly `key` (the last such member), when it
  // is an object that has one.
  std::optional<Value> member(std::string_view key) const;

 private:
  friend struct ValueAccess;
  std::array<std::uintptr_t, 2> element_{};  // the decoder's element, held opaquely
};

// Parses a whole document with this thread's parser.
Result<Value> parseValue(std::string_view bytes);

}  // namespace varko::json
