// varko: the desktop program. It lives in the status bar and one board window that shows
// the embedded page; every new board goes to the page, the status-bar item and the
// notifications. No command-line arguments. Exit status 1 when the application cannot
// run, 0 when the user quits or when a second launch hands over to the running one.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/fanout.h"
#include "app/notify.h"
#include "app/quit_signal.h"
#include "app/tray.h"
#include "bridge/dispatcher.h"
#include "bridge/page_files.h"
#include "core/board.h"
#include "core/log.h"
#include "core/stream.h"
#include "shell/data.h"
#include "shell/shell.h"
#include "system/system_events.h"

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

// The page's calls run on threads the shell does not wait for, so a call still under way
// when the program ends keeps the Board and the dispatcher alive by itself.
struct PageCalls {
  explicit PageCalls(std::shared_ptr<Board> b) : board(std::move(b)) {}
  std::shared_ptr<Board> board;
  bridge::Dispatcher dispatcher{*board};
};

std::shared_ptr<shell::BridgeHandler> boardBridge(std::shared_ptr<Board> board) {
  auto calls = std::make_shared<PageCalls>(std::move(board));
  return shell::bridgeHandler([calls](std::string name, std::string args, shell::BridgeReply reply) {
    bridge::Outcome outcome = calls->dispatcher.call(name, args);
    if (outcome.ok()) {
      reply.resolve(bridge::dumpJson(outcome.result));
    } else {
      reply.reject(std::move(outcome.kind), std::move(outcome.message));
    }
  });
}

int failedRun(const std::string& err) {
  logRecord(LogLevel::error, "run", {{"err", err}});
  return 1;
}

// The refresh task, started by the application-started handler once permission has been
// asked for, and stopped after the application has ended. The handler runs on a thread
// the shell does not wait for, so the end also waits for the handler to be done.
class RefreshTask {
 public:
  // Runs `askFirst` (unless the program is already ending), then `loop` on a new thread.
  void start(const std::function<void()>& askFirst, std::function<void(std::stop_token)> loop) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      starting_ = true;
    }
    askFirst();
    std::lock_guard lock(mu_);
    starting_ = false;
    if (!ended_) thread_ = std::jthread(std::move(loop));
    cv_.notify_all();
  }

  // Stops the loop (and waits for it and for a start under way).
  void end() {
    std::jthread thread;
    {
      std::unique_lock lock(mu_);
      ended_ = true;
      cv_.wait(lock, [&] { return !starting_; });
      thread = std::move(thread_);
    }
    // jthread's destructor requests the stop and joins.
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;     // guarded by mu_
  bool starting_ = false;  // guarded by mu_
  std::jthread thread_;    // guarded by mu_
};

}  // namespace

int main() {
  // Read while SIGINT and SIGTERM still have their default action (QuitOnSignal comes
  // later), so a configuration read that hangs can still be interrupted.
  std::shared_ptr<Board> board = loadBoard();
  app::Notifier notifier(shell::newNotificationService("Varko"));
  std::function<void()> showBoard = [] {};

  shell::AppSettings settings;
  settings.id = kAppId;
  settings.name = "Varko";
  settings.description = "Your agents at a glance";
  settings.services = {
      {"Board", {}, {}},
      {"Notifier", [&] { return notifier.ServiceStartup(); }, [&] { return notifier.ServiceShutdown(); }},
  };
  settings.assets = pageAssets();
  settings.bridge = boardBridge(board);
  settings.onSecondLaunch = [&] { shell::dispatch([&] { showBoard(); }); };

  std::string error;
  std::unique_ptr<shell::Application> app = shell::Application::create(std::move(settings), error);
  if (!app) return failedRun(error);
  if (app->handedOver()) return 0;

  shell::WindowSettings boardSettings;
  boardSettings.name = "board";
  boardSettings.title = "Varko";
  boardSettings.width = 920;
  boardSettings.height = 660;
  boardSettings.minWidth = 640;
  boardSettings.minHeight = 440;
  boardSettings.startPath = "/";
  boardSettings.background = {6, 7, 10, 255};
  boardSettings.iconPng = shell::data::windowIconPng();
  boardSettings.hidden = true;
  shell::Window& window = app->createWindow(boardSettings);
  window.setClosingHook([&] {
    shell::dispatchAndWait([&] { window.hide(); });
    return true;  // only hidden: the program lives in the status bar
  });
  showBoard = [&] {
    window.show();
    window.focus();
  };

  std::unique_ptr<shell::StatusItem> tray = app::newTray(*app, [&] { showBoard(); });
  notifier.service().setResponseHandler([&](const std::string&) { shell::dispatch([&] { showBoard(); }); });

  // After a wake from sleep or a network change, refresh and reconnect at once.
  FreshStart fresh;
  system::SystemEvents systemEvents([&fresh](std::string_view why) {
    logRecord(LogLevel::info, "fresh start", {{"why", why}});
    fresh.request();
  });

  RefreshTask refresh;
  app->setStartedHandler([&] {
    shell::dispatch([&] {
      window.center();
      showBoard();
    });
    refresh.start([&] { notifier.askPermission(); },
                  [&, fanOut = app::onSnapshot(*app, *tray, notifier)](std::stop_token stop) {
                    poll(*board, fanOut, stop, {.fresh = &fresh});
                  });
  });

  shell::ErrorText result;
  {
    app::QuitOnSignal quitOnSignal([&] { app->quit(); });
    result = app->run();
  }
  refresh.end();
  if (result) return failedRun(*result);
  return 0;
}
