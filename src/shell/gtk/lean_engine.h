#pragma once

#include <glib.h>

namespace varko::shell::gtk {

// The board is one small local page, drawn in software and hidden most of the day; these
// keep what this process and WebKit's processes hold all day small.

// Before the first web view: settings of the process environment that WebKit's processes
// inherit and read when they start. Values the user set are kept.
void preferLeanWebEngine();

// Whether the display is X11's, as GTK will choose it.
bool onX11();

// Before GTK opens the display: on X11, GDK looks for OpenGL visuals as it opens the
// display, which maps the system's GL driver (tens of MB for Mesa's software one) into
// this process for good. Nothing here draws with GL: the page is drawn in software.
// Wayland's GL starts only when asked for, so it is left alone there.
void skipDisplayGlProbe();

// Runs `createFirstContext`, where WebKit opens this process's GL display once and for
// good, with the system's GL drivers out of its sight on X11: this process only shows
// what the page's process drew in software, and a driver opened here would stay mapped
// all day, long after a resting page's processes have ended. The page's processes,
// started later, find the drivers as usual. Elsewhere it only runs `createFirstContext`.
template <typename F>
auto withoutHostGlDriver(F createFirstContext) {
  // libglvnd reads the variable once, at the first EGL call, and keeps what it found.
  constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
  const bool hide = onX11() && !g_getenv(kVendors);
  if (hide) g_setenv(kVendors, "/dev/null", TRUE);
  auto context = createFirstContext();
  if (hide) g_unsetenv(kVendors);
  return context;
}

// Hands the heap's free pages back to the system: the page's calls and the window's work
// leave them behind, and a hidden window would keep them all day.
void returnFreeHeapToSystem();

}  // namespace varko::shell::gtk
