#include "app/fanout.h"

#include "app/tray.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"

namespace varko::app {
namespace {

bool sameBoard(const Snapshot& a, const Snapshot& b) {
  return a.agents == b.agents && a.files == b.files && a.error == b.error && a.signedOut == b.signedOut;
}

}  // namespace

std::string SnapshotEncoder::encode(const SnapshotPtr& snapshot) {
  if (!previous_ || (previous_ != snapshot && !sameBoard(*previous_, *snapshot))) {
    nlohmann::ordered_json j = toJson(*snapshot);
    // The time is the encoding's last member; everything before it is kept.
    j.erase("at");
    head_ = bridge::dumpJson(j);
    head_.pop_back();  // the closing brace
    head_ += R"(,"at":)";
  }
  previous_ = snapshot;
  return head_ + bridge::dumpJson(snapshot->at.format()) + "}";
}

OnSnapshot onSnapshot(shell::Application& app, Tray& tray, Notifier& notifier, MainQueue queue) {
  struct State {
    SnapshotEncoder encoder;
    SnapshotPtr trayShows;  // the last board whose agents went to the status-bar item
  };
  return [&app, &tray, &notifier, queue = std::move(queue), state = std::make_shared<State>()](
             SnapshotPtr snapshot, std::vector<Agent> newlyWaiting) {
    if (!snapshot) snapshot = std::make_shared<const Snapshot>();
    app.emit(bridge::events::agents.name, state->encoder.encode(snapshot));
    if (!state->trayShows || state->trayShows->agents != snapshot->agents) {
      state->trayShows = snapshot;
      queue([&tray, snapshot] { updateTray(tray, snapshot->agents); });
    }
    for (const Agent& agent : newlyWaiting) notifier.sendWaiting(agent);
  };
}

}  // namespace varko::app
