// Key hygiene: a distinctive bearer key goes through every page operation, every kind of
// failure and the demo fleet, and turns up nowhere the user or a log could see it: not in
// a log line, a bridge result or error, a snapshot, the page, an event of varko-web's
// stream, or varko-web's standard output and error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board.h"
#include "bridge/dispatcher.h"
#include "dev_service.h"
#include "core/log.h"
#include "core/stream.h"
#include "support/stream_reader.h"
#include "support/temp_dir.h"
#include "support/web_process.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kKey[] = "vk_DISTINCTIVE_7f3a";

// Everything the run showed anyone, each piece with where it came from.
class Seen {
 public:
  void add(std::string where, std::string text) {
    std::lock_guard lock(mu_);
    texts_.push_back({std::move(where), std::move(text)});
  }
  // Each place the key appeared.
  std::vector<std::string> leaks() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [where, text] : texts_) {
      if (text.find(kKey) != std::string::npos) out.push_back(where + ": " + text.substr(0, 300));
    }
    return out;
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return texts_.size();
  }
  bool any(const std::function<bool(const std::string&)>& pred) const {
    std::lock_guard lock(mu_);
    for (const auto& t : texts_) {
      if (pred(t.second)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> texts_;
};

// The failures every operation is put through, as faults on every endpoint.
struct Failure {
  const char* name;
  dev::Fault fault;
};
const std::vector<Failure>& failures() {
  static const std::vector<Failure> all = {
      {"status 401", {.path = "*", .status = 401}},
      {"status 500", {.path = "*", .status = 500}},
      {"malformed", {.path = "*", .malformed = true}},
      {"truncated", {.path = "*", .truncate = true}},
  };
  return all;
}

// One call of each page operation, with arguments taken from the live demo board.
std::vector<std::pair<std::string, std::string>> pageCalls(const Snapshot& board) {
  std::string session = "s1", repo = "shop";
  if (board.agents && !board.agents->empty()) {
    session = board.agents->front().session;
    if (!board.agents->front().repo.empty()) repo = board.agents->front().repo;
  }
  const std::string s = Json(session).dump();
  return {
      {"main.Board.Agents", "[]"},
      {"main.Board.Conflicts", "[24]"},
      {"main.Board.LocalActivity", "[" + s + "]"},
      {"main.Board.Activity", "[" + s + "]"},
      {"main.Board.ShareActivity", "[]"},
      {"main.Board.SetShareActivity", "[true]"},
      {"main.Board.Rules", "[" + Json(repo).dump() + "]"},
      {"main.Board.Recent", "[]"},
      {"main.Board.Search", R"(["tests"])"},
      {"main.Board.Send", "[" + s + R"(,"please rebase"])"},
  };
}

class KeyHygiene : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::DevService::Options options;
    options.key = kKey;
    options.demo = true;
    options.home = home_.str();
    options.seed = 7;
    service = std::make_unique<dev::DevService>(options);
    ASSERT_GT(service->start(), 0);
    service->advanceDemo(seconds(600));  // a fleet with history: claims, clashes, activity
    setLogSink([this](std::string_view line) { seen.add("log", std::string(line)); });
  }
  void TearDown() override {
    setLogSink(nullptr);
    if (service) service->stop();
  }

  std::unique_ptr<Board> board(milliseconds timeout = milliseconds(10'000)) {
    BoardConfig c;
    c.api = service->baseUrl();
    c.key = kKey;
    c.home = home_.path();
    c.timeout = timeout;
    return std::make_unique<Board>(std::move(c));
  }

  // Refreshes, then runs every page operation; records all the user would see.
  void runEverything(Board& b, const std::string& when) {
    SnapshotPtr s = b.refresh();
    seen.add(when + " snapshot", toJson(*s).dump());
    bridge::Executor executor;
    bridge::Dispatcher dispatcher(b, nullptr, executor);
    for (const auto& [name, args] : pageCalls(*s)) {
      seen.add(when + " " + name, bridge::dumpJson(dispatcher.call(name, args).wire()));
    }
    // The whole message form, and a call the bridge refuses.
    seen.add(when + " message", bridge::dumpJson(dispatcher.callMessage(R"({"name":"main.Board.Recent"})").wire()));
    seen.add(when + " refused", bridge::dumpJson(dispatcher.call("main.Board.refresh", "[]").wire()));
  }

  std::unique_ptr<dev::DevService> service;
  Seen seen;

 private:
  const testing::TempDir home_{"varko-key"};
};

TEST_F(KeyHygiene, NoOperationOrFailureShowsTheKey) {
  auto b = board();
  runEverything(*b, "demo");
  ASSERT_TRUE(b->Agents()->agents && !b->Agents()->agents->empty()) << "the demo fleet should be on the board";

  // The refresh loop and the stream follower over the demo's changes and a cut stream.
  {
    std::jthread loop([&](std::stop_token stop) {
      poll(*b, [&](SnapshotPtr s, std::vector<Agent>) { seen.add("onSnapshot", toJson(*s).dump()); }, stop);
    });
    ASSERT_TRUE(service->waitForStreams(1, seconds(10)));
    service->advanceDemo(seconds(120));
    service->cutStreams();
    std::this_thread::sleep_for(milliseconds(300));
  }

  for (const Failure& f : failures()) {
    service->setFault(f.fault);
    runEverything(*b, f.name);
    service->clearFaults();
  }
  {
    service->setFault({.path = "*", .delayMs = 800});
    auto slow = board(milliseconds(200));
    runEverything(*slow, "time-out");
    service->clearFaults();
  }
  // The key went out with every request: the checks below are not vacuous.
  for (const auto& r : service->requests()) {
    ASSERT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey) << r.target;
  }
  service->stop();
  runEverything(*b, "service down");

  EXPECT_GT(seen.count(), 70u);
  EXPECT_TRUE(seen.any([](const std::string& t) { return t.find("Varko returned 401") != std::string::npos; }));
  EXPECT_TRUE(seen.any([](const std::string& t) { return t.find("can't reach Varko") != std::string::npos; }));
  EXPECT_TRUE(seen.any([](const std::string& t) { return t.find("unexpected reply from Varko") != std::string::npos; }));
  EXPECT_THAT(seen.leaks(), ::testing::IsEmpty());
}

TEST_F(KeyHygiene, VarkoWebShowsTheKeyNowhere) {
  const testing::TempDir dir("varko-key-web");
  testing::WebProcess web(VARKO_WEB_BIN, dir.path(),
                          {std::string("VARKO_API_KEY=") + kKey, "VARKO_API_URL=" + service->baseUrl()});
  int port = 0;
  std::string token;
  ASSERT_TRUE(web.waitForAddress(&port, &token)) << web.stderrText();

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  const httplib::Headers withToken = {{"X-Varko-Token", token}};

  // The event stream, held open for the whole run.
  testing::StreamReader events("http://127.0.0.1:" + std::to_string(port), "/bridge/events?token=" + token);

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  seen.add("page", page->body);

  auto callAll = [&](const std::string& when) {
    auto agents = client.Post("/bridge/call", withToken, R"({"name":"main.Board.Agents","args":[]})", "application/json");
    ASSERT_TRUE(agents);
    Snapshot board;
    const Json j = Json::parse(agents->body)["result"];
    if (j["agents"].is_array() && !j["agents"].empty()) {
      board.agents.emplace();
      Agent a;
      a.session = j["agents"][0]["session"];
      a.repo = j["agents"][0]["repo"];
      board.agents->push_back(a);
    }
    for (const auto& [name, args] : pageCalls(board)) {
      auto res = client.Post("/bridge/call", withToken, R"({"name":")" + name + R"(","args":)" + args + "}",
                             "application/json");
      ASSERT_TRUE(res) << name;
      seen.add(when + " web " + name, res->body);
    }
  };

  service->advanceDemo(seconds(120));  // changes for the stream to announce
  callAll("demo");
  for (const Failure& f : failures()) {
    service->setFault(f.fault);
    service->advanceDemo(seconds(30));
    callAll(f.name);
    service->clearFaults();
  }
  service->stop();
  callAll("service down");

  EXPECT_EQ(web.stop(), 0);
  EXPECT_TRUE(events.waitEnded()) << "the stream ends with the program";
  EXPECT_NE(events.text().find("event: agents"), std::string::npos);
  seen.add("web events", events.text());
  seen.add("web stdout", web.stdoutText());
  seen.add("web stderr", web.stderrText());
  EXPECT_TRUE(seen.any([](const std::string& t) { return t.find("Varko returned 500") != std::string::npos; }));
  EXPECT_THAT(seen.leaks(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace varko
