/*
 * Builds menu entries and turns accelerator text into modifier flags plus one key. The factories
 * set the fields their kind of entry needs and leave the others at the struct's defaults. They
 * store accelerator text unchecked, so malformed text shows only once parseAccelerator reads it.
 */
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

MenuEntry MenuEntry::withSubmenu(std::string label, std::vector<MenuEntry> entries) {
  MenuEntry e;
  e.label = std::move(label);
  e.submenu = std::move(entries);
  return e;
}

MenuEntry MenuEntry::checkItem(std::string label, bool checked, std::function<void()> onClick) {
  MenuEntry e;
  e.label = std::move(label);
  // Holding a value, even false, is what marks a check item; other entries leave this empty.
  e.checked = checked;
  e.onClick = std::move(onClick);
  return e;
}

MenuEntry MenuEntry::disabledText(std::string label) {
  MenuEntry e;
  e.label = std::move(label);
  e.enabled = false;
  return e;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // non-ASCII bytes can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Accelerator> parseAccelerator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Accelerator acc;
  size_t start = 0;
  // Each pass takes one part: "Ctrl+Shift+Q" sets control, then shift, and "q", with no '+' after
  // it, becomes the key.
  while (true) {
    size_t plus = text.find('+', start);
    // A trailing "+" after a separator is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    std::string part = lower(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // A doubled separator before a key, as in "Ctrl++Q", ends here.
    if (part.empty()) return std::nullopt;
    bool* modifier = nullptr;
    if (part == "cmdorctrl" || part == "commandorcontrol") modifier = &acc.primary;
    else if (part == "ctrl" || part == "control") modifier = &acc.control;
    else if (part == "cmd" || part == "command" || part == "super" || part == "meta") modifier = &acc.super;
    else if (part == "alt" || part == "option") modifier = &acc.alt;
    else if (part == "shift") modifier = &acc.shift;
    if (plus == std::string_view::npos) {
      if (modifier) return std::nullopt;  // a modifier alone is no accelerator
      acc.key = part == "plus" ? "+" : part;
      break;
    }
    // Only the last part may be a key, so "Q+Ctrl" is rejected.
    if (!modifier) return std::nullopt;
    *modifier = true;
    start = plus + 1;
    if (start >= text.size()) return std::nullopt;
  }
  return acc;
}

}  // namespace varko::shell
