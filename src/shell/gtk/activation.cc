#include "shell/gtk/activation.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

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
    // GTK hands the display's startup id to the compositor as the activation token when
    // the window is presented without a timestamp; with a timestamp it would not.
    if (!token.empty()) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
      time = GDK_CURRENT_TIME;
    }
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

void forwardToRunningInstance(const std::string& token) {
  if (!token.empty()) g_setenv("DESKTOP_STARTUP_ID", token.c_str(), TRUE);
}

}  // namespace varko::shell::gtk
