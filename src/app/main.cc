// varko: the desktop program. It lives in the status bar and one board window that shows
// the embedded page; every new board goes to the page, the status-bar item and the
// notifications. One optional argument, --hidden (what a start at login passes): the
// window stays hidden until asked for; any other argument is refused with status 2. Exit
// status 1 when the application cannot run, 0 when the user quits or when a second
// launch hands over to the running one.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/autostart.h"
#include "app/fanout.h"
#include "app/notify.h"
#include "app/page_calls.h"
#include "app/quit_signal.h"
#include "app/quiet_settings.h"
#include "app/tray.h"
#include "bridge/events.h"
#include "page/page_files.h"
#include "core/board.h"
#include "core/log.h"
#include "shell/data.h"
#include "shell/shell.h"
#include "runtime/runtime.h"

namespace {

using namespace varko;

constexpr const char* kAppId = "dev.varko.Varko";

shell::AssetLookup pageAssets() {
  return [](std::string_view key) -> std::optional<shell::Asset> {
    auto file = page::find(key);
    if (!file) return std::nullopt;
    return shell::Asset{file->bytes, std::string(file->contentType)};
  };
}

int failedRun(const std::string& err) {
  logRecord(LogLevel::error, "run", {{"err", err}});
  return 1;
}

// `showBoard` is filled in once the window exists; a second launch only asks for it.
// A launch `hidden` (at login) leaves an instance already running as it is.
shell::AppSettings applicationSettings(bridge::Dispatcher& calls, app::Notifier& notifier,
                                       std::function<void()>& showBoard, bool hidden) {
  shell::AppSettings settings;
  settings.id = kAppId;
  settings.name = "Varko";
  settings.description = "Your agents at a glance";
  settings.services = {
      {"Board", {}, {}},
      {"Notifier", [n = &notifier] { return n->ServiceStartup(); }, [n = &notifier] { return n->ServiceShutdown(); }},
  };
  settings.assets = pageAssets();
  settings.bridge = app::boardBridge(calls);
  settings.onSecondLaunch = [show = &showBoard] { shell::dispatch([show] { (*show)(); }); };
  settings.activateRunningInstance = !hidden;
  return settings;
}

// The board window, hidden until the application has started; closing it only hides it,
// since the program lives in the status bar.
shell::Window& createBoardWindow(shell::Application& app) {
  shell::WindowSettings settings;
  settings.name = "board";
  settings.title = "Varko";
  settings.width = 920;
  settings.height = 660;
  settings.minWidth = 640;
  settings.minHeight = 440;
  settings.startPath = "/";
  settings.background = {6, 7, 10, 255};
  settings.iconPng = shell::data::windowIconPng();
  settings.hidden = true;
  // A page back from a rest draws the board, and how it stands, at once.
  settings.replayOnLoad = {std::string(bridge::events::agents.name), std::string(bridge::events::connection.name)};
  shell::Window& window = app.createWindow(settings);
  window.setClosingHook([&window] {
    shell::dispatchAndWait([&] { window.hide(); });
    return true;
  });
  return window;
}

// Runs the application until the user quits it or a stop signal arrives.
shell::ErrorText runUntilQuit(shell::Application& app) {
  app::QuitOnSignal quitOnSignal([&] { app.quit(); });
  return app.run();
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything starts, so a mistyped launch changes nothing.
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != app::kHiddenArgument || hidden) {
      std::fprintf(stderr, "varko: unknown argument %s (the only one is %s)\n", argv[i], app::kHiddenArgument.data());
      return 2;
    }
    hidden = true;
  }

  // Read while SIGINT and SIGTERM still have their default action (QuitOnSignal comes
  // later), so a configuration read that hangs can still be interrupted.
  std::shared_ptr<Board> board = loadBoard();
  app::Notifier notifier(shell::newNotificationService("Varko", kAppId));
  auto quiet = std::make_shared<SettingsStore>(settingsPath());
  notifier.setSilencer([quiet](const Agent& agent) { return quiet->silences(agent); });
  auto quietCalls = std::make_shared<app::QuietSettings>(quiet);
  runtime::Runtime runtime(board, quietCalls.get());
  std::function<void()> showBoard = [] {};

  std::string error;
  std::unique_ptr<shell::Application> app =
      shell::Application::create(applicationSettings(runtime.calls(), notifier, showBoard, hidden), error);
  if (!app) return failedRun(error);
  if (app->handedOver()) return 0;
  quiet->load();

  shell::Window& window = createBoardWindow(*app);
  showBoard = [&] {
    window.show();
    window.focus();
  };
  // The window is what the user waits for: it shows before the status-bar item, the
  // notifications and the first refresh are set up.
  window.center();
  // A start at login stays in the status bar until the board is asked for.
  if (!hidden) showBoard();

  // The board on one agent: the page selects, opens and focuses its card.
  auto openAgent = [&](const std::string& session) {
    showBoard();
    app->emit(bridge::events::focus.name, bridge::dumpJson(bridge::focusPayload(session)));
  };
  std::unique_ptr<app::Tray> tray =
      app::newTray(*app, {.showBoard = [&] { showBoard(); },
                          .openAgent = openAgent,
                          .pause = [&](PauseLength length) { quiet->pause(length); },
                          .resume = [&] { quiet->resume(); },
                          .startAtLogin =
                              [&](bool on) {
                                const auto now = quietCalls->setStartAtLogin(on);
                                if (!now.ok()) logRecord(LogLevel::warn, "start at login", {{"err", now.error().message}});
                              },
                          // A resting page starts while the user reads the menu.
                          .menuOpening = [&] { window.prepare(); }});
  // The menu's check item and the page's switch show what the autostart folder holds
  // after each change, whichever of them made it.
  auto showQuiet = [&] {
    const bridge::QuietState state = quietCalls->quietState();
    tray->showQuiet(quiet->current());
    tray->showStartAtLogin(state.startAtLogin.value_or(false));
    app->emit(bridge::events::quiet.name, bridge::dumpJson(bridge::toJson(state)));
  };
  tray->showStartAtLogin(app::autostartOn(app::autostartFolder()));
  quietCalls->setStartAtLoginListener([&] { shell::dispatch(showQuiet); });
  // Queued, so nothing reaches the item or the page once the application has ended.
  quiet->setListener([&](const Settings&) { shell::dispatch(showQuiet); });
  tray->showQuiet(quiet->current());
  quiet->watchPauseEnd();
  notifier.service().setResponseHandler([&](const std::string& id) {
    shell::dispatch([&, id] {
      constexpr std::string_view kWaitingPrefix = "waiting-";
      if (id.starts_with(kWaitingPrefix)) {
        openAgent(id.substr(kWaitingPrefix.size()));
      } else {
        showBoard();
      }
    });
  });

  app->setStartedHandler([&] {
    runtime.start(app::onSnapshot(*app, *tray, notifier), [&] { notifier.askPermission(); });
  });

  const shell::ErrorText result = runUntilQuit(*app);
  const int status = result ? failedRun(*result) : 0;
  if (!runtime.stop()) {
    logRecord(LogLevel::warn, "quit", {{"err", "page calls still under way were abandoned"}});
    bridge::quitAbandoning(status);
  }
  quiet->stopWatching();
  return status;
}
