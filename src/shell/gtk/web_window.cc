#include "shell/gtk/web_window.h"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "page/content_type.h"
#include "shell/dispatch.h"
#include "shell/gtk/activation.h"
#include "shell/gtk/announcer.h"
#include "shell/gtk/lean_engine.h"
#include "shell/gtk/page_scripts.h"

namespace varko::shell::gtk {
namespace {

// A document of our own page: the only one served assets, handed host data or answered.
bool isOurPage(const char* uri) { return uri && g_str_has_prefix(uri, "varko://app/"); }

// The scheme handler outlives every window; the lookup is set once at start-up.
AssetLookup* schemeLookup = nullptr;

constexpr std::string_view kNotFound = "not found\n";

void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             const std::string& contentType, std::string_view bytes) {
  // The bytes are embedded data or a literal: static, so the stream need not copy them.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), bytes.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, bytes.size());
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string mime = contentType.substr(0, contentType.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> key;
  if (isOurPage(uri)) {
    key = assetKeyForPath(webkit_uri_scheme_request_get_path(request));
  }
  std::optional<Asset> asset;
  if (key && schemeLookup && *schemeLookup) asset = (*schemeLookup)(*key);
  if (!asset) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", kNotFound);
    return;
  }
  std::string type = asset->contentType.empty() ? std::string(page::contentTypeFor(*key)) : asset->contentType;
  respond(request, 200, "OK", type, asset->bytes);
}

std::string cssColor(Color c) {
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(c.a / 255.0) + ")";
}

// A web context for the board's one local page, which stays loaded for hours, mostly
// hidden. Each view gets its own, so that when the page rests, dropping the view and its
// context ends every process WebKit started for them.
WebKitWebContext* newBoardContext() {
  static const bool lean = (preferLeanWebEngine(), true);
  (void)lean;
  static bool first = true;
  WebKitWebContext* c = first ? withoutHostGlDriver(webkit_web_context_new) : webkit_web_context_new();
  first = false;
  // One page from memory: no cache of other documents or of resources to keep.
  webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(c, kScheme, onSchemeRequest, nullptr, nullptr);
  return c;
}

}  // namespace

void registerAssetScheme(AssetLookup lookup) {
  if (schemeLookup) {
    *schemeLookup = std::move(lookup);
    return;
  }
  schemeLookup = new AssetLookup(std::move(lookup));
}

bool navigationAllowed(const char* uri) {
  return isOurPage(uri) || (uri && std::strcmp(uri, "about:blank") == 0);
}

int restDelaySeconds(int configured) {
  const char* text = g_getenv("VARKO_REST_SECONDS");
  if (text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 0 && n <= 24 * 3600) return static_cast<int>(n);
  }
  return std::max(configured, 0);
}

WebWindow::WebWindow(GtkApplication* app, const WindowSettings& settings,
                     std::shared_ptr<BridgeHandler> bridge, LogSink log)
    : name_(settings.name),
      startUri_(std::string(kOrigin) + (settings.startPath.empty() ? "/" : settings.startPath)),
      replayOnLoad_(settings.replayOnLoad),
      background_{settings.background.r / 255.0, settings.background.g / 255.0, settings.background.b / 255.0,
                  settings.background.a / 255.0},
      restDelayS_(restDelaySeconds(settings.restAfterSeconds)),
      bridge_(std::move(bridge)),
      log_(std::move(log)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_application(window_, app);
  gtk_widget_set_name(GTK_WIDGET(window_), settings.name.c_str());
  gtk_window_set_role(window_, settings.name.c_str());
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  GdkGeometry geometry{};
  geometry.min_width = settings.minWidth;
  geometry.min_height = settings.minHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: " + cssColor(settings.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  if (!settings.iconPng.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader &&
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(settings.iconPng.data()),
                                settings.iconPng.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window_, icon);
    }
    if (loader) g_object_unref(loader);
  }

  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  note_ = GTK_LABEL(gtk_label_new(nullptr));
  GtkCssProvider* noteCss = gtk_css_provider_new();
  gtk_css_provider_load_from_data(noteCss, "label { color: #c9ccd3; font-size: 15px; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(note_)), GTK_STYLE_PROVIDER(noteCss),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(noteCss);
  gtk_label_set_line_wrap(note_, TRUE);
  gtk_label_set_justify(note_, GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(GTK_WIDGET(note_), GTK_ALIGN_CENTER);
  gtk_widget_set_valign(GTK_WIDGET(note_), GTK_ALIGN_CENTER);
  gtk_widget_set_no_show_all(GTK_WIDGET(note_), TRUE);
  gtk_overlay_add_overlay(overlay_, GTK_WIDGET(note_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  gtk_widget_show(GTK_WIDGET(overlay_));
  announcer_ = std::make_unique<Announcer>(window_, overlay_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);

  buildView();
  if (!settings.hidden) show();
}

void WebWindow::buildView() {
  context_ = newBoardContext();
  content_ = webkit_user_content_manager_new();
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                          kRelayWorld);
  WebKitUserScript* shim = webkit_user_script_new(
      kPageShimScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, shim);
  webkit_user_script_unref(shim);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);

  WebKitSettings* web = webkit_settings_new();
  // Software rendering draws the page just as well and costs far less memory.
  webkit_settings_set_hardware_acceleration_policy(web, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
  if (g_getenv("VARKO_SHELL_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(web, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, "settings", web, nullptr));
  g_object_unref(web);
  webkit_web_view_set_background_color(view_, &background_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);

  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  announcer_->attach(view_, content_, kRelayWorld);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  *liveView_ = view_;
  webkit_web_view_load_uri(view_, startUri_.c_str());
}

void WebWindow::rest() {
  if (!view_ || visible()) return;
  // What the host says from now on waits for the next page.
  held_->setLoaded(false);
  *liveView_ = nullptr;
  if (reloadSource_) {
    g_source_remove(reloadSource_);
    reloadSource_ = 0;
  }
  showNote("");
  // The ending is ours: no handler hears it, so it never counts as a crash.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  announcer_->detach();
  webkit_web_view_terminate_web_process(view_);
  // The overlay holds the view's only reference; the context goes with the view, and with
  // it WebKit's network process.
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  g_object_unref(content_);
  content_ = nullptr;
  g_object_unref(context_);
  context_ = nullptr;
  trimHeapSoon();
}

void WebWindow::restSoon() {
  if (restSource_) g_source_remove(restSource_);
  restSource_ = restDelayS_ > 0 ? g_timeout_add_seconds(static_cast<guint>(restDelayS_), onRestDue, this) : 0;
}

gboolean WebWindow::onRestDue(gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->restSource_ = 0;
  self->rest();
  return G_SOURCE_REMOVE;
}

void WebWindow::showNote(const std::string& text) {
  gtk_label_set_text(note_, text.c_str());
  gtk_widget_set_visible(GTK_WIDGET(note_), !text.empty());
}

WebWindow::~WebWindow() {
  announcer_.reset();
  if (reloadSource_) g_source_remove(reloadSource_);
  if (trimSource_) g_source_remove(trimSource_);
  if (restSource_) g_source_remove(restSource_);
  *liveView_ = nullptr;
  if (content_) g_signal_handlers_disconnect_by_data(content_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

namespace {

void runInPage(WebKitWebView* view, const std::string& script) {
  // Host data goes to our own page only.
  if (isOurPage(webkit_web_view_get_uri(view))) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace

void WebWindow::show() {
  if (restSource_) {
    g_source_remove(restSource_);
    restSource_ = 0;
  }
  // After a rest, a fresh page; it gets the latest board and its state when its document
  // exists, and the window shows meanwhile.
  if (!view_) buildView();
  if (lastPosition_) gtk_window_move(window_, lastPosition_->first, lastPosition_->second);
  // What came while hidden goes first, so the page has the latest board when it hears that
  // it is shown and draws that at once.
  for (const std::string& script : held_->setShown(true)) runInPage(view_, script);
  gtk_widget_show(GTK_WIDGET(window_));
  // The request to map the window goes out now, not when the main loop next runs.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
}

void WebWindow::prepare() {
  if (view_ || visible()) return;
  buildView();
  restSoon();
}

void WebWindow::hide() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // Some window managers forget where an unmapped window was; put it back there on show.
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  lastPosition_ = {x, y};
  gtk_widget_hide(GTK_WIDGET(window_));
  held_->setShown(false);
  trimHeapSoon();
  restSoon();
}

void WebWindow::trimHeapSoon() {
  // A few seconds on, when WebKit's work for the hide or the load is done.
  if (trimSource_) g_source_remove(trimSource_);
  trimSource_ = g_timeout_add_seconds(5, onTrimDue, this);
}

gboolean WebWindow::onTrimDue(gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->trimSource_ = 0;
  if (!self->visible()) returnFreeHeapToSystem();
  return G_SOURCE_REMOVE;
}

void WebWindow::focus() {
  if (!visible()) show();
  presentWindow(window_);
}

void WebWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, w);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  int x = area.x + std::max(0, (area.width - width) / 2);
  int y = area.y + std::max(0, (area.height - height) / 2);
  gtk_window_move(window_, x, y);
  lastPosition_ = {x, y};
}

bool WebWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool WebWindow::emit(std::string_view event, std::string_view payloadJson) {
  auto script = emitScript(event, payloadJson);
  if (!script) return false;
  if (std::find(replayOnLoad_.begin(), replayOnLoad_.end(), event) != replayOnLoad_.end()) {
    std::lock_guard lock(replayMu_);
    auto it = std::find_if(replay_.begin(), replay_.end(), [&](const auto& e) { return e.first == event; });
    if (it == replay_.end()) {
      replay_.emplace_back(std::string(event), *script);
    } else {
      it->second = *script;
    }
  }
  // A held event costs no wake-up of the main thread or the page.
  auto now = held_->offer(event, std::move(*script), payloadJson);
  if (!now) return true;
  dispatch([live = std::weak_ptr<WebKitWebView*>(liveView_), script = std::move(*now)] {
    if (auto view = live.lock(); view && *view) runInPage(*view, script);
  });
  return true;
}

void WebWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->held_->setLoaded(false);
    // A new document (after a rest, a crash or a reload) starts where the last one was, and
    // with the latest of what it would otherwise have to ask for.
    if (!self->pageState_.empty()) {
      if (auto script = emitScript(kRestoreEvent, self->pageState_)) self->held_->offer(kRestoreEvent, *script);
    }
    std::lock_guard lock(self->replayMu_);
    for (const auto& [name, script] : self->replay_) self->held_->offer(name, script);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // The document that made the calls under way is gone; nobody waits for their replies.
    self->calls_->newDocument();
    self->showNote("");
    for (const std::string& script : self->held_->setLoaded(true)) runInPage(view, script);
  } else if (event == WEBKIT_LOAD_FINISHED && !self->visible()) {
    self->trimHeapSoon();  // a start hidden, or a reload after the page process ended
  }
}

gboolean WebWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  bool cancelled = self->closingHook_ && self->closingHook_();
  // The window is never destroyed while the application runs: a close that goes ahead
  // only hides it.
  if (!cancelled) self->hide();
  return TRUE;
}

gboolean WebWindow::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<WebWindow*>(data)->handleCall(value, reply);
  return TRUE;
}

namespace {

std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
  std::optional<std::string> text;
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    text = s;
    g_free(s);
  }
  g_object_unref(v);
  return text;
}

// A whole number property, else 0 (the page's ids start at 1).
std::int64_t idProperty(JSCValue* object, const char* name) {
  std::int64_t id = 0;
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (jsc_value_is_number(v)) {
    double d = jsc_value_to_double(v);
    if (d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
      id = static_cast<std::int64_t>(d);
    }
  }
  g_object_unref(v);
  return id;
}

}  // namespace

void WebWindow::handleCall(JSCValue* value, WebKitScriptMessageReply* reply) {
  // A message is a call {id, name, args} or a cancel {cancel: id}.
  bool isObject = jsc_value_is_object(value);
  if (isObject && jsc_value_object_has_property(value, "cancel")) {
    calls_->cancel(idProperty(value, "cancel"));
    JSCValue* done = jsc_value_new_string(jsc_value_get_context(value), R"({"result":null})");
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  CallsUnderWay::Call call = calls_->start(isObject ? idProperty(value, "id") : 0);

  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  BridgeReply answer([reply, context, calls = calls_, key = call.key](BridgeReply::Outcome outcome) {
    dispatch([reply, context, calls, key, outcome = std::move(outcome)] {
      calls->finish(key);
      // Always an answer, even to a document that has gone, so WebKit's reply is released.
      JSCValue* result = jsc_value_new_string(context, replyEnvelope(outcome).c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });

  // Messages are answered for our own page only; the relay runs only in its top frame.
  if (!view_ || !isOurPage(webkit_web_view_get_uri(view_))) {
    answer.reject("SecurityError", "calls are accepted from the board page only");
    return;
  }
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "event")) {
    std::string event = stringProperty(value, "event").value_or("");
    if (event != kPageStateEvent) {
      answer.reject("ReferenceError", "no page event " + event);
      return;
    }
    std::string payload = stringProperty(value, "payload").value_or("");
    if (payload.size() > kMaxPageStateBytes || !nlohmann::json::accept(payload)) {
      answer.reject("RangeError", "the page's state must be one JSON value of at most 256 KiB");
      return;
    }
    pageState_ = std::move(payload);
    answer.resolve("{}");
    return;
  }
  std::string name, args = "[]";
  if (isObject) {
    name = stringProperty(value, "name").value_or("");
    if (auto a = stringProperty(value, "args")) args = std::move(*a);
  }
  if (name.empty()) {
    answer.reject("TypeError", "a call needs a name");
    return;
  }
  if (!bridge_) {
    answer.reject("ReferenceError", name + " is not available");
    return;
  }
  // The handler only hands the call on: the program runs it on its own bounded pool.
  try {
    bridge_->call(std::move(name), std::move(args), std::move(answer), std::move(call.cancelled));
  } catch (const std::exception& e) {
    answer.reject("Error", e.what());
  }
}

gboolean WebWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (navigationAllowed(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* WebWindow::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

int reloadDelayMs(int crashesInARow) {
  constexpr int kFirst = 1'000, kMost = 60'000;
  if (crashesInARow <= 0) return 0;
  const int doublings = std::min(crashesInARow - 1, 6);
  return std::min(kFirst << doublings, kMost);
}

void WebWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // An ending we asked for is no crash: the page is rebuilt when the window shows.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Until the reloaded page exists, what the host says waits for it.
  self->held_->setLoaded(false);
  // A page that keeps crashing must not be restarted in a tight loop: each crash soon after
  // the last waits twice as long, and a page that stayed up a while starts over.
  constexpr gint64 kCalmUs = 120 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (self->crashes_ > 0 && now - self->lastCrashUs_ > kCalmUs) self->crashes_ = 0;
  self->lastCrashUs_ = now;
  const int delay = reloadDelayMs(++self->crashes_);
  const int seconds = std::max(1, delay / 1000);
  if (self->log_) {
    self->log_(LogLevel::warn, "page process ended",
               std::string(reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended") +
                   "; reloading in " + std::to_string(seconds) + " s");
  }
  // Rather than a blank window: what happened and when the board comes back.
  self->showNote("The board stopped unexpectedly.\nTrying again in " + std::to_string(seconds) +
                 (seconds == 1 ? " second…" : " seconds…"));
  if (self->reloadSource_) g_source_remove(self->reloadSource_);
  self->reloadSource_ = g_timeout_add(static_cast<guint>(delay), onReloadDue, self);
}

gboolean WebWindow::onReloadDue(gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->reloadSource_ = 0;
  if (self->view_) webkit_web_view_load_uri(self->view_, self->startUri_.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace varko::shell::gtk
