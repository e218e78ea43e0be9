/*
 * Builds replies to page calls and turns them into JSON. An empty kind is what marks success, so
 * failure() needs a non-empty one. wire() leaves the refusal out: a transport that treats refused
 * calls differently must read that field itself.
 */
#include "bridge/outcome.h"

#include <utility>

namespace varko::bridge {

using Json = nlohmann::ordered_json;

Outcome Outcome::success(Json result) {
  Outcome o;
  o.result = std::move(result);
  return o;
}

Outcome Outcome::failure(std::string_view kind, std::string message) {
  Outcome o;
  o.kind.assign(kind);
  o.message = std::move(message);
  return o;
}

Outcome Outcome::refusedBusy() {
  Outcome o = failure(kRefusedError, std::string(kBusyText));
  o.refusal = Refusal::busy;
  return o;
}

Outcome Outcome::refusedStopping() {
  Outcome o = failure(kRefusedError, std::string(kStoppingText));
  o.refusal = Refusal::stopping;
  return o;
}

Json Outcome::wire() const {
  Json j;
  if (ok()) {
    j["result"] = result;
  } else {
    j["error"]["kind"] = kind;
    j["error"]["message"] = message;
  }
  return j;
}

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varko::bridge
