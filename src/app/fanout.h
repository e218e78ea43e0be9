// The fan-out of every new board: to the page, the status-bar item and the notifications.
//
// The handler runs on the refresh task, once per refresh, never overlapping itself. It
// emits the page's `agents` event, then `waiting` with the newly waiting agents (a JSON
// array of agents encoded as in the board; only when there are any), then `connection`
// (toJson of the ConnectionState) when the connection state changed; queues the
// status-bar update on the main thread (with its own reference to the immutable
// snapshot); and posts a notification for each newly waiting agent, in that order, before
// it returns. The connection state comes from one ConnectionTracker fed every snapshot,
// at the snapshot's time.
//
// A refresh that changed nothing costs little: a board equal to the previous one but for
// its time reuses the previous encoding (only the time is written anew), and the
// status-bar update is queued only when the agents, the connection state or its tooltip
// words differ from the last ones queued, so an unchanged board does not wake the main
// thread for the item.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/notify.h"
#include "app/tray.h"
#include "shell/shell.h"
#include "core/stream.h"

namespace varko::app {

// Puts work on the main thread's queue without waiting (shell::dispatch in the program).
using MainQueue = std::function<void(std::function<void()>)>;

// The page's `agents` payload, the JSON text of toJson(snapshot), remembering the last
// board so that an equal one (its time aside) is not encoded again. One thread at a time.
class SnapshotEncoder {
 public:
  // Requires a non-null snapshot.
  std::string encode(const SnapshotPtr& snapshot);

 private:
  SnapshotPtr previous_;  // the board `head_` encodes; its time does not count
  std::string head_;      // the encoding up to the time's value: `{...,"at":`
};

// `app`, `tray` and `notifier` must outlive every call of the handler.
OnSnapshot onSnapshot(shell::Application& app, Tray& tray, Notifier& notifier,
                      MainQueue queue = shell::dispatch);

}  // namespace varko::app
