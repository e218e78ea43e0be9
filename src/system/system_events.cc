#include "system/system_events.h"

#include <gio/gio.h>

#include <chrono>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "core/log.h"

namespace varko::system {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
// A network change is often a burst (an address, then routes); one call covers it.
constexpr guint kCoalesceMs = 300;

bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

struct SystemEvents::Watcher {
  std::function<void(std::string_view)> onWake;
  GMainContext* context = nullptr;
  // Set by the owner to end the thread. A flag, not GMainLoop's quit: a quit sent before
  // the loop starts running is lost, and a stop right after start-up would wait forever.
  std::atomic<bool> stopping{false};
  GDBusConnection* systemBus = nullptr;
  guint sleepSubscription = 0;
  GNetworkMonitor* network = nullptr;
  gulong networkHandler = 0;
  // The monitor emits on the context it was made in, which may be another thread's.
  std::atomic<bool> networkPending{false};
  std::thread thread;

  void run(std::promise<void>& ready) {
    g_main_context_push_thread_default(context);
    watchSleep();
    watchNetwork();
    ready.set_value();
    while (!stopping.load()) g_main_context_iteration(context, TRUE);
    if (network && networkHandler) g_signal_handler_disconnect(network, networkHandler);
    if (systemBus) {
      if (sleepSubscription) g_dbus_connection_signal_unsubscribe(systemBus, sleepSubscription);
      g_object_unref(systemBus);
    }
    // Sources the bus connection queued on this context are dispatched before it goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  void watchSleep() {
    GError* error = nullptr;
    // A private connection: the shared one would belong to whichever context asked first.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address) {
      systemBus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!systemBus) {
      logRecord(LogLevel::warn, "resume from sleep not watched: no system bus",
                {{"err", error ? error->message : "unknown"}});
      g_clear_error(&error);
      return;
    }
    g_dbus_connection_set_exit_on_close(systemBus, FALSE);
    if (!nameHasOwner(systemBus, kLogind)) {
      logRecord(LogLevel::warn, "resume from sleep not watched: no logind on the system bus", {});
      return;
    }
    sleepSubscription = g_dbus_connection_signal_subscribe(
        systemBus, kLogind, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Watcher::onPrepareForSleep, this, nullptr);
  }

  void watchNetwork() {
    network = g_network_monitor_get_default();
    if (!network) return;
    networkHandler = g_signal_connect(network, "network-changed", G_CALLBACK(&Watcher::onNetworkChanged), this);
  }

  static void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean goingToSleep = TRUE;
    g_variant_get(parameters, "(b)", &goingToSleep);
    if (!goingToSleep) static_cast<Watcher*>(self)->onWake("resume");
  }

  static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    // Losing the network needs nothing: the stream fails and the backoff takes over.
    if (!available || self->networkPending.exchange(true)) return;
    GSource* timer = g_timeout_source_new(kCoalesceMs);
    g_source_set_callback(timer, &Watcher::onNetworkSettled, self, nullptr);
    g_source_attach(timer, self->context);
    g_source_unref(timer);
  }

  static gboolean onNetworkSettled(gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    self->networkPending = false;
    self->onWake("network");
    return G_SOURCE_REMOVE;
  }
};

SystemEvents::SystemEvents(std::function<void(std::string_view why)> onWake)
    : watcher_(std::make_unique<Watcher>()) {
  watcher_->onWake = std::move(onWake);
  watcher_->context = g_main_context_new();
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  watcher_->thread = std::thread([w = watcher_.get(), &ready] { w->run(ready); });
  started.wait();
}

SystemEvents::~SystemEvents() {
  watcher_->stopping = true;
  // A wake-up sent before the thread polls stays pending, so the flag is always seen.
  g_main_context_wakeup(watcher_->context);
  watcher_->thread.join();
  g_main_context_unref(watcher_->context);
}

}  // namespace varko::system
