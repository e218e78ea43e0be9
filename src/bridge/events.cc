#include "bridge/events.h"

namespace varko::bridge {

nlohmann::ordered_json focusPayload(std::string_view session) {
  return {{"session", std::string(session)}};
}

namespace {

std::string_view stateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::fresh:
      return "fresh";
    case ConnectionState::offline:
      return "offline";
    case ConnectionState::keyRefused:
      return "keyRefused";
    case ConnectionState::signedOut:
      return "signedOut";
  }
  return "fresh";
}

}  // namespace

nlohmann::ordered_json toJson(const Connection& connection) {
  return {{"state", std::string(stateName(connection.state))},
          {"since", connection.since.isZero() ? std::string() : connection.since.format()}};
}

}  // namespace varko::bridge
