// The content type of a page file, from its name: one table for both programs and the
// window shell. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace varko::page {

// The MIME type for the extension of a path's last segment, in any letter case
// ("text/html; charset=utf-8" for .html, "text/javascript; charset=utf-8" for .js,
// "font/woff2", ...); "application/octet-stream" when unknown. Text types carry
// "; charset=utf-8".
std::string_view contentTypeFor(std::string_view path);

}  // namespace varko::page
