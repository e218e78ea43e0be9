#include "shell/gtk/activation.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>

#include "xdg-activation-v1-client-protocol.h"
#endif

#include <cstring>
#include <mutex>
#include <utility>

namespace varko::shell::gtk {
namespace {

std::mutex mu;
std::string pendingToken;       // guarded by mu
std::uint32_t pendingTime = 0;  // main thread

std::string takeToken() {
  std::lock_guard lock(mu);
  return std::exchange(pendingToken, {});
}

#ifdef GDK_WINDOWING_WAYLAND
struct TokenRequest {
  xdg_activation_v1* activation = nullptr;
  std::string token;
  bool done = false;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* request = static_cast<TokenRequest*>(data);
  if (!request->activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    request->activation =
        static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

void onTokenDone(void* data, xdg_activation_token_v1*, const char* token) {
  auto* request = static_cast<TokenRequest*>(data);
  request->token = token ? token : "";
  request->done = true;
}
constexpr xdg_activation_token_v1_listener kTokenListener{onTokenDone};

// Asks the compositor for a token that claims no input event. GTK 3's own request names
// the last input serial on our surfaces, which after a click in another client's surface
// (the bar, a notification) is stale or none, and wlroots rejects such a token outright.
// A token without a serial leaves the call to the compositor's policy: sway honours it,
// GNOME does not and shows "is ready" instead. On a private queue, so GDK's events stay
// where they are.
std::string requestUnprovenToken(GdkDisplay* display) {
  wl_display* wl = gdk_wayland_display_get_wl_display(display);
  wl_event_queue* queue = wl_display_create_queue(wl);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(wl));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  TokenRequest request;
  wl_registry_add_listener(registry, &kRegistryListener, &request);
  if (wl_display_roundtrip_queue(wl, queue) != -1 && request.activation) {
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(request.activation);
    xdg_activation_token_v1_add_listener(token, &kTokenListener, &request);
    if (const char* id = g_get_prgname()) xdg_activation_token_v1_set_app_id(token, id);
    xdg_activation_token_v1_commit(token);
    while (!request.done && wl_display_dispatch_queue(wl, queue) != -1) {
    }
    xdg_activation_token_v1_destroy(token);
  }
  if (request.activation) xdg_activation_v1_destroy(request.activation);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return request.token;
}
#endif

}  // namespace

void noteActivationToken(std::string token) {
  if (token.empty()) return;
  std::lock_guard lock(mu);
  pendingToken = std::move(token);
}

void noteEventTime(std::uint32_t time) {
  if (time != 0) pendingTime = time;
}

void presentWindow(GtkWindow* window) {
  const std::string token = takeToken();
  std::uint32_t time = std::exchange(pendingTime, 0);
  if (time == 0) time = gtk_get_current_event_time();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // GTK 3.24 focuses a shown window by handing the display's startup id, when it has
    // one, to xdg_activation_v1.activate, and forgets it then; without one it asks for a
    // token of its own (see requestUnprovenToken). A token from whoever the user acted in
    // proves the request; else ours is the best there is.
    std::string use = token.empty() ? requestUnprovenToken(display) : token;
    if (!use.empty()) gdk_wayland_display_set_startup_notification_id(display, use.c_str());
    gtk_window_present_with_time(window, time);
    return;
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // A startup id ending in _TIME<n> also sets the user time that window managers check.
    if (!token.empty()) gdk_x11_display_set_startup_notification_id(display, token.c_str());
    if (time == GDK_CURRENT_TIME) {
      if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window))) time = gdk_x11_get_server_time(w);
    }
  }
#endif
  gtk_window_present_with_time(window, time);
}

std::string launchActivationToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = g_getenv(name);
    if (token && *token && g_utf8_validate(token, -1, nullptr)) return token;
  }
  return {};
}

namespace {

std::string ownLaunchToken;  // set before the application registers
void (*gtkBeforeEmit)(GApplication*, GVariant*) = nullptr;
void (*gtkAddPlatformData)(GApplication*, GVariantBuilder*) = nullptr;

void addPlatformData(GApplication* app, GVariantBuilder* builder) {
  gtkAddPlatformData(app, builder);
  if (!ownLaunchToken.empty()) {
    g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(ownLaunchToken.c_str()));
  }
}

void beforeEmit(GApplication* app, GVariant* platformData) {
  // GTK puts a desktop-startup-id on the display itself; noting it here keeps it from
  // being taken for no token at all.
  gtkBeforeEmit(app, platformData);
  const char* token = nullptr;
  if (g_variant_lookup(platformData, "activation-token", "&s", &token) ||
      g_variant_lookup(platformData, "desktop-startup-id", "&s", &token)) {
    if (g_utf8_validate(token, -1, nullptr)) noteActivationToken(token);
  }
}

void classInit(gpointer klass, gpointer) {
  auto* app = G_APPLICATION_CLASS(klass);
  gtkBeforeEmit = app->before_emit;
  gtkAddPlatformData = app->add_platform_data;
  app->before_emit = beforeEmit;
  app->add_platform_data = addPlatformData;
}

GType tokenPassingApplicationType() {
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(GTK_TYPE_APPLICATION, &parent);
    return g_type_register_static_simple(GTK_TYPE_APPLICATION, "VarkoTokenPassingApplication", parent.class_size,
                                         classInit, parent.instance_size, nullptr, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

GtkApplication* newTokenPassingApplication(const char* id, GApplicationFlags flags, std::string launchToken) {
  ownLaunchToken = std::move(launchToken);
  return GTK_APPLICATION(g_object_new(tokenPassingApplicationType(), "application-id", id, "flags", flags, nullptr));
}

}  // namespace varko::shell::gtk
