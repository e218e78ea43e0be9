#pragma once

namespace varko::shell::gtk {

// The board is one small local page, drawn in software and hidden most of the day; these
// keep what this process and WebKit's processes hold all day small.

// Before the first web view: settings of the process environment that WebKit's processes
// inherit and read when they start. Values the user set are kept.
void preferLeanWebEngine();

// Hands the heap's free pages back to the system: the page's calls and the window's work
// leave them behind, and a hidden window would keep them all day.
void returnFreeHeapToSystem();

}  // namespace varko::shell::gtk
