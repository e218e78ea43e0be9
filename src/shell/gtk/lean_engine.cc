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

bool onX11() {
  const char* backend = g_getenv("GDK_BACKEND");
  return backend ? g_str_has_prefix(backend, "x11") : !g_getenv("WAYLAND_DISPLAY");
}

void skipDisplayGlProbe() {
  if (onX11()) g_setenv("GDK_GL", "disable", FALSE);
}

void returnFreeHeapToSystem() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace varko::shell::gtk
