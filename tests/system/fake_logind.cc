// A stand-in for logind on a test's bus: owns org.freedesktop.login1 and, on SIGUSR1,
// emits Manager.PrepareForSleep(false) as logind does when the machine has woken up
// (SIGUSR2: PrepareForSleep(true), going to sleep). Prints "ready" once the name is
// owned; ends with its bus or on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace {

GDBusConnection* bus = nullptr;

gboolean emit(gpointer goingToSleep) {
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", g_variant_new("(b)", GPOINTER_TO_INT(goingToSleep)),
                                     &error)) {
    std::fprintf(stderr, "fake-logind: %s\n", error->message);
    g_error_free(error);
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "fake-logind: no system bus: %s\n", error->message);
    return 1;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  if (result != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "fake-logind: could not own org.freedesktop.login1\n");
    return 1;
  }
  g_variant_unref(reply);
  g_unix_signal_add(SIGUSR1, emit, GINT_TO_POINTER(FALSE));
  g_unix_signal_add(SIGUSR2, emit, GINT_TO_POINTER(TRUE));
  g_unix_signal_add(SIGTERM, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                    loop);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
