/*
 * Finds each image in the embedded table by its folder prefix: the first file listed under the
 * folder is used, and no match gives an empty view.
 */
#include "shell/data.h"

#include "shell/embedded.h"

namespace varko_shell_images {
extern const varko::page::EmbeddedTable kTable;
}  // namespace varko_shell_images

namespace varko::shell::data {
namespace {

std::string_view find(std::string_view prefix) {
  for (const auto& f : varko_shell_images::kTable.files) {
    if (f.path.starts_with(prefix)) return f.bytes;
  }
  return {};
}

}  // namespace

std::string_view statusBarTemplatePng() { return find("/status/"); }
std::string_view windowIconPng() { return find("/icons/"); }

}  // namespace varko::shell::data
