#include "shell/status_item.h"

#include <cctype>

namespace varko::shell {

MenuEntry MenuEntry::forAction(std::string label, std::string action, std::string accelerator) {
  MenuEntry e;
  e.label = std::move(label);
  e.action = std::move(action);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::withCallback(std::string label, std::function<void()> onClick,
                                  std::string accelerator) {
  MenuEntry e;
  e.label = std::move(label);
  e.onClick = std::move(onClick);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::makeSeparator() {
  MenuEntry e;
  e.separator = true;
  return e;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Accelerator> parseAccelerator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Accelerator acc;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // A trailing "+" after a separator is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    std::string part = lower(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (part.empty()) return std::nullopt;
    if (plus == std::string_view::npos) {
      if (part == "plus") part = "+";
      acc.key = part;
      break;
    }
    if (part == "cmdorctrl" || part == "commandorcontrol") acc.primary = true;
    else if (part == "ctrl" || part == "control") acc.control = true;
    else if (part == "cmd" || part == "command" || part == "super" || part == "meta") acc.super = true;
    else if (part == "alt" || part == "option") acc.alt = true;
    else if (part == "shift") acc.shift = true;
    else return std::nullopt;
    start = plus + 1;
    if (start >= text.size()) return std::nullopt;
  }
  return acc;
}

}  // namespace varko::shell
