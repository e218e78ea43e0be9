// The credentials file decoder (parseCredentials).
//
// Properties: only text that is not JSON is refused as a whole; a JSON document of any
// other shape yields a record. When each of the two fields is named by at most one key
// (matched regardless of letter case), the field is that key's text, or empty when the
// value is not text: a wrong type in one field never costs the other.
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/board.h"
#include "fuzz_support.h"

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

struct Expected {
  int keys = 0;
  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto got = varko::parseCredentials(bytes);

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const bool isJson = parser.parse(bytes.data(), bytes.size()).get(root) == simdjson::SUCCESS;
  FUZZ_CHECK(got.has_value() == isJson);
  if (!got) return 0;
  FUZZ_CHECK(varko::fuzz::validUtf8(got->apiKey) && varko::fuzz::validUtf8(got->apiUrl));

  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    FUZZ_CHECK(got->apiKey.empty() && got->apiUrl.empty());
    return 0;
  }
  Expected key, url;
  for (auto member : object) {
    Expected* e = sameIgnoringCase(member.key, "api_key")   ? &key
                  : sameIgnoringCase(member.key, "api_url") ? &url
                                                            : nullptr;
    if (!e) continue;
    ++e->keys;
    std::string_view text;
    if (member.value.get(text) == simdjson::SUCCESS) e->text.assign(text);
  }
  if (key.keys <= 1) FUZZ_CHECK(got->apiKey == key.text);
  if (url.keys <= 1) FUZZ_CHECK(got->apiUrl == url.text);
  return 0;
}
