// Files built into the program, and serving them as page assets.
// The tables are constant after start-up and safe to read from any thread.
#pragma once

#include <span>
#include <string_view>

#include "page/embedded_file.h"
#include "shell/assets.h"

namespace varko::shell {

// An AssetLookup over a table; the content type comes from each key's extension.
AssetLookup lookupIn(const page::EmbeddedTable& table);

}  // namespace varko::shell
