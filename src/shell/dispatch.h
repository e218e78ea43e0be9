// The one road onto the main thread.
//
// The main thread is the thread that created the Application; it alone touches windows,
// the status-bar item, menus and notifications. Every other thread queues its work here.
// Both functions are safe to call from any thread.
#pragma once

#include <functional>

namespace varko::shell {

// Queues fn to run on the main thread and returns at once, also when called on the main
// thread. Work queued from one thread runs in the order it was queued. Work queued after
// the application has ended never runs.
void dispatch(std::function<void()> fn);

// Runs fn on the main thread and waits until it has run. On the main thread, and before
// the application has been created, it runs fn inline. Returns false, without running fn, once the application has ended (so callers
// never hang during shut-down).
bool dispatchAndWait(std::function<void()> fn);

// True on the main thread.
bool onMainThread();

}  // namespace varko::shell
