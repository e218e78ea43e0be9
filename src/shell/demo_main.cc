// varko-shell-demo: the window shell on its own, for trying it and for the desktop tests.
//
// It opens the board window on a static test page, puts up a status-bar item, posts a
// notification, echoes bridge calls and emits a "tick" event every second. Its traces go
// to stdout as "demo: ..." lines; the shell's warnings go to stderr.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/data.h"
#include "shell/embedded.h"
#include "shell/shell.h"

namespace varko_shell_demo_page {
// The array is declared without a bound, so its length has to come from `kFileCount`.
extern const varko::shell::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace varko_shell_demo_page

namespace {

using namespace varko::shell;

// Keeps lines from different threads whole.
std::mutex traceMu;

void trace(const std::string& line) {
  std::lock_guard lock(traceMu);
  std::printf("demo: %s\n", line.c_str());
  // Flushed per line, so a reader on a pipe sees each trace when it happens rather than when the
  // buffer fills.
  std::fflush(stdout);
}

void handleCall(std::string name, std::string argsJson, BridgeReply reply) {
  trace("call " + name + " " + argsJson);
  if (name == "main.Demo.Echo") {
    // The whole argument array is the result: a call with ["a"] resolves with ["a"], not "a".
    reply.resolve(argsJson);
  } else if (name == "main.Demo.Fail") {
    reply.reject("RuntimeError", "demo failure");
  } else if (name == "main.Demo.Report") {
    trace("page report " + argsJson);
    reply.resolve("{}");
  } else if (name == "main.Demo.Slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reply.resolve("\"slow\"");
  } else {
    reply.reject("ReferenceError", name + " is not a function");
  }
}

}  // namespace

int main() {
  LogSink log = stderrLogSink;
  std::shared_ptr<NotificationService> notifications = newNotificationService("Varko");
  // Set when the notification service fails to start; posting and the service's stop are then
  // skipped.
  std::atomic<bool> notificationsOff = false;
  // Callbacks capture this variable by reference, so it starts as a no-op that can be called
  // before the window exists, and they pick up the real function once it is assigned below.
  std::function<void()> showBoard = [] {};

  AppSettings settings;
  settings.id = "dev.varko.VarkoShellDemo";
  settings.name = "Varko";
  settings.description = "Your agents at a glance";
  settings.assets = lookupIn(std::span(varko_shell_demo_page::kFiles, varko_shell_demo_page::kFileCount));
  settings.bridge = bridgeHandler(handleCall);
  settings.log = log;
  settings.onSecondLaunch = [&] {
    trace("second launch");
    dispatch([&] { showBoard(); });
  };
  settings.services.push_back(Service{
      "notifications",
      [&]() -> ErrorText {
        // A failed start is logged and still reported as success, so the demo runs on without
        // notifications.
        if (auto err = notifications->start()) {
          notificationsOff = true;
          log(LogLevel::warn, "notifications unavailable", *err);
        }
        return std::nullopt;
      },
      [&]() -> ErrorText { return notificationsOff ? std::nullopt : notifications->stop(); }});

  std::string error;
  auto app = Application::create(std::move(settings), error);
  if (!app) {
    log(LogLevel::error, "run", error);
    return 1;
  }
  // A launch that was handed over ends here with success, before any window or status item is
  // created.
  if (app->handedOver()) {
    trace("handed over");
    return 0;
  }

  WindowSettings board;
  board.name = "board";
  board.title = "Varko";
  board.iconPng = data::windowIconPng();
  Window& window = app->createWindow(board);
  window.setClosingHook([&] {
    // The hide is waited for, so the trace that follows it is not written early.
    dispatchAndWait([&] { window.hide(); });
    trace("window hidden");
    return true;
  });
  showBoard = [&] {
    window.show();
    window.focus();
    trace("window shown");
  };
  app->addAction("open-board", [&] { showBoard(); });

  std::atomic<int> posts = 0;
  auto post = [&] {
    if (notificationsOff) return;
    // The atomic increment gives each post its own number even when the started handler and the
    // "demo-notify" threads overlap.
    int n = ++posts;
    // The body holds markup characters and a non-ASCII dash, so a post also shows whether the text
    // survives escaping.
    Notification note{"waiting-demo", "demo is waiting for you", "varko/demo",
                      "varko/demo — check <the> shell & post " + std::to_string(n)};
    if (auto err = notifications->post(note)) {
      log(LogLevel::warn, "notify", *err);
    } else {
      trace("posted " + std::to_string(n));
    }
  };
  app->addAction("demo-notify", [&] { std::thread(post).detach(); });

  auto tray = app->createStatusItem();
  tray->setTemplateImage(data::statusBarTemplatePng());
  tray->setTooltip("Varko");
  tray->setMenu({MenuEntry::forAction("Open board", "open-board"), MenuEntry::makeSeparator(),
                 MenuEntry::forAction("Quit Varko", "quit", "CmdOrCtrl+Q")});

  notifications->setResponseHandler([&](const std::string& id) {
    trace("notification response " + id);
    dispatch([&] { showBoard(); });
  });

  // Written under `tickerMu` but also read without it by the ticker's loops, hence atomic.
  std::atomic<bool> stopping = false;
  std::mutex tickerMu;
  std::thread ticker;  // guarded by tickerMu
  app->setStartedHandler([&] {
    trace("started");
    // The window work is queued with dispatch, as this handler may run on a thread other than the
    // main one.
    dispatch([&] {
      window.center();
      showBoard();
    });
    notifications->requestAuthorization([&](bool granted, ErrorText err) {
      if (!granted || err) log(LogLevel::warn, "notifications not allowed", err.value_or(""));
    });
    post();
    // The check and the assignment share one lock with the shutdown below: either the ticker
    // exists before `stopping` is set and gets joined, or the flag is seen here and no thread is
    // started.
    std::lock_guard lock(tickerMu);
    if (stopping) return;
    ticker = std::thread([&] {
      for (int n = 1; !stopping; ++n) {
        // The text holds quotes and a closing script tag. dump() escapes the quotes, so the
        // payload remains one JSON value.
        nlohmann::json payload = {{"n", n}, {"text", "tick \"</script><b>" + std::to_string(n) + "\")"}};
        app->emit("tick", payload.dump());
        // `n` is captured by value because the loop may have moved on by the time the main thread
        // runs this.
        dispatch([&tray, n] {
          // The label cycles through "1", "2" and empty: n = 3 gives 0, which clears it.
          tray->setLabel(n % 3 ? std::to_string(n % 3) : "");
          tray->setTooltip("Varko: 0 working, " + std::to_string(n % 3) + " waiting for you");
        });
        // The one-second pause is cut into ten steps of 100 ms, so shutdown waits for about one
        // step rather than the full second.
        for (int i = 0; i < 10 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  });

  ErrorText result = app->run();
  {
    std::lock_guard lock(tickerMu);
    stopping = true;
  }
  // Joined without the lock, which the ticker's creator can no longer need: once `stopping` is
  // set, nothing assigns `ticker`. It is not joinable if the started handler never got that far.
  if (ticker.joinable()) ticker.join();
  trace("ended");
  if (result) {
    log(LogLevel::error, "run", *result);
    return 1;
  }
  return 0;
}
