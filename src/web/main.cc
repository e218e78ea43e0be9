// varko-web: the board in a browser, for machines without a status bar, a remote machine
// reached through an SSH tunnel, and page development. The same Board, refresh loop and
// bridge as the desktop program, behind a loopback HTTP server.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "bridge/call_pool.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "core/board.h"
#include "core/connection.h"
#include "core/log.h"
#include "core/option_value.h"
#include "core/web_address.h"
#include "runtime/runtime.h"
#include "web/server.h"

extern char** environ;

namespace {

constexpr std::string_view kUsage =
    "usage: varko-web [--port N] [--open]\n"
    "\n"
    "Serves the Varko board to a browser on 127.0.0.1 and [::1] and prints the address\n"
    "to open, with the per-start token in its fragment.\n"
    "\n"
    "  --port N   listen on port N of both addresses (default 0: any port free on both)\n"
    "  --open     open the board in the default browser (xdg-open), through a\n"
    "             private file that keeps the token off the command line\n"
    "  --help     show this text\n"
    "\n"
    "Configuration as for the desktop program: VARKO_API_KEY and VARKO_API_URL, else\n"
    "~/.varko/credentials.json.\n";

struct Options {
  int port = 0;
  bool open = false;
  bool help = false;
};

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--open") {
      out.open = true;
    } else if (const auto got = varko::optionValue(argc, argv, i, "--port", value); got != varko::OptionValue::other) {
      if (got == varko::OptionValue::missing) {
        error = "--port needs a number";
        return false;
      }
      int port = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        error = "--port needs a number from 0 to 65535, not \"" + std::string(value) + "\"";
        return false;
      }
      out.port = port;
    } else {
      error = "unknown option \"" + std::string(arg) + "\"";
      return false;
    }
  }
  return true;
}

// A page that sends the browser on to `url`, in a file only this user can read, so the
// token never appears on a command line (which every local user can read). The file goes
// into $XDG_RUNTIME_DIR, else into a new private folder under $TMPDIR or /tmp. Removed
// by its destructor.
class RedirectFile {
 public:
  RedirectFile(const std::string& url, int port) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path folder;
    if (runtime && *runtime == '/' && fs::is_directory(runtime, ec)) {
      folder = runtime;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/varko-web-XXXXXX";
      if (!mkdtemp(pattern.data())) {
        error_ = std::strerror(errno);
        return;
      }
      folder = ownFolder_ = pattern;
    }
    path_ = folder / ("varko-web-" + std::to_string(port) + "-open.html");
    fs::remove(path_, ec);  // one left by an earlier run on this port
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error_ = std::strerror(errno);
      path_.clear();
      return;
    }
    // The address is ours (digits and hex), so it needs no escaping; replace() keeps this
    // file out of the history.
    const std::string page =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"1;url=" + url + "\">\n<title>Varko</title>\n"
        "<script>location.replace(\"" + url + "\");</script>\n</head>\n"
        "<body><p><a href=\"" + url + "\">Open the Varko board</a></p></body></html>\n";
    const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    ::close(fd);
    if (!written) {
      error_ = "can't write " + path_.string();
      fs::remove(path_, ec);
      path_.clear();
    }
  }
  ~RedirectFile() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
    if (!ownFolder_.empty()) std::filesystem::remove(ownFolder_, ec);
  }
  RedirectFile(const RedirectFile&) = delete;
  RedirectFile& operator=(const RedirectFile&) = delete;

  // "file:///…", or empty when the file could not be written (error() says why).
  std::string address() const { return path_.empty() ? "" : "file://" + path_.string(); }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path ownFolder_;
  std::string error_;
};

// Starts xdg-open without waiting for it. Its output goes nowhere, so the address line
// stays the only line on standard output.
void openBrowser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child must not inherit our blocked signals
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char* const args[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) varko::logRecord(varko::LogLevel::warn, "open", {{"err", std::strerror(rc)}});
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::cerr << "varko-web: " << error << "\n\n" << kUsage;
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }

  // Read before the signals are blocked: until then SIGINT and SIGTERM end the program at
  // once, so a configuration read that hangs can still be interrupted.
  std::shared_ptr<varko::Board> board = varko::loadBoard();

  // Every thread started from here on inherits the blocked set; only sigwait below takes
  // SIGINT and SIGTERM, so shutting down happens in one place, on this thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGCHLD, SIG_IGN);  // xdg-open is never waited for; let the system reap it
  signal(SIGPIPE, SIG_IGN);  // a browser that goes away mid-write is an error, not a crash

  varko::runtime::Runtime runtime(board);
  varko::web::WebOptions webOptions;
  webOptions.port = options.port;
  varko::web::WebServer server(*board, runtime.calls(), webOptions);
  auto started = server.start();
  if (!started) {
    varko::logRecord(varko::LogLevel::error, "run", {{"err", started.error().message}});
    return 1;
  }

  // A browser has no notifications of its own, so newly waiting agents are logged.
  // The refresh loop calls this on one thread, in order, so the tracker needs no lock.
  auto tracker = std::make_shared<varko::ConnectionTracker>();
  auto connection = std::make_shared<varko::ConnectionState>();
  runtime.start([&, tracker, connection](varko::SnapshotPtr snapshot, std::vector<varko::Agent> newlyWaiting) {
    server.publish(snapshot);
    if (!newlyWaiting.empty()) {
      server.publishEvent(varko::bridge::events::waiting.name, varko::bridge::dumpJson(varko::toJson(newlyWaiting)));
    }
    if (auto now = tracker->next(*snapshot, snapshot->at); now != *connection) {
      *connection = now;
      server.publishEvent(varko::bridge::events::connection.name, varko::bridge::dumpJson(varko::toJson(now)));
    }
    for (const varko::Agent& agent : newlyWaiting) {
      varko::logRecord(varko::LogLevel::info, "waiting", {{"session", agent.session}, {"repo", agent.repo}});
    }
  });

  if (!server.servesLocalhost()) {
    varko::logRecord(varko::LogLevel::warn, "listen",
                     {{"err", "no IPv6 loopback here: serving 127.0.0.1 only, and the name localhost is refused"}});
  }
  std::cout << "varko-web: " << server.url() << std::endl;
  // For varko-status --open, which reuses this board rather than starting another.
  if (auto written = varko::writeWebAddress(server.url()); !written) {
    varko::logRecord(varko::LogLevel::warn, "address file", {{"err", written.error().message}});
  }
  std::unique_ptr<RedirectFile> redirect;
  if (options.open) {
    redirect = std::make_unique<RedirectFile>(server.url(), server.port());
    if (redirect->address().empty()) {
      varko::logRecord(varko::LogLevel::warn, "open", {{"err", redirect->error()}});
    } else {
      openBrowser(redirect->address());
    }
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  varko::removeWebAddress();
  // The calls end while the server still writes their answers: queued ones are refused
  // (503) at once; those still under way after a short wait are abandoned, as in the
  // desktop program: a request to the service cannot be interrupted, and quitting must
  // not wait for it.
  server.close();
  const bool callsEnded = runtime.stop();
  if (!server.stop(std::chrono::milliseconds(0)) || !callsEnded) {
    varko::logRecord(varko::LogLevel::warn, "quit", {{"err", "page calls still under way were abandoned"}});
    redirect.reset();
    varko::bridge::quitAbandoning(0);
  }
  return 0;
}
