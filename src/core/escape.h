// The two escapings the service's addresses use, and reading a hex digit of the
// \u and %XX escapes. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace varko {

// For a value placed in a query string: letters, digits and "-._~" stay, a space
// becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string queryEscape(std::string_view value);

// For a value placed in one path segment: as above, and "$&+:=@" also stay; the
// space and the slash become "%20" and "%2F".
std::string pathEscape(std::string_view value);

// The value of one hex digit (either case), or -1 for any other character.
int hexValue(char c);

}  // namespace varko
