// Where a running varko-web says it can be reached, so varko-status --open reuses it
// instead of starting another: $XDG_RUNTIME_DIR/varko/web.json, readable only by the
// user (the address carries the page's token):
//
//   {"url": "http://127.0.0.1:PORT/#token=TOKEN", "pid": 12345}
//
// The last varko-web to start writes it; each removes it at its end only while it still
// names that process. Without XDG_RUNTIME_DIR there is no such file.
//
// Thread-safety: free functions over the file system.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace varko {

struct WebAddress {
  std::string url;
  long pid = 0;
};

// The file's path; empty without an absolute XDG_RUNTIME_DIR.
std::string webAddressPath();

// Writes the file for this process (folder 0700, file 0600, replaced whole); does
// nothing without XDG_RUNTIME_DIR.
Status writeWebAddress(const std::string& url);
// Removes the file when it names this process.
void removeWebAddress();

// The file's address when it is well formed, names a loopback http address and a process
// that is still running.
std::optional<WebAddress> readWebAddress();

}  // namespace varko
