// The embedded page's path lookups: the window's address-to-key mapping
// (shell::assetKeyForPath) and the table lookup both hosts serve from (page::find).
//
// Properties: a key is always a plain path from the root (no empty, "." or ".." segment,
// no backslash, no control byte), never longer than the path it came from, and the same
// path when that held no escape; paths with a literal NUL, a backslash or an escaped dot,
// slash or NUL are refused. page::find answers exactly for the embedded paths (and "/").
#include <algorithm>
#include <string>
#include <string_view>

#include "page/page_files.h"
#include "fuzz_support.h"
#include "shell/assets.h"

namespace {

bool plainKey(std::string_view key) {
  if (!key.starts_with('/') || key.ends_with('/')) return false;
  for (char c : key) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::size_t start = 1;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view segment = key.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

bool hasEscapedSeparator(std::string_view path) {
  for (std::string_view bad : {"%2e", "%2E", "%2f", "%2F", "%5c", "%5C", "%00"}) {
    if (path.find(bad) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const auto key = varko::shell::assetKeyForPath(path);
  if (key) {
    FUZZ_CHECK(plainKey(*key));
    if (path.empty() || path == "/") {
      FUZZ_CHECK(*key == "/index.html");
    } else {
      FUZZ_CHECK(key->size() <= path.size());
      if (path.find('%') == std::string_view::npos) FUZZ_CHECK(*key == path);
      FUZZ_CHECK(path.find('\0') == std::string_view::npos);
      FUZZ_CHECK(path.find('\\') == std::string_view::npos);
      FUZZ_CHECK(!hasEscapedSeparator(path));
    }
    (void)varko::page::contentTypeFor(*key);
  }

  static const std::vector<std::string_view> embedded = varko::page::paths();
  const auto file = varko::page::find(path);
  const bool listed = std::find(embedded.begin(), embedded.end(), path == "/" ? "/index.html" : path) != embedded.end();
  FUZZ_CHECK(file.has_value() == listed);
  if (file) FUZZ_CHECK(file->contentType == varko::page::contentTypeFor(path == "/" ? "/index.html" : path));
  return 0;
}
