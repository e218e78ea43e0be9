#include "status/open_board.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/settings.h"
#include "core/web_address.h"

extern char** environ;

namespace varko::status {
namespace {

constexpr const char* kAppId = "dev.varko.Varko";
constexpr const char* kAppPath = "/dev/varko/Varko";
constexpr int kBusTimeoutMs = 5000;
// How long a started varko-web has to show that it runs (its address file) or fails.
constexpr auto kStartWait = std::chrono::seconds(5);

// Starts `argv` in a session of its own with its output thrown away. Returns 0 and the
// child's id, or an errno value.
int spawnDetached(char* const argv[], pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A bar that ends its click's process group must not take the board with it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// 1. The desktop program's action, when its name has an owner on the session bus.
bool activateDesktop() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  bool done = false;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kAppId), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  gboolean running = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
  }
  g_clear_error(&error);
  if (running) {
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    for (auto [variable, key] : {std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"},
                                 std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"}}) {
      const char* value = std::getenv(variable);
      if (value && *value) g_variant_builder_add(&platform, "{sv}", key, g_variant_new_string(value));
    }
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kAppId, kAppPath, "org.freedesktop.Application", "ActivateAction",
        g_variant_new("(sava{sv})", "open-board", &parameters, &platform), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    done = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return done;
}

std::string runtimeFolder() {
  const std::string address = webAddressPath();  // $XDG_RUNTIME_DIR/varko/web.json
  return address.empty() ? std::string() : address.substr(0, address.rfind('/'));
}

// 2. A running varko-web's board in the browser.
bool openRunningWeb(std::string& error) {
  auto web = readWebAddress();
  if (!web) return false;
  // The address is plain (core/web_address.h checks it), so it goes into the page as it is.
  const std::string file = runtimeFolder() + "/web-open.html";
  const std::string page =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"1;url=" + web->url + "\">\n<title>Varko</title>\n"
      "<script>location.replace(\"" + web->url + "\");</script>\n</head>\n"
      "<body><p><a href=\"" + web->url + "\">Open the Varko board</a></p></body></html>\n";
  if (auto written = writeFileAtomically(file, page); !written) {
    error = "can't write " + file + ": " + written.error().message;
    return false;
  }
  const std::string url = "file://" + file;
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (const int rc = spawnDetached(argv, pid); rc != 0) {
    error = std::string("can't start xdg-open: ") + std::strerror(rc);
    return false;
  }
  return true;
}

// varko-web beside this program (an installed or a build tree's pair), else on PATH.
std::string webProgram() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "varko-web";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "varko-web";
}

// 3. A new varko-web --open, left running.
bool startWeb(std::string& error) {
  const std::string program = webProgram();
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--open"), nullptr};
  pid_t pid = 0;
  if (const int rc = spawnDetached(argv, pid); rc != 0) {
    error = "can't start varko-web: " + std::string(std::strerror(rc));
    return false;
  }
  // It runs once it has written its address (or, without XDG_RUNTIME_DIR, once it has
  // not ended with an error by then).
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error = "varko-web ended at start" +
              (WIFEXITED(status) ? " (status " + std::to_string(WEXITSTATUS(status)) + ")" : std::string());
      return false;
    }
    if (auto web = readWebAddress(); web && web->pid == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

OpenOutcome openBoard() {
  OpenOutcome out;
  if (activateDesktop()) return {true, "desktop", {}};
  std::string webError;
  if (openRunningWeb(webError)) return {true, "web", {}};
  std::string startError;
  if (startWeb(startError)) return {true, "started", {}};
  out.error = "can't open the board: the desktop program is not running";
  if (!webError.empty()) out.error += ", " + webError;
  out.error += ", and " + startError;
  return out;
}

}  // namespace varko::status
