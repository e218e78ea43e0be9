/*
 * Looks the page's files up in the generated table of paths and bytes and gives each its content
 * type. find() maps the path to a key first and uses that key for both the search and the type, so
 * / is served as text/html. Paths are compared exactly, so a query string must be gone before the
 * call.
 */
#include "bridge/page_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "bridge/page_table.h"

namespace varko::page {

namespace {

// The leading dot keeps .mjs from matching .js, so the order of the entries does not matter;
// app.js.map gets the type of .map.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".map", "application/json"},
}};

std::string_view lookupKey(std::string_view path) { return path == "/" ? "/index.html" : path; }

}  // namespace

std::string_view contentTypeFor(std::string_view path) {
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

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
