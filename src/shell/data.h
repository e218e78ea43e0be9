// Images the desktop program shows outside the page, built into the binary.
#pragma once

#include <string_view>

namespace varko::shell::data {

// The status-bar template image: a 44x44 PNG, black pixels, the glyph in the alpha.
std::string_view statusBarTemplatePng();
// The product mark as a 64x64 PNG with alpha, for the window icon.
std::string_view windowIconPng();

}  // namespace varko::shell::data
