// The GTK realisation of Application: a GtkApplication (single instance over D-Bus, with
// a lock-file fallback when there is no session bus), its windows, actions and services.
#include <gtk/gtk.h>

#include <thread>

#include "shell/gtk/activation.h"
#include "shell/gtk/indicator_item.h"
#include "shell/gtk/instance_lock.h"
#include "shell/gtk/lean_engine.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/web_window.h"
#include "shell/shell.h"

namespace varko::shell {
namespace {

// Without a session bus no status-bar host can see an item: keep the calls harmless.
class AbsentStatusItem final : public StatusItem {
 public:
  void setTemplateImage(std::string_view) override {}
  void setBadge(int, StatusMark) override {}
  void setLabel(std::string_view) override {}
  void setTooltip(std::string_view) override {}
  void setMenu(std::vector<MenuEntry>) override {}
  void setMenuOpeningHandler(std::function<void()>) override {}
};

class GtkShellApplication final : public Application {
 public:
  explicit GtkShellApplication(AppSettings settings) : settings_(std::move(settings)) {
    if (!settings_.log) settings_.log = defaultLogSink;
  }

  ~GtkShellApplication() override {
    if (startedThread_.joinable()) startedThread_.join();
    windows_.clear();
    lock_.reset();
    if (app_) {
      g_signal_handlers_disconnect_by_data(app_, this);
      g_object_unref(app_);
    }
  }

  bool init(std::string& error) {
    g_set_prgname(settings_.id.c_str());
    g_set_application_name(settings_.name.c_str());
    const std::string launchToken = gtk::launchActivationToken();
    gtk::skipDisplayGlProbe();
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "can't open the display";
      return false;
    }
    // X11's WM_CLASS: GTK's start-up capitalises the class ("Dev.varko.Varko"); the
    // application id in both parts names the desktop file, which is how shells and docks
    // tie windows to it.
    gdk_set_program_class(settings_.id.c_str());
    if (!g_application_id_is_valid(settings_.id.c_str())) {
      error = "invalid application id \"" + settings_.id + "\"";
      return false;
    }
    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    if (!settings_.singleInstance) flags = G_APPLICATION_NON_UNIQUE;
    app_ = gtk::newTokenPassingApplication(settings_.id.c_str(), flags, launchToken);
    g_application_set_option_context_summary(G_APPLICATION(app_), settings_.description.c_str());
    g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);

    GError* err = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &err)) {
      error = err ? err->message : "can't register the application";
      if (err) g_error_free(err);
      return false;
    }
    addAction("quit", [this] { g_application_quit(G_APPLICATION(app_)); });
    if (!settings_.singleInstance) {
      gtk::noteActivationToken(launchToken);
      return true;
    }

    if (g_application_get_is_remote(G_APPLICATION(app_))) {
      // For a remote instance, run sends "activate" to the primary, which brings its
      // window forward, flushes the bus and returns without a main loop. The primary may
      // raise its window only with this launch's token, which goes along.
      if (settings_.activateRunningInstance) g_application_run(G_APPLICATION(app_), 0, nullptr);
      handedOver_ = true;
      return true;
    }
    // The first showing of a window belongs to this launch.
    gtk::noteActivationToken(launchToken);
    if (!g_application_get_dbus_connection(G_APPLICATION(app_))) {
      // GApplication without a bus makes every launch a primary: keep our own lock.
      settings_.log(LogLevel::warn, "session bus unavailable", sessionBusError());
      std::string lockError;
      lock_ = gtk::InstanceLock::acquire(settings_.id, "", lockError);
      if (!lock_) {
        settings_.log(LogLevel::warn, "single-instance lock unavailable", lockError);
      } else if (lock_->role() == gtk::InstanceLock::Role::secondary) {
        if (settings_.activateRunningInstance) {
          if (auto e = lock_->handOver()) settings_.log(LogLevel::warn, "hand-over failed", *e);
        }
        handedOver_ = true;
      } else if (auto e = lock_->listen([this] { secondLaunch(); })) {
        settings_.log(LogLevel::warn, "single-instance lock unavailable", *e);
      }
    }
    return true;
  }

  bool handedOver() const override { return handedOver_; }

  Window& createWindow(const WindowSettings& settings) override {
    if (!schemeRegistered_) {
      gtk::registerAssetScheme(settings_.assets);
      schemeRegistered_ = true;
    }
    windows_.push_back(std::make_unique<gtk::WebWindow>(app_, settings, settings_.bridge, settings_.log));
    return *windows_.back();
  }

  Window* window(std::string_view name) override {
    for (auto& w : windows_) {
      if (w->name() == name) return w.get();
    }
    return nullptr;
  }

  std::unique_ptr<StatusItem> createStatusItem() override {
    if (!g_application_get_dbus_connection(G_APPLICATION(app_))) return std::make_unique<AbsentStatusItem>();
    return std::make_unique<gtk::IndicatorItem>(app_, settings_.id, settings_.log);
  }

  void addAction(const std::string& name, std::function<void()> fn) override {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect_data(action, "activate", G_CALLBACK(onAction), new std::function<void()>(std::move(fn)),
                          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                          GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }

  void activateAction(const std::string& name) override {
    GtkApplication* app = GTK_APPLICATION(g_object_ref(app_));
    dispatch([app, name] {
      if (g_action_group_has_action(G_ACTION_GROUP(app), name.c_str())) {
        g_action_group_activate_action(G_ACTION_GROUP(app), name.c_str(), nullptr);
      }
      g_object_unref(app);
    });
  }

  void setStartedHandler(std::function<void()> fn) override { started_ = std::move(fn); }

  ErrorText run() override {
    if (handedOver_) return std::nullopt;
    size_t startedServices = 0;
    for (auto& service : settings_.services) {
      if (service.start) {
        if (auto e = service.start()) {
          stopServices(startedServices);
          gtk::closeMainQueue();
          return e;
        }
      }
      ++startedServices;
    }
    // The board window may be hidden and the status bar has no window: nothing else keeps
    // the application alive until it is told to quit.
    g_application_hold(G_APPLICATION(app_));
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    gtk::closeMainQueue();
    // The started handler may still use the services: it ends before they stop.
    if (startedThread_.joinable()) startedThread_.join();
    for (auto& w : windows_) w->hide();
    stopServices(startedServices);
    if (status != 0) return "the application ended with status " + std::to_string(status);
    return std::nullopt;
  }

  void quit() override {
    GtkApplication* app = GTK_APPLICATION(g_object_ref(app_));
    dispatch([app] {
      g_application_quit(G_APPLICATION(app));
      g_object_unref(app);
    });
  }

  void emit(std::string_view event, std::string_view payloadJson) override {
    for (auto& w : windows_) w->emit(event, payloadJson);
  }

 private:
  static void onActivate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    if (!self->activatedOnce_) {
      // The first activation is this launch's own; the main loop starts right after.
      self->activatedOnce_ = true;
      if (self->started_) self->startedThread_ = std::thread(self->started_);
      return;
    }
    self->secondLaunch();
  }

  static void onAction(GSimpleAction*, GVariant*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
  }

  void secondLaunch() {
    if (settings_.onSecondLaunch) settings_.onSecondLaunch();
  }

  void stopServices(size_t count) {
    for (size_t i = count; i-- > 0;) {
      auto& service = settings_.services[i];
      if (!service.stop) continue;
      if (auto e = service.stop()) settings_.log(LogLevel::warn, "service stop failed", service.name + ": " + *e);
    }
  }

  static std::string sessionBusError() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus) {
      g_object_unref(bus);
      return "the application could not register on the session bus";
    }
    std::string text = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return text + "; no status-bar item, single instance by lock file";
  }

  AppSettings settings_;
  GtkApplication* app_ = nullptr;
  std::unique_ptr<gtk::InstanceLock> lock_;
  std::vector<std::unique_ptr<gtk::WebWindow>> windows_;
  std::function<void()> started_;
  std::thread startedThread_;  // the started handler; joined before the services stop
  bool handedOver_ = false;
  bool activatedOnce_ = false;
  bool schemeRegistered_ = false;
};

}  // namespace

std::unique_ptr<Application> Application::create(AppSettings settings, std::string& error) {
  gtk::openMainQueue();
  auto app = std::make_unique<GtkShellApplication>(std::move(settings));
  if (!app->init(error)) return nullptr;
  return app;
}

}  // namespace varko::shell
