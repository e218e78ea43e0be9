// The events the host sends the page, by name, each with the name of its payload's type
// (the page's types.ts has a type of that name). The emit sites name their event with
// these constants, and the page's table of events (frontend/src/host/operations.ts) is
// checked against `kEvents` by the page's tests, as the operations are.
//
//   agents      Snapshot   every new board (toJson(Snapshot))
//   focus       Focus      show one agent: {"session": "..."}
//   quiet       QuietState the notification choices after a change (toJson(QuietState))
//   waiting     Agent[]    the agents that began waiting with the latest board
//   connection  Connection how the board stands with the service: toJson(ConnectionState)
//                          of core/connection.h
//   restore     PageState  to a new page after the window's page rested: the last `state`
//                          the page sent (the window sends it, not the program)
//
// And the events the page sends the host, through the same road as its calls (the desktop
// window only; varko-web has no use for them):
//
//   state       PageState  what the page needs to come back as it was after a rest,
//                          opaque to the host, as the user changes it (the window keeps it)
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>


namespace varko::bridge {

struct EventInfo {
  std::string_view name;
  std::string_view payload;  // the payload's type name
};

namespace events {
inline constexpr EventInfo agents{"agents", "Snapshot"};
inline constexpr EventInfo focus{"focus", "Focus"};
inline constexpr EventInfo quiet{"quiet", "QuietState"};
inline constexpr EventInfo waiting{"waiting", "Agent[]"};
inline constexpr EventInfo connection{"connection", "Connection"};
inline constexpr EventInfo restore{"restore", "PageState"};
}  // namespace events

inline constexpr std::array kEvents{events::agents, events::focus, events::quiet, events::waiting,
                                    events::connection, events::restore};

namespace page_events {
inline constexpr EventInfo state{"state", "PageState"};
}  // namespace page_events

inline constexpr std::array kPageEvents{page_events::state};

// The `focus` payload: {"session": session}.
nlohmann::ordered_json focusPayload(std::string_view session);

}  // namespace varko::bridge
