// Serving the program's embedded page files to the window.
//
// The shell never builds a file-system path from an address: it turns the address's path
// into a key of the embedded table (or refuses it) and asks the program's AssetLookup.
// Everything here is pure and safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varko::shell {

struct Asset {
  // The file's bytes. They must stay valid for the program's whole life (embedded data).
  std::string_view bytes;
  // MIME type, e.g. "text/javascript". Empty: the shell picks one from the key's extension
  // (page::contentTypeFor).
  std::string contentType;
};

// Looks up one embedded file by key: the path from the page's root with a leading slash,
// e.g. "/index.html", "/assets/index-3f2a.js". Called on the main thread.
using AssetLookup = std::function<std::optional<Asset>(std::string_view key)>;

// The lookup key for an address's path, or nothing when the path must be refused (404).
// "/" and "" give "/index.html". Refused: a path that does not start with "/", one that
// ends in "/" (a folder), empty, "." or ".." segments, backslashes, control characters,
// and percent-escapes of '.', '/', '\\' or NUL (so encoded dots cannot climb out). Other
// percent-escapes are decoded.
std::optional<std::string> assetKeyForPath(std::string_view path);

}  // namespace varko::shell
