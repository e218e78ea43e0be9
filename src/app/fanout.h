// The fan-out of every new board: to the page, the status-bar item and the notifications.
//
// The handler runs on the refresh task, once per refresh, never overlapping itself. It
// emits the page's `agents` event, queues the status-bar update on the main thread (with
// its own reference to the immutable snapshot) and posts a notification for each newly
// waiting agent, in that order, before it returns.
#pragma once

#include <functional>

#include "app/notify.h"
#include "app/tray.h"
#include "shell/shell.h"
#include "core/stream.h"

namespace varko::app {

// Puts work on the main thread's queue without waiting (shell::dispatch in the program).
using MainQueue = std::function<void(std::function<void()>)>;

// `app`, `tray` and `notifier` must outlive every call of the handler.
OnSnapshot onSnapshot(shell::Application& app, Tray& tray, Notifier& notifier,
                      MainQueue queue = shell::dispatch);

}  // namespace varko::app
