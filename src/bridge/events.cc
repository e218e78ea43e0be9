/*
 * Builds the focus payload, copying the session so the JSON owns it.
 */
#include "bridge/events.h"

namespace varko::bridge {

nlohmann::ordered_json focusPayload(std::string_view session) {
  return {{"session", std::string(session)}};
}

}  // namespace varko::bridge
