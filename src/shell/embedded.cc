/*
 * Answers asset requests by scanning a table's files in order for an exact path match.
 */
#include "shell/embedded.h"

#include <string>

#include "page/content_type.h"

namespace varko::shell {

AssetLookup lookupIn(const page::EmbeddedTable& table) {
  return [files = table.files](std::string_view key) -> std::optional<Asset> {
    for (const auto& f : files) {
      // With duplicate paths, the first entry wins.
      if (f.path == key) return Asset{f.bytes, std::string(page::contentTypeFor(key))};
    }
    return std::nullopt;
  };
}

}  // namespace varko::shell
