// The generated table behind page_files.h; written by embed_page.cmake.
#pragma once

#include <cstddef>
#include <string_view>

namespace varko::page::generated {

struct Entry {
  std::string_view path;   // "/" + the path inside dist
  std::string_view bytes;
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;
extern const bool kPlaceholder;

}  // namespace varko::page::generated
