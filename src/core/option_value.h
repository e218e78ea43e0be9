// The value of a command-line option written "--name VALUE" or "--name=VALUE", as the
// programs' own option parsers read it.
#pragma once

#include <string_view>

namespace varko {

enum class OptionValue {
  other,    // argv[i] is not this option
  found,    // `value` holds its value
  missing,  // "--name" came last, with no value after it
};

// Reads the option `name` (with its dashes) at argv[i]; a value in the next argument moves
// `i` past it.
inline OptionValue optionValue(int argc, char** argv, int& i, std::string_view name, std::string_view& value) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) return OptionValue::missing;
    value = argv[++i];
    return OptionValue::found;
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    value = arg.substr(name.size() + 1);
    return OptionValue::found;
  }
  return OptionValue::other;
}

}  // namespace varko
