// The credentials file decoder (parseCredentials), and the JSON repair every decoder
// applies to text simdjson refuses.
//
// Properties: only text that is not JSON, even once repaired, is refused as a whole; a
// JSON document of any other shape yields a record. Each of the two fields is the text of
// the last non-null key naming it (matched regardless of letter case), or empty when that
// value is not text: a wrong type in one field never costs the other. The repair leaves
// text simdjson accepts alone and is done in one go (repairing its output changes nothing).
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/board.h"
#include "fuzz_support.h"
#include "json_oracle.h"

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto got = varko::parseCredentials(bytes);

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const bool strict = !bytes.empty() && parser.parse(bytes.data(), bytes.size()).get(root) == simdjson::SUCCESS;
  const auto fixed = varko::json::repaired(bytes);
  if (strict) FUZZ_CHECK(!fixed.has_value());
  if (fixed) FUZZ_CHECK(!varko::json::repaired(*fixed).has_value());
  const bool isJson = varko::fuzz::parseTolerantly(parser, bytes, root);
  FUZZ_CHECK(got.has_value() == isJson);
  if (!got) return 0;
  FUZZ_CHECK(varko::fuzz::validUtf8(got->apiKey) && varko::fuzz::validUtf8(got->apiUrl));

  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    FUZZ_CHECK(got->apiKey.empty() && got->apiUrl.empty());
    return 0;
  }
  std::string key, url;
  for (auto member : object) {
    std::string* e = sameIgnoringCase(member.key, "api_key")   ? &key
                     : sameIgnoringCase(member.key, "api_url") ? &url
                                                               : nullptr;
    if (!e || member.value.is_null()) continue;
    std::string_view text;
    if (member.value.get(text) == simdjson::SUCCESS) {
      e->assign(text);
    } else {
      e->clear();
    }
  }
  FUZZ_CHECK(got->apiKey == key);
  FUZZ_CHECK(got->apiUrl == url);
  return 0;
}
