/*
 * Looks up page files in a table linked into the program, scanning it from the start for each
 * request. The results are views of the table's bytes, not copies.
 */
#include "page/page_files.h"

#include <algorithm>

#include "page/embedded_file.h"

namespace varko::page::generated {
extern const EmbeddedTable kTable;  // written at build time
}  // namespace varko::page::generated

namespace varko::page {

namespace {

std::string_view lookupKey(std::string_view path) { return path == "/" ? "/index.html" : path; }

}  // namespace

std::optional<File> find(std::string_view path) {
  const std::string_view key = lookupKey(path);
  for (const EmbeddedFile& f : generated::kTable.files) {
    // The type comes from key, since "/" itself has no extension and would get
    // application/octet-stream.
    if (f.path == key) return File{f.bytes, contentTypeFor(key)};
  }
  return std::nullopt;
}

std::vector<std::string_view> paths() {
  std::vector<std::string_view> out;
  for (const EmbeddedFile& f : generated::kTable.files) out.push_back(f.path);
  std::sort(out.begin(), out.end());
  return out;
}

bool isPlaceholder() { return generated::kTable.placeholder; }

}  // namespace varko::page
