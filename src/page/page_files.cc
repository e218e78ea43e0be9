#include "page/page_files.h"

#include <algorithm>

#include "page/page_table.h"

namespace varko::page {

namespace {

std::string_view lookupKey(std::string_view path) { return path == "/" ? "/index.html" : path; }

}  // namespace

std::optional<File> find(std::string_view path) {
  const std::string_view key = lookupKey(path);
  for (std::size_t i = 0; i < generated::kEntryCount; ++i) {
    const generated::Entry& e = generated::kEntries[i];
    if (e.path == key) return File{e.bytes, contentTypeFor(key)};
  }
  return std::nullopt;
}

std::vector<std::string_view> paths() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < generated::kEntryCount; ++i) out.push_back(generated::kEntries[i].path);
  std::sort(out.begin(), out.end());
  return out;
}

bool isPlaceholder() { return generated::kPlaceholder; }

}  // namespace varko::page
