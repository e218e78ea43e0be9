// The GTK realisation of Window: a GtkWindow holding a WebKitWebView that shows the
// embedded page from the "varko" scheme.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/gtk/announcer.h"
#include "shell/log.h"
#include "shell/window.h"

namespace varko::shell::gtk {

inline constexpr const char* kScheme = "varko";
inline constexpr const char* kOrigin = "varko://app";

// Registers the scheme on the default web context, serving from lookup. Main thread,
// once per process; later calls replace the lookup.
void registerAssetScheme(AssetLookup lookup);

// True for the addresses the window may navigate to: our scheme's host and about:blank.
bool navigationAllowed(const char* uri);

// How long the window waits before reloading a page whose process ended, after that many
// such ends in a row: 1 s, doubling each time, at most a minute.
int reloadDelayMs(int crashesInARow);

// The rest delay in seconds: VARKO_REST_SECONDS when it is a whole number (0: never rest),
// else the window's setting.
int restDelaySeconds(int configured);

// Page -> host events, which the page sends through the same message handler as its calls
// ({event, payload} instead of {name, args}) and which never reach the program's bridge.
// "state": what the page needs to come back as it was (its view, open card, typed text,
// filters, scroll positions, focus), opaque JSON kept by the window and handed to every
// new document of the page as the host event "restore".
inline constexpr const char* kPageStateEvent = "state";
inline constexpr const char* kRestoreEvent = "restore";
// The most state the window keeps; a larger one is refused (the page keeps working, it
// only comes back from a rest without it).
inline constexpr std::size_t kMaxPageStateBytes = 256 * 1024;

class WebWindow final : public Window {
 public:
  WebWindow(GtkApplication* app, const WindowSettings& settings,
            std::shared_ptr<BridgeHandler> bridge, LogSink log);
  ~WebWindow() override;

  const std::string& name() const override { return name_; }
  void show() override;
  void hide() override;
  void focus() override;
  void center() override;
  bool visible() const override;
  void prepare() override;
  void setClosingHook(std::function<bool()> hook) override { closingHook_ = std::move(hook); }
  bool emit(std::string_view event, std::string_view payloadJson) override;

  GtkWindow* gtkWindow() const { return window_; }
  // True while the page rests: no page processes, until the window shows.
  bool resting() const { return view_ == nullptr; }

 private:
  // A fresh web context, content manager and view, loading the start page. The context is
  // the view's own, so that resting can end every process WebKit started for it.
  void buildView();
  void rest();
  void restSoon();
  static gboolean onRestDue(gpointer self);
  // Says over the page why it is not there (a page process that ended); "" hides it.
  void showNote(const std::string& text);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self);
  static gboolean onReloadDue(gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onTrimDue(gpointer self);
  void trimHeapSoon();

  void handleCall(JSCValue* value, WebKitScriptMessageReply* reply);

  std::string name_;
  std::string startUri_;
  std::vector<std::string> replayOnLoad_;
  GdkRGBA background_{};
  int restDelayS_ = 0;
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;  // the view, with the note over it
  GtkLabel* note_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // these three are gone while the page rests
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The view that queued emits reach, read on the main thread; the window's own, so that an
  // emit queued before a rest or the window's end finds nothing rather than a freed view.
  std::shared_ptr<WebKitWebView*> liveView_ = std::make_shared<WebKitWebView*>(nullptr);
  std::string pageState_;  // the page's latest "state", JSON
  std::mutex replayMu_;    // emit runs on any thread
  std::vector<std::pair<std::string, std::string>> replay_;  // event name, latest script
  std::shared_ptr<BridgeHandler> bridge_;
  std::unique_ptr<Announcer> announcer_;  // the page's live regions, read out
  // Shared with queued emits, which may run after a load began.
  std::shared_ptr<HeldEvents> held_ = std::make_shared<HeldEvents>();
  // Shared with the replies under way, which may come after the window has gone.
  std::shared_ptr<CallsUnderWay> calls_ = std::make_shared<CallsUnderWay>();
  LogSink log_;
  std::function<bool()> closingHook_;
  std::optional<std::pair<int, int>> lastPosition_;
  guint reloadSource_ = 0;  // a reload waiting after the page process ended
  guint trimSource_ = 0;    // the heap's trim once the window has gone quiet hidden
  guint restSource_ = 0;    // the page's rest, once the window has been hidden a while
  int crashes_ = 0;         // page-process ends in a row
  gint64 lastCrashUs_ = 0;  // monotonic time of the last one
};

}  // namespace varko::shell::gtk
