// varko-status as a bar runs it, against varko-devservice: a line per change and none
// for a refresh that changes nothing, offline and back when the service stops and
// starts again, the pause from the settings file, and --once's exit statuses.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "dev_service.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace varko::status {
namespace {

using Json = nlohmann::json;
using testing::ChildProcess;
using namespace std::chrono_literals;

constexpr const char* kKey = "status-key";

Json waitingClaim(const std::string& session, const std::string& task) {
  return {{"resource", "agents/" + session},
          {"reason", "waiting for you \u00b7 shop \u2014 " + task},
          {"session_id", session},
          {"heartbeat_at", "2026-03-01T10:59:30Z"}};
}

class StatusProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    service.putClaims(Json::array({waitingClaim("s1", "first")}));
  }

  std::vector<std::string> env(const std::string& url, const char* key = kKey) const {
    std::vector<std::string> out{"HOME=" + home.str(), "XDG_CONFIG_HOME=" + home.str() + "/config",
                                 "VARKO_API_URL=" + url, "PATH=/usr/bin:/bin",
                                 // No system bus to watch for sleep: one warning, no waiting for one.
                                 "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"};
    if (key) out.push_back(std::string("VARKO_API_KEY=") + key);
    return out;
  }

  // Reads until there are n lines; the n-th, decoded.
  static Json line(ChildProcess& p, std::size_t n, std::chrono::milliseconds timeout = 20s) {
    if (!p.readUntil([&] { return p.lines().size() >= n; }, timeout)) return Json();
    return Json::parse(p.lines()[n - 1]);
  }

  dev::DevService service{{.key = kKey}};
  const varko::testing::TempDir home{"varko-status-home"};
};

TEST_F(StatusProgram, AChangePrintsOneLineAnUnchangedRefreshNoneAndThePauseOne) {
  ChildProcess status({VARKO_STATUS_BIN}, env(service.baseUrl()));
  ASSERT_TRUE(status.started());
  EXPECT_EQ(line(status, 1)["text"], "1") << status.err;
  // Changes are heard on the stream; without it the next refresh is 30 s away.
  ASSERT_TRUE(service.waitForStreams(1, 10s)) << status.err;

  service.addClaim(waitingClaim("s2", "second"));
  const Json two = line(status, 2);
  EXPECT_EQ(two["text"], "2") << status.err;
  EXPECT_EQ(two["class"], Json::array({"waiting"}));

  // A change announced that changes nothing: the program refreshes and prints nothing.
  // The next real change's line must come next.
  const std::size_t before = service.requests().size();
  service.emitChange();
  ASSERT_TRUE(service.waitForRequests(before + 1, 10s));
  service.clearClaims();
  const Json none = line(status, 3);
  EXPECT_EQ(none["text"], "") << status.err;
  EXPECT_EQ(none["alt"], "idle");

  // A pause chosen in the desktop program shows as soon as its settings file is written.
  ASSERT_TRUE(writeFileAtomically(home.str() + "/config/varko/settings.json", R"({"pausedUntil": "resumed"})").ok());
  const Json paused = line(status, 4);
  EXPECT_EQ(paused["text"], "paused") << status.err;
  EXPECT_EQ(paused["class"], Json::array({"paused", "idle"}));

  status.signal(SIGTERM);
  EXPECT_EQ(status.wait(), 0) << status.err;
  EXPECT_EQ(status.lines().size(), 4u) << status.out;
  // The service sees the desktop program's session on every request.
  for (const auto& r : service.requests()) EXPECT_EQ(r.header("X-Session-Id"), "desktop") << r.target;
}

TEST_F(StatusProgram, TheServiceStoppedGivesOfflineAndStartedAgainTheCount) {
  ChildProcess status({VARKO_STATUS_BIN, "--format", "i3blocks"}, env(service.baseUrl()));
  ASSERT_TRUE(status.started());
  EXPECT_EQ(line(status, 1)["full_text"], "1 waiting") << status.err;
  const int port = service.port();

  service.stop();
  // SIGUSR1 refreshes at once, as after a wake; a lost refresh after a good one is shown
  // from the second in a row.
  status.signal(SIGUSR1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(status.lines().size(), 1u);
  status.signal(SIGUSR1);
  const Json offline = line(status, 2);
  EXPECT_EQ(offline["full_text"], "1 waiting \u00b7 offline") << status.err;
  EXPECT_EQ(offline["short_text"], "1");

  dev::DevService again({.key = kKey, .port = port});
  ASSERT_EQ(again.start(), port);
  again.putClaims(Json::array({waitingClaim("s1", "first"), waitingClaim("s3", "third")}));
  status.signal(SIGUSR1);
  EXPECT_EQ(line(status, 3)["full_text"], "2 waiting") << status.err;
  status.signal(SIGINT);
  EXPECT_EQ(status.wait(), 0) << status.err;
  EXPECT_EQ(status.lines().size(), 3u) << status.out;
}

TEST_F(StatusProgram, OncePrintsOneLineAndSaysBoardOfflineOrSignedOutInItsStatus) {
  struct Case {
    const char* name;
    std::string url;
    const char* key;
    int status;
    std::string text;
  } cases[] = {
      {"a board", service.baseUrl(), kKey, 0, "1"},
      {"no service", "http://127.0.0.1:1", kKey, 1, "offline"},
      {"no key", service.baseUrl(), nullptr, 2, "signed-out"},
      {"a refused key", service.baseUrl(), "not-the-key", 2, "signed-out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess once({VARKO_STATUS_BIN, "--once"}, env(c.url, c.key));
    ASSERT_TRUE(once.started());
    EXPECT_EQ(once.wait(), c.status) << once.err;
    ASSERT_EQ(once.lines().size(), 1u) << once.out;
    EXPECT_EQ(Json::parse(once.lines()[0])["text"], c.text);
  }
  ChildProcess wrong({VARKO_STATUS_BIN, "--format", "lemonbar"}, env(service.baseUrl()));
  EXPECT_EQ(wrong.wait(), 64);
  EXPECT_EQ(wrong.out, "");
}

}  // namespace
}  // namespace varko::status
