// Notifications through libnotify (the freedesktop notification server on the session bus).
#include <libnotify/notify.h>

#include <map>
#include <memory>
#include <mutex>

#include "shell/dispatch.h"
#include "shell/notifications.h"

namespace varko::shell {
namespace {

// State the server's action callbacks reach; they may outlive a posting call.
struct Responses {
  std::mutex mu;
  std::function<void(const std::string&)> handler;  // guarded by mu
};

struct ActionTarget {
  std::shared_ptr<Responses> responses;
  std::string id;
};

void onDefaultAction(NotifyNotification*, char*, gpointer data) {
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
  explicit LibnotifyService(std::string appName) : appName_(std::move(appName)) {}
  ~LibnotifyService() override { dispatchAndWait([this] { release(); }); }

  ErrorText start() override {
    ErrorText error = std::string("the application has ended");
    dispatchAndWait([&] {
      if (!notify_is_initted() && !notify_init(appName_.c_str())) {
        error = "can't initialise notifications";
        return;
      }
      char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
      if (!notify_get_server_info(&name, &vendor, &version, &spec)) {
        notify_uninit();
        error = "no notification server on the session bus";
        return;
      }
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
      started_ = true;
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
  ErrorText show(const Notification& n) {
    if (!started_) return std::string("notifications are not started");
    // There is no subtitle line: it leads the body.
    std::string body = n.subtitle.empty() ? n.body : n.subtitle + "\n" + n.body;
    if (markup_) {
      // Servers that read markup in bodies would otherwise take "<" and "&" in agents'
      // tasks as markup.
      char* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* notification;
    auto it = live_.find(n.id);
    if (it == live_.end()) {
      notification = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
      notify_notification_add_action(notification, "default", "Open", onDefaultAction,
                                     new ActionTarget{responses_, n.id}, freeTarget);
      live_.emplace(n.id, notification);
    } else {
      notification = it->second;
      notify_notification_update(notification, n.title.c_str(), body.c_str(), nullptr);
    }
    GError* err = nullptr;
    if (!notify_notification_show(notification, &err)) {
      std::string text = err ? err->message : "the notification server refused it";
      if (err) g_error_free(err);
      return text;
    }
    return std::nullopt;
  }

  void release() {
    for (auto& [id, notification] : live_) g_object_unref(notification);
    live_.clear();
    if (started_) notify_uninit();
    started_ = false;
  }

  std::string appName_;
  std::shared_ptr<Responses> responses_ = std::make_shared<Responses>();
  // The rest is touched on the main thread only.
  std::map<std::string, NotifyNotification*> live_;
  bool started_ = false;
  bool markup_ = false;
};

}  // namespace

std::shared_ptr<NotificationService> newNotificationService(std::string appName) {
  return std::make_shared<LibnotifyService>(std::move(appName));
}

}  // namespace varko::shell
