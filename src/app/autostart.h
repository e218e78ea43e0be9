// Start at login: the XDG autostart entry that starts Varko hidden when the user logs in.
//
// On, it is `dev.varko.Varko.desktop` in the autostart folder, written whole (a temporary
// file, then a rename); off, there is none. An older `varko-autostart.desktop` (the file
// the package once asked users to copy by hand) counts as on, and turning the entry on or
// off removes it, so there are never two. An entry with `Hidden=true` or
// `X-GNOME-Autostart-enabled=false` counts as off (the desktop's own settings say so).
//
// Pure functions and plain file operations; any thread, one change at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varko::app {

inline constexpr std::string_view kAutostartFile = "dev.varko.Varko.desktop";
inline constexpr std::string_view kOlderAutostartFile = "varko-autostart.desktop";
// The argument of a start at login: the window starts hidden.
inline constexpr std::string_view kHiddenArgument = "--hidden";

// $XDG_CONFIG_HOME/autostart (an absolute value only), else $HOME/.config/autostart;
// empty when neither is set.
std::filesystem::path autostartFolder();

// The Exec line's value: "varko --hidden" when `binary` is the `varko` that `pathVariable`
// (PATH's value) finds first, else the binary's absolute path, quoted as the desktop
// entry format asks where it needs to be, then " --hidden".
std::string autostartExec(const std::filesystem::path& binary, std::string_view pathVariable);

// The entry's whole text.
std::string autostartEntry(std::string_view exec);

// Whether an entry in `folder` starts Varko at login.
bool autostartOn(const std::filesystem::path& folder);

// Writes the entry with `exec` (on) or removes it (off), removing an older one either
// way. On an error nothing was changed, and the error is one line naming the file or
// folder and why.
Status setAutostart(const std::filesystem::path& folder, bool on, std::string_view exec);

// What the status-bar item and the page ask for: start at login on or off for the running
// binary (autostartExec of /proc/self/exe and PATH) in autostartFolder(). Returns whether
// it is on afterwards, or setAutostart's error when nothing changed.
Result<bool> switchStartAtLogin(bool on);

}  // namespace varko::app
