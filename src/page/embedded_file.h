// A table of files built into a program; cmake/embed_files.cmake writes one per use.
// Constant data: safe to read from any thread.
#pragma once

#include <span>
#include <string_view>

namespace varko::page {

struct EmbeddedFile {
  std::string_view path;   // "/" + the path inside the embedded folder, e.g. "/assets/app.js"
  std::string_view bytes;  // static storage
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;
  bool placeholder;  // the files stand in for ones that were not built
};

}  // namespace varko::page
