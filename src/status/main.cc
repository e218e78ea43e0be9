// varko-status: the board in one line for the bars of tiling desktops (waybar, i3blocks,
// polybar). It follows the board as the desktop program does, with the same key and
// address, refresh loop, change stream and wake-from-sleep awareness, and prints a line
// each time what it shows changes.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "core/board.h"
#include "core/log.h"
#include "core/option_value.h"
#include "core/settings.h"
#include "runtime/runtime.h"
#include "status/open_board.h"
#include "status/settings_watch.h"
#include "status/status_line.h"

namespace {

constexpr std::string_view kUsage =
    "usage: varko-status [--format waybar|i3blocks|polybar] [--show-zero] [--colors] [--once]\n"
    "       varko-status --open\n"
    "\n"
    "Follows the Varko board and prints one line for a status bar each time what it\n"
    "shows changes: how many agents wait for you, or offline, signed-out or paused.\n"
    "\n"
    "  --format F   waybar (default: JSON for a custom module with return-type json),\n"
    "               i3blocks (JSON for a block with interval=persist, format=json) or\n"
    "               polybar (plain text for a custom/script module with tail = true)\n"
    "  --show-zero  print 0 instead of nothing when no agent waits\n"
    "  --colors     polybar: wrap the text in polybar's colour tags\n"
    "  --once       print the line after the first refresh and end: status 0 with a\n"
    "               board, 1 offline, 2 signed out (or the key refused)\n"
    "  --open       show the board: the desktop program's window, else a running\n"
    "               varko-web's page, else a new varko-web --open\n"
    "  --help       show this text\n"
    "\n"
    "SIGUSR1 makes it refresh at once and reconnect, as after a wake from sleep.\n"
    "\n"
    "Configuration as for the desktop program: VARKO_API_KEY and VARKO_API_URL, else\n"
    "~/.varko/credentials.json; the pause from ~/.config/varko/settings.json.\n";

// A usage error; apart from --once's 0, 1 and 2.
constexpr int kUsageStatus = 64;

struct Options {
  varko::status::LineOptions line;
  bool once = false;
  bool open = false;
  bool help = false;
};

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--once") {
      out.once = true;
    } else if (arg == "--open") {
      out.open = true;
    } else if (arg == "--show-zero") {
      out.line.showZero = true;
    } else if (arg == "--colors" || arg == "--colours") {
      out.line.colors = true;
    } else if (const auto got = varko::optionValue(argc, argv, i, "--format", value); got != varko::OptionValue::other) {
      if (got == varko::OptionValue::missing) {
        error = "--format needs waybar, i3blocks or polybar";
        return false;
      }
      auto format = varko::status::formatNamed(value);
      if (!format) {
        error = "--format needs waybar, i3blocks or polybar, not \"" + std::string(value) + "\"";
        return false;
      }
      out.line.format = *format;
    } else {
      error = "unknown option \"" + std::string(arg) + "\"";
      return false;
    }
  }
  return true;
}

int onceStatus(varko::Connection c) {
  switch (c) {
    case varko::Connection::fresh:
      return 0;
    case varko::Connection::offline:
      return 1;
    case varko::Connection::keyRefused:
    case varko::Connection::signedOut:
      return 2;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::cerr << "varko-status: " << error << "\n\n" << kUsage;
    return kUsageStatus;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  if (options.open) {
    auto opened = varko::status::openBoard();
    if (!opened.ok) {
      std::cerr << "varko-status: " << opened.error << "\n";
      return 1;
    }
    return 0;
  }

  // Read before the signals are blocked, so a configuration read that hangs can still be
  // interrupted.
  std::shared_ptr<varko::Board> board = varko::loadBoard();

  if (options.once) {
    varko::status::StatusPrinter printer(options.line, [](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    });
    printer.onSettings([] {
      varko::SettingsStore store(varko::settingsPath());
      store.load();
      return store.current();
    }());
    printer.onSnapshot(*board->refresh());
    return std::fflush(stdout) == 0 ? onceStatus(printer.connection()) : 1;
  }

  // Every thread started from here on inherits the blocked set; only sigwait below takes
  // SIGINT, SIGTERM and SIGUSR1, so the end happens in one place, on this thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);  // refresh now, e.g. from a bar's click
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a bar that goes away is a failed write, handled below

  // A line the bar can no longer read ends the program: the bar has gone.
  varko::status::StatusPrinter printer(options.line, [](const std::string& line) {
    std::string out = line + "\n";
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
      ::kill(::getpid(), SIGTERM);
    }
  });
  varko::status::SettingsWatch settings(varko::settingsPath(),
                                        [&printer](const varko::Settings& s) { printer.onSettings(s); });

  // The same runtime as the other programs: the refresh loop, the change stream and the
  // sleep and network watcher. varko-status makes no page calls, so no call worker starts.
  varko::runtime::Runtime runtime(board);
  runtime.start([&](varko::SnapshotPtr snapshot, std::vector<varko::Agent>) { printer.onSnapshot(*snapshot); });

  for (int signal = SIGUSR1; signal == SIGUSR1;) {
    sigwait(&stopSignals, &signal);
    if (signal == SIGUSR1) runtime.fresh().request();
  }
  runtime.stop();
  return 0;
}
