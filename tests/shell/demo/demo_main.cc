// varko-shell-demo: the window shell on its own, for trying it and for the desktop tests.
//
// It opens the board window on a static test page, puts up a status-bar item, posts a
// notification, echoes bridge calls and emits a "tick" event every second. Its traces go
// to stdout as "demo: ..." lines; the shell's warnings go to stderr.
//
// VARKO_SHELL_DEMO_PAGE=DIR shows the page built in DIR (e.g. build/frontend/dist) instead: its
// files are read into memory at start, and main.Board.Agents answers with a small board.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/data.h"
#include "shell/embedded.h"
#include "shell/shell.h"

namespace varko_shell_demo_page {
// Runs the shell with stand-alone answers in place of a board service. main fills the settings,
// creates the application and returns early if the launch was handed over. Otherwise it builds the
// window, status item and handlers before run() blocks. Bridge calls arrive at handleCall, which
// settles each through its reply, while a ticker thread started by the started handler emits
// events and queues status-item updates for the main thread. The handlers capture main's locals by
// reference, so the ticker is joined before main returns.
extern const varko::page::EmbeddedTable kTable;
}  // namespace varko_shell_demo_page

namespace {

using namespace varko::shell;

std::mutex traceMu;

void trace(const std::string& line) {
  std::lock_guard lock(traceMu);
  std::printf("demo: %s\n", line.c_str());
  // Output to a pipe is block-buffered, so without the flush a reader would see the traces late.
  std::fflush(stdout);
}

// A folder's files, read once; lookups never touch the file system.
AssetLookup folderLookup(const std::filesystem::path& root) {
  // Copies of the returned lookup share this one map, which lives as long as the last of them.
  auto files = std::make_shared<std::map<std::string, std::string>>();
  // Keys are paths below root with a leading slash: root/assets/app.js is stored as
  // "/assets/app.js".
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    (*files)["/" + entry.path().lexically_relative(root).generic_string()] = bytes.str();
  }
  return [files](std::string_view key) -> std::optional<Asset> {
    auto it = files->find(std::string(key));
    if (it == files->end()) return std::nullopt;
    return Asset{it->second, ""};
  };
}

// Formats in UTC, which the literal Z requires: 0 gives "1970-01-01T00:00:00Z", 20 characters,
// well within the buffer.
std::string rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Built anew for each call, so the agent has been waiting for seven minutes whenever the page
// asks. The lease repeats the agent's session and file so that the two agree.
std::string demoBoard() {
  std::time_t now = std::time(nullptr);
  std::string stamp = rfc3339(now);
  std::string since = rfc3339(now - 7 * 60);
  nlohmann::ordered_json agent = {{"session", "demo-1"}, {"state", "waiting for you"},
                                  {"repo", "varko/demo"}, {"task", "check the shell"},
                                  {"files", {"varko/demo/src/main.cc"}}, {"since", since}};
  nlohmann::ordered_json lease = {{"resource", "varko/demo/src/main.cc"}, {"session", "demo-1"},
                                  {"checkout", "/home/demo/varko"}, {"since", since}};
  return nlohmann::ordered_json{{"agents", {agent}}, {"files", {lease}}, {"at", stamp}}.dump();
}

void handleCall(std::string name, std::string argsJson, BridgeReply reply, std::stop_token cancelled) {
  trace("call " + name + " " + argsJson);
  // This exact name must be tested before the "main.Board." prefix, which would otherwise reject
  // it; main.Board.Rules, for example, falls through to the rejection.
  if (name == "main.Board.Agents") {
    reply.resolve(demoBoard());
  } else if (name.starts_with("main.Board.")) {
    reply.reject("RuntimeError", "the shell demo has no board service");
  } else if (name == "main.Demo.Echo") {
    reply.resolve(argsJson);
  } else if (name == "main.Demo.Fail") {
    reply.reject("RuntimeError", "demo failure");
  } else if (name == "main.Demo.Report") {
    trace("page report " + argsJson);
    reply.resolve("{}");
  } else if (name == "main.Demo.Slow") {
    // The handler runs on the main thread, so the slow answer comes from elsewhere.
    std::thread([reply = std::move(reply), cancelled = std::move(cancelled)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Cancellation is looked at once, after the sleep, and only traced; the reply is resolved
      // either way.
      if (cancelled.stop_requested()) trace("cancelled main.Demo.Slow");
      // Results are JSON text, so a string carries its own quotes.
      reply.resolve("\"slow\"");
    }).detach();
  } else {
    reply.reject("ReferenceError", name + " is not a function");
  }
}

}  // namespace

int main() {
  LogSink log = defaultLogSink;
  std::shared_ptr<NotificationService> notifications = newNotificationService("Varko");
  std::atomic<bool> notificationsOff = false;
  // Does nothing until the window exists, so a second launch before then has something to call.
  // The handlers hold a reference and therefore pick up the later assignment.
  std::function<void()> showBoard = [] {};

  AppSettings settings;
  settings.id = "dev.varko.VarkoShellDemo";
  settings.name = "Varko";
  settings.description = "Your agents at a glance";
  settings.assets = lookupIn(varko_shell_demo_page::kTable);
  if (const char* dir = std::getenv("VARKO_SHELL_DEMO_PAGE")) settings.assets = folderLookup(dir);
  settings.bridge = bridgeHandler(handleCall);
  settings.log = log;
  settings.onSecondLaunch = [&] {
    trace("second launch");
    dispatch([&] { showBoard(); });
  };
  // A failed start is logged and remembered but not returned as an error, so the demo goes on
  // without notifications; post and the stop function then skip the service.
  settings.services.push_back(Service{
      "notifications",
      [&]() -> ErrorText {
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
  // A launch that was handed over ends here with success, before it creates a window or status
  // item of its own.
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
    // Waits for the hide to be done, so the trace comes after it.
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
    // Each post takes its own number from the atomic increment, so posts on different threads
    // can't share one: the first is 1, the next 2.
    int n = ++posts;
    Notification note{"waiting-demo", "demo is waiting for you", "varko/demo",
                      "varko/demo — check <the> shell & post " + std::to_string(n)};
    if (auto err = notifications->post(note)) {
      log(LogLevel::warn, "notify", *err);
    } else {
      trace("posted " + std::to_string(n));
    }
  };
  // Posts from a separate thread so that the action returns without waiting for the notification
  // service.
  app->addAction("demo-notify", [&] { std::thread(post).detach(); });

  auto tray = app->createStatusItem();
  tray->setTemplateImage(data::statusBarTemplatePng());
  tray->setTooltip("Varko");
  // The entries refer to actions by name, so "open-board" must match the name given to addAction
  // above.
  tray->setMenu({MenuEntry::forAction("Open board", "open-board"), MenuEntry::makeSeparator(),
                 MenuEntry::forAction("Quit Varko", "quit", "CmdOrCtrl+Q")});

  notifications->setResponseHandler([&](const std::string& id) {
    trace("notification response " + id);
    dispatch([&] { showBoard(); });
  });

  std::atomic<bool> stopping = false;
  std::mutex tickerMu;
  std::thread ticker;  // guarded by tickerMu
  app->setStartedHandler([&] {
    trace("started");
    dispatch([&] {
      window.center();
      showBoard();
    });
    notifications->requestAuthorization([&](bool granted, ErrorText err) {
      if (!granted || err) log(LogLevel::warn, "notifications not allowed", err.value_or(""));
    });
    post();
    // The lock settles the race with the end of main: either the ticker is stored before stopping
    // is set, and main joins it, or this handler sees stopping and starts no thread.
    std::lock_guard lock(tickerMu);
    if (stopping) return;
    ticker = std::thread([&] {
      for (int n = 1; !stopping; ++n) {
        // The text holds quotes and a closing script tag; dump() escapes the quotes, so the
        // payload remains one JSON value.
        nlohmann::json payload = {{"n", n}, {"text", "tick \"</script><b>" + std::to_string(n) + "\")"}};
        app->emit("tick", payload.dump());
        // n is copied because the loop may have moved on when the queued work runs. Ticks 1, 2 and
        // 3 give the labels "1", "2" and an empty one.
        dispatch([&tray, n] {
          tray->setLabel(n % 3 ? std::to_string(n % 3) : "");
          tray->setTooltip("Varko: 0 working, " + std::to_string(n % 3) + " waiting for you");
        });
        // Sleeps the second in ten slices, so a stop is noticed after about 100 ms rather than a
        // full second.
        for (int i = 0; i < 10 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  });

  ErrorText result = app->run();
  {
    std::lock_guard lock(tickerMu);
    // Set under the lock, so no ticker can be created after this block and the join below needs no
    // lock.
    stopping = true;
  }
  // If the started handler never created the ticker there is nothing to join, and join() on an
  // empty thread would throw.
  if (ticker.joinable()) ticker.join();
  trace("ended");
  if (result) {
    log(LogLevel::error, "run", *result);
    return 1;
  }
  return 0;
}
