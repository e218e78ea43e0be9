#pragma once

namespace varko::shell::gtk {

// The board is one small local page, drawn in software and hidden most of the day. These
// settings of the process environment keep what this process and WebKit's processes (which
// inherit it) hold all day small. Values the user set are kept.

// Before the first web view: settings WebKit's processes read when they start.
void preferLeanWebEngine();

// Hands the heap's free pages back to the system: the page's calls and the window's work
// leave them behind, and a hidden window would keep them all day.
void returnFreeHeapToSystem();

// Around gtk_init: GDK reads GDK_GL once, there. With it off GDK does not load the GL
// driver to probe visuals; nothing of ours draws with GL. The variable is removed again
// afterwards (when we set it), so programs started from here do not inherit it.
class GdkGlOffDuringInit {
 public:
  GdkGlOffDuringInit();
  ~GdkGlOffDuringInit();
  GdkGlOffDuringInit(const GdkGlOffDuringInit&) = delete;
  GdkGlOffDuringInit& operator=(const GdkGlOffDuringInit&) = delete;

 private:
  bool setHere_ = false;
};

}  // namespace varko::shell::gtk
