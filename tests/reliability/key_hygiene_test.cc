// Key hygiene: a distinctive bearer key goes through every page operation, every kind of
// failure and the demo fleet, and turns up nowhere the user or a log could see it: not in
// a log line, a bridge result or error, a snapshot, the page, an event of varko-web's
// stream, or varko-web's standard output and error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board.h"
#include "bridge/dispatcher.h"
#include "dev_service.h"
#include "core/log.h"
#include "core/stream.h"

extern char** environ;

namespace varko {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kKey[] = "vk_DISTINCTIVE_7f3a";

fs::path makeTempDir(const char* name) {
  std::string dir = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!mkdtemp(dir.data())) return {};
  return dir;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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
    home_ = makeTempDir("varko-key");
    ASSERT_FALSE(home_.empty());
    dev::DevService::Options options;
    options.key = kKey;
    options.demo = true;
    options.home = home_.string();
    options.seed = 7;
    service = std::make_unique<dev::DevService>(options);
    ASSERT_GT(service->start(), 0);
    service->advanceDemo(seconds(600));  // a fleet with history: claims, clashes, activity
    setLogSink([this](std::string_view line) { seen.add("log", std::string(line)); });
  }
  void TearDown() override {
    setLogSink(nullptr);
    if (service) service->stop();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  std::unique_ptr<Board> board(milliseconds timeout = milliseconds(10'000)) {
    BoardConfig c;
    c.api = service->baseUrl();
    c.key = kKey;
    c.home = home_;
    c.timeout = timeout;
    return std::make_unique<Board>(std::move(c));
  }

  // Refreshes, then runs every page operation; records all the user would see.
  void runEverything(Board& b, const std::string& when) {
    SnapshotPtr s = b.refresh();
    seen.add(when + " snapshot", toJson(*s).dump());
    bridge::Dispatcher dispatcher(b);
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
  fs::path home_;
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

#ifdef VARKO_WEB_BIN

// varko-web as a user runs it: its own process, configured from the environment.
class WebProcess {
 public:
  WebProcess(const fs::path& dir, const std::string& api) : out_(dir / "stdout"), err_(dir / "stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"HOME=" + dir.string(), std::string("VARKO_API_KEY=") + kKey,
                                    "VARKO_API_URL=" + api, "PATH=/usr/bin:/bin"};
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=") || v.starts_with("TSAN_OPTIONS=")) {
        env.emplace_back(v);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VARKO_WEB_BIN), nullptr};
    if (posix_spawn(&pid_, VARKO_WEB_BIN, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WebProcess() { stop(); }

  // The port and token from its one line on standard output.
  bool waitForAddress(int& port, std::string& token) {
    static const std::regex line(R"(varko-web: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))");
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      std::smatch m;
      const std::string text = readAll(out_);
      if (std::regex_search(text, m, line)) {
        port = std::stoi(m[1]);
        token = m[2];
        return true;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  // Ends it as a user would (Ctrl+C) and returns its exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  std::string stdoutText() const { return readAll(out_); }
  std::string stderrText() const { return readAll(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST_F(KeyHygiene, VarkoWebShowsTheKeyNowhere) {
  const fs::path dir = makeTempDir("varko-key-web");
  ASSERT_FALSE(dir.empty());
  WebProcess web(dir, service->baseUrl());
  int port = 0;
  std::string token;
  ASSERT_TRUE(web.waitForAddress(port, token)) << web.stderrText();

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  const httplib::Headers withToken = {{"X-Varko-Token", token}};

  // The event stream, held open for the whole run.
  std::string events;
  std::mutex eventsMu;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    c.Get(("/bridge/events?token=" + token).c_str(), [&](const char* data, std::size_t n) {
      std::lock_guard lock(eventsMu);
      events.append(data, n);
      return !done.load();
    });
  });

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

  done = true;
  EXPECT_EQ(web.stop(), 0);
  reader.join();
  {
    std::lock_guard lock(eventsMu);
    EXPECT_NE(events.find("event: agents"), std::string::npos);
    seen.add("web events", events);
  }
  seen.add("web stdout", web.stdoutText());
  seen.add("web stderr", web.stderrText());
  EXPECT_TRUE(seen.any([](const std::string& t) { return t.find("Varko returned 500") != std::string::npos; }));
  EXPECT_THAT(seen.leaks(), ::testing::IsEmpty());

  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

#endif  // VARKO_WEB_BIN

}  // namespace
}  // namespace varko
