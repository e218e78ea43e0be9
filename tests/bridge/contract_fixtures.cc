// Writes one JSON file per type of the page contract (results and event payloads) into
// the folder given as the argument, each named for the type as the page's types.ts names
// it ("Conflicts.json", "Memory[].json", ...). The values are real ones, encoded by the
// real toJson, with every optional field present, so that the page's test, which
// type-checks each file against types.ts, sees every field the host can write.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bridge/events.h"
#include "bridge/quiet.h"
#include "core/activity.h"
#include "core/conflicts.h"
#include "core/connection.h"
#include "core/memory.h"
#include "core/snapshot.h"

namespace {

using namespace varko;
using Json = nlohmann::ordered_json;

Time at(int minute) { return Time::fromUnix(1780000000 + minute * 60, 500000000, 3600); }

Agent agent() {
  return {.session = "claude-code:shop-7f2c",
          .state = "waiting for you",
          .repo = "shop",
          .task = "Approve: npm test",
          .files = {"shop/src/cart.ts"},
          .since = at(1)};
}

Event event() {
  return {.t = at(2),
          .tool = "Edit",
          .session = "codex:api-91",
          .holder = "claude-code:shop-7f2c",
          .resource = "shop/src/cart.ts",
          .outcome = "blocked",
          .command = "npm test"};
}

Json snapshot() {
  Snapshot s;
  s.agents = std::vector<Agent>{agent()};
  s.files = std::vector<FileLease>{{.resource = "shop/src/cart.ts",
                                    .session = "claude-code:shop-7f2c",
                                    .checkout = "main",
                                    .since = at(0)}};
  s.error = "Can't reach Varko right now.";
  s.signedOut = true;
  s.at = at(3);
  return toJson(s);
}

Json conflicts() {
  Conflicts c;
  c.since = at(-60);
  c.total = 3;
  c.byOutcome = {{"blocked", 2}, {"warned", 1}};
  c.blockedNow = {event()};
  c.hotFiles = {{.resource = "shop/src/cart.ts", .count = 3, .last = at(2), .sessions = {"codex:api-91"}}};
  c.pairs = {{.from = "codex:api-91", .to = "claude-code:shop-7f2c", .count = 2}};
  c.recent = {event()};
  return toJson(c);
}

Json agents() {
  Json list = Json::array();
  list.push_back(toJson(agent()));
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bridge_contract_fixtures FOLDER\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  bridge::QuietState quiet{.paused = true, .until = at(90), .muted = {"shop"}, .startAtLogin = true};
  std::vector<LocalActivityLine> local{{.kind = "tool", .tool = "command", .session = "codex:api-91", .t = at(4)}};
  std::vector<ActivityLine> shared{{.kind = "step", .text = "Ran the tests", .t = at(5)}};
  std::vector<Memory> memories{{.id = "m1",
                                .content = "Deploys happen on Tuesdays.",
                                .type = "fact",
                                .createdAt = at(6),
                                .similarity = 0.82}};

  const std::pair<std::string, Json> fixtures[] = {
      {"Snapshot", snapshot()},
      {"Agent[]", agents()},
      {"Conflicts", conflicts()},
      {"LocalActivityLine[]", toJson(std::optional(local))},
      {"ActivityLine[]", toJson(std::optional(shared))},
      {"Memory[]", toJson(memories)},
      {"QuietState", bridge::toJson(quiet)},
      {"Connection", toJson(ConnectionState{Connection::offline, at(7)})},
      {"Focus", bridge::focusPayload("claude-code:shop-7f2c")},
      // The host keeps the page's state without reading it and gives back what it got.
      {"PageState", Json::object()},
  };
  for (const auto& [name, json] : fixtures) {
    std::ofstream out(dir / (name + ".json"));
    out << json.dump(2) << "\n";
    if (!out) {
      std::cerr << "bridge_contract_fixtures: can't write " << (dir / (name + ".json")) << "\n";
      return 1;
    }
  }
}
