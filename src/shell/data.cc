#include "shell/data.h"

#include "shell/embedded.h"

namespace varko_shell_images {
extern const varko::shell::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace varko_shell_images

namespace varko::shell::data {
namespace {

std::string_view find(std::string_view prefix) {
  for (std::size_t i = 0; i < varko_shell_images::kFileCount; ++i) {
    const auto& f = varko_shell_images::kFiles[i];
    if (f.key.starts_with(prefix)) return f.bytes;
  }
  return {};
}

}  // namespace

std::string_view statusBarTemplatePng() { return find("/status/"); }
std::string_view windowIconPng() { return find("/icons/"); }

}  // namespace varko::shell::data
