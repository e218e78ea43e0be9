/*
 * Turns starting the app at login on and off by writing or removing a desktop entry in the user's
 * autostart folder. The files on disk are the only state: switchStartAtLogin works out the folder
 * and the command, has setAutostart change the entries, then answers with what autostartOn reads
 * back. An entry may sit under a current or an older file name; either one counts as on, so
 * switching on replaces the older and switching off removes both.
 */
#include "app/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/settings.h"

namespace varko::app {
namespace {

// Dropping a trailing carriage return lets entries with CRLF line ends compare equal too.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Whether the entry at `file` exists and is not switched off by its own keys.
bool entryOn(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  // Keys count only inside the main group, so a Hidden key under some other heading can't switch
  // the entry off.
  bool mainGroup = false;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      mainGroup = text == "[Desktop Entry]";
      continue;
    }
    if (!mainGroup) continue;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(text).substr(0, eq));
    const std::string value = trimmed(std::string_view(text).substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // An entry that says nothing about being off is on, even an empty file.
  return true;
}

// An Exec argument as the desktop entry format reads it: bare when it holds no reserved
// character, else in double quotes with '"', '`', '$' and '\' escaped; then the value's
// own escaping doubles every backslash, and '%' is written '%%'.
std::string execArgument(std::string_view arg) {
  // An empty argument is not bare, so it comes out as a pair of double quotes instead of vanishing
  // from the command line.
  bool bare = !arg.empty();
  for (char c : arg) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+-,:@=", c))) bare = false;
  }
  std::string quoted;
  if (bare) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // This pass must follow the quoting, since it also doubles the backslashes added there: a dollar
  // sign becomes \$ and then \\$, and one backslash ends up as four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  // A failed comparison gives false instead of throwing, and the caller then falls back to the
  // full path.
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

std::string reason(const std::error_code& ec) { return ec.message(); }

}  // namespace

// A relative XDG_CONFIG_HOME is ignored in favour of HOME. An empty result means there is no
// folder: autostartOn reads it as off and setAutostart refuses it.
std::filesystem::path autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".config" / "autostart";
  return {};
}

std::string autostartExec(const std::filesystem::path& binary, std::string_view pathVariable) {
  std::string_view rest = pathVariable;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / "varko";
      if (::access(candidate.c_str(), X_OK) == 0) {
        // The first one PATH finds is what "varko" starts; only that one may be named so.
        if (sameFile(candidate, binary)) return "varko " + std::string(kHiddenArgument);
        break;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // PATH finds no varko, or a different one first, so the entry names this binary by its full
  // path.
  return execArgument(std::filesystem::absolute(binary).lexically_normal().string()) + " " +
         std::string(kHiddenArgument);
}

std::string autostartEntry(std::string_view exec) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Varko\n"
      "Comment=Your agents at a glance\n"
      "Exec=";
  // The command goes in verbatim, so it must already be quoted and escaped, as autostartExec does.
  text += exec;
  text +=
      "\n"
      "Icon=dev.varko.Varko\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool autostartOn(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  return entryOn(folder / kAutostartFile) || entryOn(folder / kOlderAutostartFile);
}

Status setAutostart(const std::filesystem::path& folder, bool on, std::string_view exec) {
  if (folder.empty()) return Error::other("no autostart folder (neither XDG_CONFIG_HOME nor HOME is set)");
  const std::filesystem::path file = folder / kAutostartFile;
  const std::filesystem::path older = folder / kOlderAutostartFile;
  std::error_code ec;
  if (on) {
    // The folder is made first, so a folder that can't be (a file in its place) fails
    // before anything is written.
    std::filesystem::create_directories(folder, ec);
    // The folder is tested only when creating it gave no error, because that test would overwrite
    // the error code the message needs.
    if (ec || !std::filesystem::is_directory(folder, ec)) {
      return Error::other("can't make the autostart folder " + folder.string() + ": " +
                          (ec ? reason(ec) : "not a folder"));
    }
    // Removing the older entry must be possible too, or there would be two.
    if (std::filesystem::symlink_status(older, ec).type() != std::filesystem::file_type::not_found &&
        ::access(folder.c_str(), W_OK) != 0) {
      return Error::other("can't change the autostart folder " + folder.string() + ": " + std::strerror(errno));
    }
    if (Status written = writeFileAtomically(file.string(), autostartEntry(exec)); !written.ok()) {
      return Error::other("can't write the autostart entry: " + written.error().message);
    }
    // The older entry goes only after the new one is written, so a failed write leaves it in
    // place.
    std::filesystem::remove(older, ec);
    return okStatus();
  }
  for (const auto& entry : {file, older}) {
    // Removing a missing file returns false without an error, so switching off twice succeeds.
    if (!std::filesystem::remove(entry, ec) && ec) {
      return Error::other("can't remove the autostart entry " + entry.string() + ": " + reason(ec));
    }
  }
  return okStatus();
}

Result<bool> switchStartAtLogin(bool on) {
  const std::filesystem::path folder = autostartFolder();
  std::error_code ec;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", ec);
  const char* path = std::getenv("PATH");
  // An unset PATH is passed as empty text, since a string view can't be built from a null pointer.
  if (Status done = setAutostart(folder, on, autostartExec(binary, path ? path : "")); !done.ok()) {
    return done.error();
  }
  return autostartOn(folder);
}

}  // namespace varko::app
