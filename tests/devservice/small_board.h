// A small board on the dev service that every call of the page has something to read from:
// one waiting agent holding a file, a refused edit over it, a step of activity, a rule of
// the repository and a memory.
#pragma once

#include <nlohmann/json.hpp>

#include "dev_service.h"

namespace varko::dev::testing {

inline void putSmallBoard(DevService& service) {
  using Json = nlohmann::ordered_json;
  service.putClaims(Json::parse(R"([
    {"resource":"agents/s1","reason":"waiting for you · shop — Approve: run the tests","session_id":"s1",
     "heartbeat_at":"2026-03-01T10:50:00Z","created_at":"2026-03-01T10:00:00Z"},
    {"resource":"shop/cart.go","reason":"editing [~/src/shop@laptop]","session_id":"s1",
     "heartbeat_at":"2026-03-01T10:50:00Z","created_at":"2026-03-01T10:10:00Z"}])"));
  service.putEvents(Json::parse(R"([
    {"t":"2026-03-01T10:58:00Z","tool":"Edit","session":"s2","holder":"s1","resource":"shop/cart.go",
     "outcome":"deny","detail":"edit cart.go"}])"));
  service.putActivity("s1", Json::parse(R"([{"kind":"step","text":"ran the tests","t":"2026-03-01T10:55:00Z"}])"));
  service.putShareActivity(true);
  service.putRules("shop", Json::parse(R"(["keep it tidy"])"));
  service.putMemories("dev-agent", Json::parse(R"([
    {"id":"m1","content":"prefers small commits","memory_type":"fact","created_at":"2026-03-01T09:00:00Z"}])"));
}

}  // namespace varko::dev::testing
