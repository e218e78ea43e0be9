// The window shell: the application, its board window, status-bar item and main-thread
// queue, independent of any platform's types.
//
// Start-up, on the thread that becomes the main thread:
//
//   std::string err;
//   auto app = Application::create(settings, err);
//   if (!app) { log("run", err); return 1; }
//   if (app->handedOver()) return 0;       // another instance runs; it was brought forward
//   Window& w = app->createWindow(windowSettings);
//   auto tray = app->createStatusItem();
//   app->setStartedHandler(...);
//   if (auto e = app->run()) { log("run", *e); return 1; }
//
// Thread safety: create, createWindow, createStatusItem, addAction, setStartedHandler and
// run belong to the main thread; quit, emit and activateAction may be called from any
// (emit once the windows exist: they are created during start-up, before run).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/dispatch.h"
#include "shell/log.h"
#include "shell/notifications.h"
#include "shell/status_item.h"
#include "shell/window.h"

namespace varko::shell {

// A service started with the application (before the started handler runs) and stopped
// after its main loop ends, in reverse order. Either hook may be empty.
struct Service {
  std::string name;
  std::function<ErrorText()> start;
  std::function<ErrorText()> stop;
};

struct AppSettings {
  std::string id;           // reverse-domain identifier; the single-instance key
  std::string name;         // e.g. "Varko"
  std::string description;  // e.g. "Your agents at a glance"
  std::vector<Service> services;
  AssetLookup assets;                     // the page files served to every window
  std::shared_ptr<BridgeHandler> bridge;  // page calls; none: every call is rejected
  bool singleInstance = true;
  // Runs in the first instance when a later launch hands over, on the main thread.
  std::function<void()> onSecondLaunch;
  // False: a later launch that finds an instance running ends without activating it (a
  // start at login must not open the board of a program the user started by hand).
  bool activateRunningInstance = true;
  LogSink log;  // empty: defaultLogSink
};

class Application {
 public:
  // Creates the application and makes the calling thread the main thread. With
  // singleInstance, checks for a running instance: when one runs, it is activated (its
  // onSecondLaunch runs) unless activateRunningInstance is false, and the result has
  // handedOver() true. Without a session bus the
  // check falls back to a lock and a socket in $XDG_RUNTIME_DIR (else a private folder
  // under /tmp). Returns null and sets error when the application cannot run (no display).
  static std::unique_ptr<Application> create(AppSettings settings, std::string& error);

  virtual ~Application() = default;

  // True when a running instance took over this launch; the process should end with 0.
  virtual bool handedOver() const = 0;

  // Creates a window (hidden unless settings say otherwise) showing settings.startPath.
  // The application owns it; it lives until the application is destroyed.
  virtual Window& createWindow(const WindowSettings& settings) = 0;
  // Null when no window of that name exists.
  virtual Window* window(std::string_view name) = 0;

  // The caller owns the item; the platform item goes away when it is destroyed.
  virtual std::unique_ptr<StatusItem> createStatusItem() = 0;

  // Registers an application action, reachable by menus (MenuEntry::action) and from
  // outside the process where the platform allows (e.g. `gapplication action ID NAME`).
  // "quit" is built in. fn runs on the main thread.
  virtual void addAction(const std::string& name, std::function<void()> fn) = 0;
  // Runs the named action on the main thread (queued). Unknown names are ignored.
  virtual void activateAction(const std::string& name) = 0;

  // Runs once, on a thread of its own, after every service has started and the main loop
  // is running. It may block; run() waits for it to end before stopping the services.
  virtual void setStartedHandler(std::function<void()> fn) = 0;

  // Starts the services, runs the main loop until quit, stops the services. Returns an
  // error when a service fails to start or the loop cannot run; nothing on a normal end
  // and when handedOver().
  virtual ErrorText run() = 0;

  // Ends the main loop; any thread. The windows' closing hooks are not consulted.
  virtual void quit() = 0;

  // Window::emit on every window; any thread.
  virtual void emit(std::string_view event, std::string_view payloadJson) = 0;
};

}  // namespace varko::shell
