// The varko-web program as a user runs it: its one line on standard output, the page and
// the bridge at the address it prints, the log line for a newly waiting agent, and a
// clean end on SIGTERM and SIGINT.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "web_fixture.h"

namespace varko::web {
namespace {

using testing::Json;
using namespace std::chrono_literals;

using Child = testing::ChildProcess;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARKO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARKO_SANITIZED 1
#endif
#endif

// Resident memory of a process, in bytes.
long residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

// CPU time a process has used so far, user and system.
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  }
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

class VarkoWebProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.start());
    fx.seed();
  }

  // PATH comes last, for a case to replace it. (ChildProcess adds a sanitizer build's settings.)
  std::vector<std::string> env() const {
    std::vector<std::string> out{"HOME=" + fx.board->home().string(), "VARKO_API_URL=" + fx.service.baseUrl(),
                                 std::string("VARKO_API_KEY=") + testing::kKey};
    out.emplace_back("PATH=/usr/bin:/bin");
    return out;
  }

  // Starts the program (through `shell` when given: a command for sh that execs "$0")
  // and reads its address line.
  struct Running {
    std::unique_ptr<Child> child;
    int port = 0;
    std::string token;
  };
  Running start(const std::string& shell = "") {
    Running r;
    r.child = shell.empty() ? std::make_unique<Child>(std::vector<std::string>{VARKO_WEB_BIN}, env())
                            : std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", shell, VARKO_WEB_BIN}, env());
    if (!r.child->started()) return r;
    r.child->readUntil([&] { return r.child->out.find('\n') != std::string::npos; });
    std::smatch m;
    if (std::regex_search(r.child->out, m, std::regex(R"(127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))"))) {
      r.port = std::stoi(m[1]);
      r.token = m[2];
    }
    return r;
  }

  testing::BoardOnDevService fx;
};

TEST_F(VarkoWebProgram, PrintsOneAddressServesTheBoardAndEndsCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // A slow first refresh, as on a busy machine: the agent below must still be news.
    fx.service.setFault({.path = "/coordination/active", .delayMs = 500, .times = 1});
    Child web({VARKO_WEB_BIN}, env());
    ASSERT_TRUE(web.started());
    ASSERT_TRUE(web.readUntil([&] { return web.out.find('\n') != std::string::npos; })) << web.err;
    std::smatch m;
    const std::string line = web.out;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(varko-web: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})\n)")))
        << line;
    const int port = std::stoi(m[1]);
    const std::string token = m[2];

    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto res = client.Post("/bridge/call", {{"X-Varko-Token", token}},
                           testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"result":["keep it tidy"]})");

    // An agent that starts waiting is logged once, since a browser has no notifications.
    // Only a change after the first refresh counts as a start, and it is heard at once only
    // on an open change stream, so wait for both; otherwise the 30-second tick would be due.
    // (The reader's stream ends with the program.)
    testing::EventReader events(port, "/bridge/events?token=" + token);
    ASSERT_TRUE(events.waitForEvent([](const Json& s) { return testing::listsSession(s, "s1"); })) << web.err;
    ASSERT_TRUE(fx.service.waitForStreams(1, 10s)) << web.err;
    fx.service.addClaim(Json::parse(R"({"resource":"agents/s7","reason":"waiting for you · shop — Approve: rm -rf dist",
                                       "session_id":"s7","heartbeat_at":"2026-03-01T10:59:30Z"})"));
    EXPECT_TRUE(web.readUntil([&] { return web.err.find("waiting session=s7 repo=shop") != std::string::npos; }))
        << web.err;
    fx.service.clearClaims();
    fx.seed();

    web.signal(sig);
    EXPECT_EQ(web.wait(), 0) << web.err;
    EXPECT_EQ(web.out, line);  // nothing else on standard output
    EXPECT_THAT(web.err, ::testing::Not(::testing::HasSubstr(testing::kKey)));
  }
}

TEST_F(VarkoWebProgram, OpenHandsXdgOpenAPrivateFileThatLeadsToTheBoard) {
  namespace fs = std::filesystem;
  // A stand-in xdg-open that records its argument and the mode and text of the file.
  const auto bin = fx.board->home() / "bin";
  const auto opened = fx.board->home() / "opened";
  fx.writeFile("bin/xdg-open", "#!/bin/sh\nf=${1#file://}\n{ printf '%s\\n' \"$1\"; stat -c %a \"$f\"; cat \"$f\"; } > " +
                                   opened.string() + ".tmp && mv " + opened.string() + ".tmp " + opened.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const auto runtime = fx.board->home() / "run";
  const auto tmp = fx.board->home() / "tmp";
  fs::create_directories(runtime);
  fs::create_directories(tmp);

  struct Case {
    const char* what;
    std::string env;
    fs::path folder;  // where the file must be
  };
  const Case cases[] = {
      {"with XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR=" + runtime.string(), runtime},
      {"without it", "TMPDIR=" + tmp.string(), tmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(opened);
    std::vector<std::string> environment = env();
    environment.back() = "PATH=" + bin.string() + ":/usr/bin:/bin";
    environment.push_back(c.env);

    Child web({VARKO_WEB_BIN, "--open"}, environment);
    ASSERT_TRUE(web.started());
    ASSERT_TRUE(web.readUntil([&] { return web.out.find('\n') != std::string::npos; })) << web.err;
    const std::string url = web.out.substr(std::string("varko-web: ").size(), web.out.size() - 12);
    std::string record;
    for (int i = 0; i < 500 && record.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream in(opened);
      record.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::istringstream lines(record);
    std::string argument, mode;
    std::getline(lines, argument);
    std::getline(lines, mode);
    const std::string page(std::istreambuf_iterator<char>(lines), {});

    // The token never reaches a command line; the file holds it, for this user only.
    EXPECT_THAT(argument, ::testing::StartsWith("file://" + c.folder.string() + "/")) << record;
    EXPECT_THAT(argument, ::testing::Not(::testing::HasSubstr("token"))) << record;
    EXPECT_EQ(mode, "600");
    EXPECT_THAT(page, ::testing::HasSubstr("location.replace(\"" + url + "\")"));

    web.signal(SIGTERM);
    EXPECT_EQ(web.wait(), 0) << web.err;
    EXPECT_FALSE(fs::exists(argument.substr(7))) << "the file outlived the server";
  }
  EXPECT_TRUE(fs::is_empty(tmp)) << "the private folder outlived the server";
}

TEST_F(VarkoWebProgram, AQuitDuringASlowCallEndsAtOnceAbandoningTheCall) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    fx.service.clearRequests();
    fx.service.setFault({.path = "/coordination/settings", .delayMs = 60'000});
    Child web({VARKO_WEB_BIN}, env());
    ASSERT_TRUE(web.started());
    ASSERT_TRUE(web.readUntil([&] { return web.out.find('\n') != std::string::npos; })) << web.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(web.out, m, std::regex(R"(127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))")));

    std::promise<bool> answered;
    std::thread caller([&, port = std::stoi(m[1]), token = std::string(m[2])] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      auto res = client.Post("/bridge/call", {{"X-Varko-Token", token}},
                             testing::callBody("main.Board.ShareActivity", "[]"), "application/json");
      answered.set_value(static_cast<bool>(res));
    });
    // The call is under way once the service has been asked.
    bool asked = false;
    for (int i = 0; i < 500 && !asked; ++i) {
      for (const auto& r : fx.service.requests()) asked = asked || r.path == "/coordination/settings";
      if (!asked) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(asked);

    web.signal(sig);
    EXPECT_EQ(web.wait(), 0) << web.err;  // long before the service answers
    EXPECT_FALSE(answered.get_future().get()) << "the abandoned call's connection closes without a reply";
    caller.join();
    EXPECT_THAT(web.err, ::testing::HasSubstr(R"(WARN quit err="page calls still under way were abandoned")"));
    fx.service.clearFaults();
  }
}

// ---- What an attack by another local process found ----

TEST_F(VarkoWebProgram, StalledBodiesLeaveMemoryBoundedAndItComesBack) {
#ifdef VARKO_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory and quarantine hide what the program holds";
#endif
  Running web = start();
  ASSERT_GT(web.port, 0) << web.child->err;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(web.port) + "\r\n";
  httplib::Client client("127.0.0.1", web.port);
  ASSERT_TRUE(client.Get("/"));  // what serving takes anyway, before the reference
  std::this_thread::sleep_for(500ms);
  const long before = residentBytes(web.child->pid());
  ASSERT_GT(before, 0);

  struct Case {
    const char* what;
    std::string head;
  };
  const Case cases[] = {
      {"page requests with a body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 262144\r\n\r\n"},
      {"calls without the token", "POST /bridge/call HTTP/1.1\r\n" + host + "Content-Length: 262144\r\n\r\n"},
      {"calls with the token",
       "POST /bridge/call HTTP/1.1\r\n" + host + "X-Varko-Token: " + web.token + "\r\nContent-Length: 262144\r\n\r\n"},
  };
  const std::string body(262144 - 1, ' ');  // one byte short: stalled for good
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<testing::RawConnection>> stalled;
    for (int i = 0; i < 256; ++i) {
      stalled.push_back(std::make_unique<testing::RawConnection>(web.port));
      ASSERT_TRUE(stalled.back()->connected()) << i;
      stalled.back()->sendSome(c.head);
      stalled.back()->sendSome(body);
    }
    std::this_thread::sleep_for(1s);
    // 256 bodies of 256 KiB would be 64 MiB.
    EXPECT_LT(residentBytes(web.child->pid()) - before, 24l << 20);
    stalled.clear();
    long after = 0;
    for (int i = 0; i < 50 && (after = residentBytes(web.child->pid()) - before) >= (8l << 20); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(after, 8l << 20) << "memory kept after the connections closed";
  }
  auto res = client.Post("/bridge/call", {{"X-Varko-Token", web.token}},
                         testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  web.child->signal(SIGTERM);
  EXPECT_EQ(web.child->wait(), 0) << web.child->err;
}

TEST_F(VarkoWebProgram, OutOfDescriptorsItRestsInsteadOfSpinningAndServesAgain) {
#ifdef VARKO_SANITIZED
  // UBSan probes memory through a pipe of its own; with no descriptor left that probe
  // fails, and it reports type faults that are not there.
  GTEST_SKIP() << "a sanitizer's own checks need descriptors that this case uses up";
#endif
  Running web = start("ulimit -n 64 && exec \"$0\"");
  ASSERT_GT(web.port, 0) << web.child->err;
  // More connections than the program has descriptors, held open and silent.
  std::vector<std::unique_ptr<testing::RawConnection>> attacker;
  for (int i = 0; i < 200; ++i) attacker.push_back(std::make_unique<testing::RawConnection>(web.port));
  std::this_thread::sleep_for(300ms);
  const auto cpuBefore = cpuTime(web.child->pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LT(cpuTime(web.child->pid()) - cpuBefore, 200ms) << "busy while out of descriptors";

  attacker.clear();
  // Served again once the server has taken the closed connections off its queue, a few
  // rests of the listener later (more of them under a sanitizer); until then a new
  // connection may be turned away.
  std::string body, error;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (body.empty() && std::chrono::steady_clock::now() < until) {
    httplib::Client client("127.0.0.1", web.port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(10, 0);
    auto res = client.Post("/bridge/call", {{"X-Varko-Token", web.token}},
                           testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
    if (res) {
      body = res->body;
    } else {
      error = httplib::to_string(res.error());
      std::this_thread::sleep_for(200ms);
    }
  }
  EXPECT_EQ(body, R"({"result":["keep it tidy"]})") << error;
  web.child->signal(SIGTERM);
  EXPECT_EQ(web.child->wait(), 0) << web.child->err;
}

TEST_F(VarkoWebProgram, AQuitAnswersQueuedCalls503AndAbandonsOnlyThoseUnderWay) {
  fx.service.setFault({.path = "/rules", .delayMs = 60'000});
  Running web = start();
  ASSERT_GT(web.port, 0) << web.child->err;
  // More calls than can run at once, each its own read of the service.
  constexpr int kCalls = 24;
  std::vector<int> status(kCalls, -1);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", web.port);
      c.set_read_timeout(60, 0);
      auto res = c.Post("/bridge/call", {{"X-Varko-Token", web.token}},
                        testing::callBody("main.Board.Rules", "[\"repo" + std::to_string(i) + "\"]"), "application/json");
      status[i] = res ? res->status : 0;
    });
  }
  auto underWay = [&] {
    std::size_t n = 0;
    for (const auto& r : fx.service.requests()) n += r.path == "/rules";
    return n;
  };
  // The calls that run have reached the service once their number holds still.
  std::size_t running = 0;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = underWay();
    if (now > 0 && now == running) break;
    running = now;
  }
  ASSERT_GT(running, 0u);
  ASSERT_LT(running, static_cast<std::size_t>(kCalls)) << "nothing was queued";

  web.child->signal(SIGTERM);
  EXPECT_EQ(web.child->wait(), 0) << web.child->err;
  for (auto& t : callers) t.join();
  const auto count = [&](int s) { return static_cast<std::size_t>(std::count(status.begin(), status.end(), s)); };
  EXPECT_EQ(count(503), kCalls - running) << "every queued call is answered";
  EXPECT_EQ(count(0), running) << "only calls under way are abandoned";
  fx.service.clearFaults();
}

TEST(VarkoWebOptions, HelpAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* inOut;
    const char* inErr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: varko-web", ""},
      {{"--port"}, 2, "", "--port needs a number"},
      {{"--port", "http"}, 2, "", "--port needs a number from 0 to 65535"},
      {{"--port", "70000"}, 2, "", "--port needs a number from 0 to 65535"},
      {{"--bogus"}, 2, "", "unknown option \"--bogus\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {VARKO_WEB_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child web(args, {"HOME=/nonexistent"});
    ASSERT_TRUE(web.started());
    EXPECT_EQ(web.wait(), c.status) << c.args[0];
    EXPECT_THAT(web.out, ::testing::HasSubstr(c.inOut)) << c.args[0];
    EXPECT_THAT(web.err, ::testing::HasSubstr(c.inErr)) << c.args[0];
  }
}

TEST(VarkoWebOptions, APortInUseOnEitherAddressEndsWithStatusOne) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "[::1]" : "127.0.0.1");
    testing::Squatter holder(ipv6, 0);
    if (ipv6 && holder.port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_GT(holder.port(), 0);
    Child web({VARKO_WEB_BIN, "--port", std::to_string(holder.port())}, {"HOME=/nonexistent"});
    ASSERT_TRUE(web.started());
    EXPECT_EQ(web.wait(), 1);
    EXPECT_EQ(web.out, "");
    EXPECT_THAT(web.err, ::testing::HasSubstr("ERROR run err="));
    EXPECT_THAT(web.err, ::testing::HasSubstr((ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(holder.port())));
  }
}

}  // namespace
}  // namespace varko::web
