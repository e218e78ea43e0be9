#include "app/fanout.h"

#include "app/tray.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "core/connection.h"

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
    ConnectionTracker tracker;
    ConnectionState connection;  // the last state emitted
    SnapshotPtr trayShows;       // the last board whose agents went to the status-bar item
    ConnectionState trayConnection;
    std::string traySuffix;      // the connection's tooltip words then
  };
  return [&app, &tray, &notifier, queue = std::move(queue), state = std::make_shared<State>()](
             SnapshotPtr snapshot, std::vector<Agent> newlyWaiting) {
    if (!snapshot) snapshot = std::make_shared<const Snapshot>();
    const ConnectionState connection = state->tracker.next(*snapshot, snapshot->at);
    app.emit(bridge::events::agents.name, state->encoder.encode(snapshot));
    if (!newlyWaiting.empty()) app.emit(bridge::events::waiting.name, bridge::dumpJson(toJson(newlyWaiting)));
    if (connection != state->connection) {
      state->connection = connection;
      app.emit(bridge::events::connection.name, bridge::dumpJson(toJson(connection)));
    }
    // The words change at midnight too ("since" then names the day).
    std::string suffix = connectionSuffix(connection, snapshot->at);
    if (!state->trayShows || state->trayShows->agents != snapshot->agents || connection != state->trayConnection ||
        suffix != state->traySuffix) {
      state->trayShows = snapshot;
      state->trayConnection = connection;
      state->traySuffix = std::move(suffix);
      queue([&tray, snapshot, connection] { updateTray(tray, snapshot->agents, connection); });
    }
    for (const Agent& agent : newlyWaiting) notifier.sendWaiting(agent);
  };
}

}  // namespace varko::app
