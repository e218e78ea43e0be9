// The oracles' own JSON parse: simdjson, and for text it refuses the decoders' repair
// (broken UTF-8, lone surrogates, numbers beyond 64 bits), which the credentials target
// checks on its own.
#pragma once

#include <simdjson.h>

#include <string_view>

#include "core/json.h"

namespace varko::fuzz {

inline bool parseTolerantly(simdjson::dom::parser& parser, std::string_view text, simdjson::dom::element& root) {
  if (text.empty()) return false;
  if (parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) return true;
  const auto fixed = json::repaired(text);
  return fixed && parser.parse(*fixed).get(root) == simdjson::SUCCESS;
}

}  // namespace varko::fuzz
