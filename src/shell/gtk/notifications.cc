// Notifications through libnotify (the freedesktop notification server on the session bus).
//
// The server is a separate process that may start after us, stop or be replaced; the
// service watches its bus name and follows it instead of deciding once at start.
#include <libnotify/notify.h>

#include <map>
#include <memory>
#include <mutex>

#include "shell/dispatch.h"
#include "shell/gtk/activation.h"
#include "shell/notifications.h"

namespace varko::shell {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";

// State the server's action callbacks reach; they may outlive a posting call.
struct Responses {
  std::mutex mu;
  std::function<void(const std::string&)> handler;  // guarded by mu
};

struct ActionTarget {
  std::shared_ptr<Responses> responses;
  std::string id;
};

void onDefaultAction(NotifyNotification* notification, char*, gpointer data) {
  // The server sends the token for raising our window just before the action.
  if (const char* token = notify_notification_get_activation_token(notification)) {
    gtk::noteActivationToken(token);
  }
  auto* target = static_cast<ActionTarget*>(data);
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(target->responses->mu);
    handler = target->responses->handler;
  }
  if (handler) handler(target->id);
}

void freeTarget(gpointer data) { delete static_cast<ActionTarget*>(data); }

class LibnotifyService final : public NotificationService {
 public:
  LibnotifyService(std::string appName, std::string appId, LogSink log)
      : appName_(std::move(appName)), appId_(std::move(appId)), log_(log ? std::move(log) : defaultLogSink) {}
  ~LibnotifyService() override { dispatchAndWait([this] { release(); }); }

  ErrorText start() override {
    ErrorText error = std::string("the application has ended");
    dispatchAndWait([&] {
      GError* err = nullptr;
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
      if (!bus) {
        error = err ? err->message : "no session bus";
        if (err) g_error_free(err);
        return;
      }
      if (!notify_is_initted() && !notify_init(appName_.c_str())) {
        g_object_unref(bus);
        error = "can't initialise notifications";
        return;
      }
      bus_ = bus;
      started_ = true;
      // Asking the server also starts one that the bus can activate.
      available_ = readServer();
      if (!available_) log_(LogLevel::warn, "notifications unavailable", "no notification server on the session bus");
      watch_ = g_bus_watch_name_on_connection(bus_, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, onAppeared,
                                              onVanished, this, nullptr);
      error.reset();
    });
    return error;
  }

  ErrorText stop() override {
    dispatchAndWait([this] { release(); });
    return std::nullopt;
  }

  void requestAuthorization(std::function<void(bool, ErrorText)> done) override {
    // The freedesktop server asks nobody: a running server shows what it is sent.
    done(true, std::nullopt);
  }

  ErrorText post(const Notification& n) override {
    ErrorText error = std::string("the application has ended");
    dispatchAndWait([&] { error = show(n); });
    return error;
  }

  void setResponseHandler(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(responses_->mu);
    responses_->handler = std::move(handler);
  }

 private:
  // Reads what the server offers; false when there is none.
  bool readServer() {
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
    if (!notify_get_server_info(&name, &vendor, &version, &spec)) return false;
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec);
    markup_ = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c; c = c->next) {
      if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup_ = true;
    }
    g_list_free_full(caps, g_free);
    return true;
  }

  static void onAppeared(GDBusConnection*, const char*, const char*, gpointer self) {
    auto* service = static_cast<LibnotifyService*>(self);
    if (service->available_ || !service->readServer()) return;
    service->available_ = true;
    service->log_(LogLevel::info, "notifications available", "");
  }

  static void onVanished(GDBusConnection*, const char*, gpointer self) {
    auto* service = static_cast<LibnotifyService*>(self);
    if (!service->available_) return;
    service->available_ = false;
    // The next server knows none of the notifications shown so far.
    service->forgetLive();
    service->log_(LogLevel::warn, "notifications unavailable", "the notification server left the session bus");
  }

  ErrorText show(const Notification& n) {
    if (!started_) return std::string("notifications are not started");
    if (!available_) return std::nullopt;  // said once when the server went
    std::string body = bodyWithSubtitle(n);
    if (markup_) {
      // Servers that read markup in bodies would otherwise take "<" and "&" in agents'
      // tasks as markup.
      char* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    const char* icon = appId_.empty() ? nullptr : appId_.c_str();
    NotifyNotification* notification;
    auto it = live_.find(n.id);
    if (it == live_.end()) {
      notification = notify_notification_new(n.title.c_str(), body.c_str(), icon);
      if (!appId_.empty()) notify_notification_set_hint_string(notification, "desktop-entry", appId_.c_str());
      notify_notification_add_action(notification, "default", "Open board", onDefaultAction,
                                     new ActionTarget{responses_, n.id}, freeTarget);
      live_.emplace(n.id, notification);
    } else {
      notification = it->second;
      notify_notification_update(notification, n.title.c_str(), body.c_str(), icon);
    }
    GError* err = nullptr;
    if (!notify_notification_show(notification, &err)) {
      std::string text = err ? err->message : "the notification server refused it";
      if (err) g_error_free(err);
      return text;
    }
    return std::nullopt;
  }

  void forgetLive() {
    for (auto& [id, notification] : live_) g_object_unref(notification);
    live_.clear();
  }

  void release() {
    if (watch_) g_bus_unwatch_name(watch_);
    watch_ = 0;
    forgetLive();
    if (started_) notify_uninit();
    started_ = false;
    available_ = false;
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
  }

  std::string appName_;
  std::string appId_;
  LogSink log_;
  std::shared_ptr<Responses> responses_ = std::make_shared<Responses>();
  // The rest is touched on the main thread only.
  std::map<std::string, NotifyNotification*> live_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  bool started_ = false;
  bool available_ = false;
  bool markup_ = false;
};

}  // namespace

std::shared_ptr<NotificationService> newNotificationService(std::string appName, std::string appId, LogSink log) {
  return std::make_shared<LibnotifyService>(std::move(appName), std::move(appId), std::move(log));
}

}  // namespace varko::shell
