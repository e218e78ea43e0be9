// The status-bar item: a template image, a label beside it, a tooltip and a menu.
//
// Created by Application::createStatusItem. Every member must be called on the main
// thread. Where the platform's status bar has no tooltip of its own the shell shows the
// tooltip text where the host displays the item's title.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varko::shell {

struct MenuEntry {
  bool separator = false;
  std::string label;
  // "CmdOrCtrl+Q" style: modifiers CmdOrCtrl, CommandOrControl, Ctrl, Control, Cmd,
  // Command, Super, Alt, Option, Shift joined by '+', then one key. Empty: none.
  std::string accelerator;
  // On click: the application action of this name (Application::addAction, "quit"), or,
  // when action is empty, onClick. Runs on the main thread.
  std::string action;
  std::function<void()> onClick;
  // A disabled entry is shown greyed and does nothing.
  bool enabled = true;
  // Entries of a submenu opened from this one; an entry with a submenu has no click.
  std::vector<MenuEntry> submenu;
  // A check item shows whether it is ticked; a click runs onClick, which decides and
  // rebuilds the menu with the outcome (the tick itself does not change).
  std::optional<bool> checked;

  static MenuEntry forAction(std::string label, std::string action, std::string accelerator = {});
  static MenuEntry withCallback(std::string label, std::function<void()> onClick,
                                std::string accelerator = {});
  static MenuEntry makeSeparator();
  static MenuEntry withSubmenu(std::string label, std::vector<MenuEntry> entries);
  static MenuEntry disabledText(std::string label);
  static MenuEntry checkItem(std::string label, bool checked, std::function<void()> onClick);
};

// What the item's picture says besides the glyph: nothing, or that the board is not
// fresh (the service cannot be reached; no key, or a refused one).
enum class StatusMark { none, offline, signedOut };

class StatusItem {
 public:
  virtual ~StatusItem() = default;

  // png: a PNG whose pixels are black and whose alpha draws the glyph; the status bar
  // colours it. Bytes are copied.
  virtual void setTemplateImage(std::string_view png) = 0;
  // The number of agents waiting, drawn in the picture unless the host is known to draw
  // the label (which carries it too), or a mark, which shows no count. Until called: the
  // glyph alone.
  virtual void setBadge(int waiting, StatusMark mark) = 0;
  // Empty text removes the label.
  virtual void setLabel(std::string_view label) = 0;
  // Also what assistive technologies read for the picture.
  virtual void setTooltip(std::string_view tooltip) = 0;
  // Replaces the whole menu. A click on the item opens it.
  virtual void setMenu(std::vector<MenuEntry> entries) = 0;
  // Runs on the main thread when the host is about to show the menu, so that what an
  // entry opens can get ready while the user reads it; hosts that do not say never run it.
  virtual void setMenuOpeningHandler(std::function<void()> onOpening) = 0;
};

// A parsed accelerator; what the platform shows and binds.
struct Accelerator {
  bool primary = false;  // Command on macOS, Control elsewhere
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // lower-case for letters, e.g. "q", "f5", "comma"
};

// Parses "CmdOrCtrl+Q" and the like; nothing for empty or malformed text.
std::optional<Accelerator> parseAccelerator(std::string_view text);

}  // namespace varko::shell
