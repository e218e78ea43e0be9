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

}  // namespace varko::shell::gtk
