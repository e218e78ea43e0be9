// Files built into the program, and serving them as page assets.
// The tables are constant after start-up and safe to read from any thread.
#pragma once

#include <span>
#include <string_view>

#include "shell/assets.h"

namespace varko::shell {

struct EmbeddedFile {
  std::string_view key;    // "/index.html", "/assets/app.js"
  std::string_view bytes;  // static storage
};

// An AssetLookup over a table; the content type comes from each key's extension.
AssetLookup lookupIn(std::span<const EmbeddedFile> files);

}  // namespace varko::shell
