#include "shell/gtk/lean_engine.h"

#include <glib.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varko::shell::gtk {

void preferLeanWebEngine() {
  // WebKit's monitor in this process reads the system's memory figures every few seconds
  // all day; without it the page's process watches its own use, rarely.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The page's scripts are small and run briefly on each change: the interpreter draws a
  // board as quickly as compiled code would, and the compilers' code and memory (several
  // MB in the page's process) are never paid.
  g_setenv("JSC_useJIT", "0", FALSE);
}

void returnFreeHeapToSystem() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

namespace {

constexpr const char* kGlOffNotice = "Disabled hardware acceleration because GTK failed to initialize GL";

// WebKit notes once, as a warning, that GDK's GL is off, which is what we asked for.
void dropGlOffNotice(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message && g_str_has_prefix(message, kGlOffNotice)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

GdkGlOffDuringInit::GdkGlOffDuringInit() {
  if (g_getenv("GDK_GL")) return;
  setHere_ = g_setenv("GDK_GL", "disable", FALSE);
  if (setHere_) g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, dropGlOffNotice, nullptr);
}

GdkGlOffDuringInit::~GdkGlOffDuringInit() {
  if (setHere_) g_unsetenv("GDK_GL");
}

}  // namespace varko::shell::gtk
