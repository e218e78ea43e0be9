// The board's connection state: fresh, or why the last refreshes failed, and since when.
//
// One ConnectionTracker follows one refresh loop: it is fed every snapshot in the loop's
// order, on one thread, and says what the status-bar item, the page's frame and the
// status line show. The rule against blips: a failure that follows a good refresh is
// shown from the second failure in a row, or from the first one that comes 60 s or more
// after the run of failures began, whichever is first; so one lost refresh between good
// ones never flashes the bar. Everything else is shown at once: a failure before any good
// refresh (nothing fresh is shown yet), a refused key (a definite answer, not a blip) and
// a missing key. The next good refresh clears the state at once.
//
// The free functions are pure; a tracker is a plain value used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/snapshot.h"
#include "core/timefmt.h"

namespace varko {

enum class Connection {
  fresh,       // the last refresh succeeded (or none has failed yet)
  offline,     // refreshes fail: no connection, an error status, a reply that does not decode
  keyRefused,  // the service refused the key (401 or 403)
  signedOut,   // no key is configured
};

struct ConnectionState {
  Connection state = Connection::fresh;
  Time since;  // the first failure of the current run of failures; zero when fresh

  bool operator==(const ConnectionState&) const = default;
};

// How long a lone failure after a good refresh may go unshown.
inline constexpr Duration kConnectionGrace = std::chrono::seconds(60);

class ConnectionTracker {
 public:
  // The state to show after `snapshot`, the loop's latest, taken at `now`.
  ConnectionState next(const Snapshot& snapshot, Time now);

 private:
  bool everGood_ = false;        // a refresh of this loop has succeeded
  int failures_ = 0;             // failures in a row since the last good refresh
  Time runStart_;                // the first of them
  ConnectionState shown_;        // what next() last returned
};

// "fresh", "offline", "keyRefused", "signedOut".
std::string_view name(Connection connection);

// {"state": name, "since": RFC 3339 text, or "" when zero}.
nlohmann::ordered_json toJson(const ConnectionState& state);

// What the item's tooltip adds after the counts: "" when fresh, " · can't reach Varko
// since HH:MM" (with "YYYY-MM-DD " before the time when the run began on an earlier day
// than `now`, both read in `now`'s zone), " · key refused" or " · signed out".
std::string connectionSuffix(const ConnectionState& state, Time now);

}  // namespace varko
