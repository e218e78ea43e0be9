#include "shell/embedded.h"

#include <string>

#include "page/content_type.h"

namespace varko::shell {

AssetLookup lookupIn(std::span<const EmbeddedFile> files) {
  return [files](std::string_view key) -> std::optional<Asset> {
    for (const auto& f : files) {
      if (f.key == key) return Asset{f.bytes, std::string(page::contentTypeFor(key))};
    }
    return std::nullopt;
  };
}

}  // namespace varko::shell
