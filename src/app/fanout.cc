#include "app/fanout.h"

#include "app/tray.h"
#include "bridge/dispatcher.h"

namespace varko::app {

OnSnapshot onSnapshot(shell::Application& app, Tray& tray, Notifier& notifier, MainQueue queue) {
  return [&app, &tray, &notifier, queue = std::move(queue)](SnapshotPtr snapshot,
                                                             std::vector<Agent> newlyWaiting) {
    if (!snapshot) snapshot = std::make_shared<const Snapshot>();
    app.emit("agents", bridge::dumpJson(toJson(*snapshot)));
    queue([&tray, snapshot] { updateTray(tray, snapshot->agents); });
    for (const Agent& agent : newlyWaiting) notifier.sendWaiting(agent);
  };
}

}  // namespace varko::app
