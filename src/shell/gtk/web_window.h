// The GTK realisation of Window: a GtkWindow holding a WebKitWebView that shows the
// embedded page from the "varko" scheme.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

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
  void setClosingHook(std::function<bool()> hook) override { closingHook_ = std::move(hook); }
  bool emit(std::string_view event, std::string_view payloadJson) override;

  GtkWindow* gtkWindow() const { return window_; }

 private:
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
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<BridgeHandler> bridge_;
  std::unique_ptr<Announcer> announcer_;  // the page's live regions, read out
  // Shared with queued emits, which may run after a load began.
  std::shared_ptr<HeldEvents> held_ = std::make_shared<HeldEvents>();
  LogSink log_;
  std::function<bool()> closingHook_;
  std::optional<std::pair<int, int>> lastPosition_;
  guint reloadSource_ = 0;  // a reload waiting after the page process ended
  guint trimSource_ = 0;    // the heap's trim once the window has gone quiet hidden
  int crashes_ = 0;         // page-process ends in a row
  gint64 lastCrashUs_ = 0;  // monotonic time of the last one
};

}  // namespace varko::shell::gtk
