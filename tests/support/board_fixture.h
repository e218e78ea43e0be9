// A Board against the dev service on loopback, with a little of everything the ten page
// operations read (claims, events, activity, the sharing setting, memories and rules, a
// local activity file), and the ten calls that read it with what each must return.
// Shared by the bridge's and varko-web's tests.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board.h"
#include "support/temp_dir.h"
#include "dev_service.h"
#include "../devservice/small_board.h"

namespace varko::testing {

using Json = nlohmann::ordered_json;

inline constexpr char kKey[] = "k-bridge-secret";

class BoardOnDevService {
 public:
  ~BoardOnDevService() { service.stop(); }

  // Starts the service and builds the board; false when either fails.
  bool start() {
    if (service.start() <= 0) return false;
    board = std::make_unique<Board>(config(service.baseUrl(), kKey));
    return true;
  }

  BoardConfig config(std::string api, std::string key) const {
    BoardConfig c;
    c.api = std::move(api);
    c.key = std::move(key);
    c.home = home_.path();
    c.timeout = std::chrono::milliseconds(5000);
    // Fixed, so the conflicts window is known; the events below fall inside it.
    c.clock = [] { return *Time::parse("2026-03-01T11:00:00Z"); };
    return c;
  }

  // Everything the ten calls of goodCalls() read; refreshes the board once.
  void seed() {
    dev::testing::putSmallBoard(service);
    writeFile(".varko/hooks/activity.jsonl",
              R"({"kind":"waiting","session":"s1","t":"2026-03-01T10:56:00Z"})" "\n"
              R"({"kind":"tool","tool":"edit","session":"other","t":"2026-03-01T10:57:00Z"})" "\n");
    board->refresh();
    service.clearRequests();
  }

  void writeFile(const std::string& relative, const std::string& text) {
    const auto path = home_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  dev::DevService service{dev::DevService::Options{.key = kKey}};
  std::unique_ptr<Board> board;

 private:
  const TempDir home_{"varko-bridge"};
};

// One good call of each operation, and what its result must be after seed().
struct GoodCall {
  std::string name;
  std::string args;  // JSON array text
  std::function<void(const Json& result, BoardOnDevService& fx)> check;
};

inline std::vector<GoodCall> goodCalls() {
  return {
      {"main.Board.Agents", "[]",
       [](const Json& r, BoardOnDevService& fx) {
         EXPECT_EQ(r, toJson(*fx.board->Agents()));
         EXPECT_EQ(r["agents"][0]["state"], "waiting for you");
         EXPECT_EQ(r["files"][0]["checkout"], "~/src/shop@laptop");
       }},
      {"main.Board.Conflicts", "[24]",
       [](const Json& r, BoardOnDevService&) {
         EXPECT_EQ(r["since"], "2026-02-28T11:00:00Z");
         EXPECT_EQ(r["total"], 1);
         EXPECT_EQ(r["byOutcome"], Json::parse(R"({"deny":1})"));
         EXPECT_EQ(r["pairs"], Json::parse(R"([{"from":"s2","to":"s1","count":1}])"));
         EXPECT_EQ(r["blockedNow"].size(), 1u);  // two minutes old, and s1 still holds the lease
       }},
      {"main.Board.LocalActivity", R"(["s1"])",
       [](const Json& r, BoardOnDevService&) {
         EXPECT_EQ(r, Json::parse(R"([{"kind":"waiting","session":"s1","t":"2026-03-01T10:56:00Z"}])"));
       }},
      {"main.Board.Activity", R"(["s1"])",
       [](const Json& r, BoardOnDevService&) {
         EXPECT_EQ(r, Json::parse(R"([{"kind":"step","text":"ran the tests","t":"2026-03-01T10:55:00Z"}])"));
       }},
      {"main.Board.ShareActivity", "[]", [](const Json& r, BoardOnDevService&) { EXPECT_EQ(r, true); }},
      {"main.Board.SetShareActivity", "[false]",
       [](const Json& r, BoardOnDevService& fx) {
         EXPECT_EQ(r, Json::object());
         EXPECT_EQ(fx.service.settingsWrites(), Json::parse(R"([{"share_activity":false}])"));
       }},
      {"main.Board.Rules", R"(["shop"])",
       [](const Json& r, BoardOnDevService&) { EXPECT_EQ(r, Json::parse(R"(["keep it tidy"])")); }},
      {"main.Board.Recent", "[]",
       [](const Json& r, BoardOnDevService&) {
         EXPECT_EQ(r, Json::parse(R"([{"id":"m1","content":"prefers small commits","memory_type":"fact",
                                      "created_at":"2026-03-01T09:00:00Z"}])"));
       }},
      {"main.Board.Search", R"(["small commits"])",
       [](const Json& r, BoardOnDevService&) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0]["content"], "prefers small commits");
         EXPECT_EQ(r[0]["similarity"], 1.0);
       }},
      {"main.Board.Send", R"(["s1","  please rebase  "])",
       [](const Json& r, BoardOnDevService& fx) {
         EXPECT_EQ(r, Json::object());
         const auto intents = fx.service.intents();
         ASSERT_EQ(intents.size(), 1u);
         EXPECT_EQ(intents[0]["intent"], "please rebase");
         EXPECT_EQ(intents[0]["resource"], "inbox/s1");
       }},
  };
}

}  // namespace varko::testing
