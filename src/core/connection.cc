/*
 * Decides which connection state to show after each refresh and renders it as JSON or tooltip
 * text. The tracker counts failures across calls and keeps its last answer, so a failure held back
 * returns the earlier state unchanged.
 */
#include "core/connection.h"

namespace varko {
namespace {

Connection failureOf(const Snapshot& snapshot) {
  // A missing key wins when both flags are set.
  if (snapshot.signedOut) return Connection::signedOut;
  if (snapshot.keyRefused) return Connection::keyRefused;
  return Connection::offline;
}

}  // namespace

ConnectionState ConnectionTracker::next(const Snapshot& snapshot, Time now) {
  if (!snapshot.signedOut && snapshot.error.empty()) {
    everGood_ = true;
    failures_ = 0;
    runStart_ = Time();
    shown_ = {};
    return shown_;
  }
  // Only the first failure of a run sets its start; later ones keep it.
  if (failures_++ == 0) runStart_ = now;
  const Connection failure = failureOf(snapshot);
  // After a good refresh, an offline failure at 10:00:00 leaves the state fresh; a second at
  // 10:00:20 makes failures_ 2 and is shown, since 10:00:00.
  const bool show = failure != Connection::offline || !everGood_ || failures_ >= 2 ||
                    now.since(runStart_) >= kConnectionGrace || shown_.state != Connection::fresh;
  if (show) shown_ = {failure, runStart_};
  return shown_;
}

std::string_view name(Connection connection) {
  switch (connection) {
    case Connection::fresh: return "fresh";
    case Connection::offline: return "offline";
    case Connection::keyRefused: return "keyRefused";
    case Connection::signedOut: return "signedOut";
  }
  return "fresh";
}

nlohmann::ordered_json toJson(const ConnectionState& state) {
  nlohmann::ordered_json j;
  j["state"] = std::string(name(state.state));
  j["since"] = state.since.isZero() ? std::string() : state.since.format();
  return j;
}

std::string connectionSuffix(const ConnectionState& state, Time now) {
  switch (state.state) {
    case Connection::fresh: return {};
    case Connection::keyRefused: return " \u00b7 key refused";
    case Connection::signedOut: return " \u00b7 signed out";
    case Connection::offline: break;
  }
  // Both read in the zone `now` carries (the local one in the program): "YYYY-MM-DDTHH:MM".
  const std::string since = state.since.withOffset(now.offsetSeconds()).format();
  const std::string today = now.format();
  std::string when = since.substr(11, 5);
  // A run begun at 23:50 on 2024-05-03 reads "2024-05-03 23:50" once now is 2024-05-04.
  if (since.compare(0, 10, today, 0, 10) != 0) when = since.substr(0, 10) + " " + when;
  return " \u00b7 can't reach Varko since " + when;
}

}  // namespace varko
