// The page's files (the page's build folder), built into the program.
//
// A build step turns every file of that folder into a table of path and bytes; nothing is read
// from the file system at run time, and no file-system path is ever built from an
// address. Lookups are exact: the path must equal a table key byte for byte ("/" stands
// for "/index.html"); nothing is decoded or normalised, so "..", escapes and NUL bytes
// simply find nothing. Without a built page (the page's build switched off),
// the table holds one placeholder index.html that says so.
//
// Everything here is constant data; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "page/content_type.h"

namespace varko::page {

struct File {
  std::string_view bytes;        // static storage
  std::string_view contentType;  // contentTypeFor(path)
};

// The file for a request path such as "/" or "/assets/index-3f2a.js", or nothing (404).
std::optional<File> find(std::string_view path);

// Every embedded path ("/index.html", "/assets/..."), in byte order.
std::vector<std::string_view> paths();

// True when the page was not built and the placeholder stands in for it.
bool isPlaceholder();

}  // namespace varko::page
