#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dev_service.h"
#include "rfc3339.h"
#include "support/temp_dir.h"
#include "test_support.h"

namespace varko::dev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using TempHome = varko::testing::TempDir;

std::vector<Json> jsonLines(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

DevService::Options demoOptions(const fs::path& home, std::uint32_t seed) {
  DevService::Options o;
  o.key = "demo-key";
  o.demo = true;
  o.home = home.string();
  o.seed = seed;
  o.demoStart = std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::March / 1 / 2026}} + 9h;
  return o;
}

// An agent claim's reason: "state · repo — task [tags]".
struct AgentView {
  std::string state, repo, task;
};
AgentView parseAgentReason(std::string reason) {
  AgentView v;
  auto dot = reason.find(" · ");
  v.state = reason.substr(0, dot);
  auto rest = reason.substr(dot + std::string(" · ").size());
  auto dash = rest.find(" — ");
  v.repo = rest.substr(0, dash);
  v.task = rest.substr(dash + std::string(" — ").size());
  v.task = v.task.substr(0, v.task.find(" [zuvov "));
  return v;
}

TEST(DemoFleet, FewSimulatedMinutesShowABusyBelievableFleet) {
  TempHome home;
  DevService svc(demoOptions(home.path(), 7));
  ASSERT_GT(svc.start(), 0);

  std::set<std::string> sessions, repos, statesSeen;
  bool approvalSeen = false, fileClaimWithCheckout = false;
  for (int minute = 0; minute < 5; ++minute) {
    for (const auto& c : svc.claims()) {
      std::string resource = c["resource"];
      ASSERT_TRUE(parseTime(c["heartbeat_at"].get<std::string>())) << c;
      ASSERT_TRUE(parseTime(c["created_at"].get<std::string>())) << c;
      if (resource.rfind("agents/", 0) == 0) {
        auto a = parseAgentReason(c["reason"]);
        sessions.insert(c["session_id"]);
        repos.insert(a.repo);
        statesSeen.insert(a.state);
        if (a.state == "waiting for you" && a.task.rfind("Approve: ", 0) == 0 && a.task.size() > 9)
          approvalSeen = true;
      } else {
        std::string reason = c["reason"];
        // "editing [zuvov N] [path@host]"
        EXPECT_EQ(reason.rfind("editing [zuvov ", 0), 0u) << reason;
        EXPECT_NE(reason.find("@"), std::string::npos) << reason;
        EXPECT_EQ(reason.back(), ']');
        fileClaimWithCheckout = true;
        EXPECT_TRUE(repos.empty() || resource.find('/') != std::string::npos);
      }
    }
    svc.advanceDemo(60s);
  }
  EXPECT_GE(sessions.size(), 5u);
  EXPECT_EQ(repos, (std::set<std::string>{"shop", "atlas-api", "infra"}));
  EXPECT_TRUE(statesSeen.count("waiting for you"));
  EXPECT_TRUE(statesSeen.count("working"));
  EXPECT_TRUE(statesSeen.count("idle"));
  EXPECT_TRUE(approvalSeen);
  EXPECT_TRUE(fileClaimWithCheckout);

  // Clashes, both at the service and in the local hook log, with the hook log's shape.
  static const std::set<std::string> outcomes{"deny", "waited", "warn", "shared-edit",
                                              "git-deny", "busy"};
  auto events = svc.events();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_TRUE(outcomes.count(e["outcome"])) << e;
    EXPECT_TRUE(parseTime(e["t"].get<std::string>())) << e;
    EXPECT_TRUE(e.contains("detail")) << e;
  }
  auto local = jsonLines(home.path() / ".varko/hooks/log.jsonl");
  ASSERT_FALSE(local.empty());
  for (const auto& e : local) {
    for (const char* k : {"t", "tool", "session", "outcome"}) EXPECT_TRUE(e.contains(k)) << e;
    EXPECT_TRUE(outcomes.count(e["outcome"])) << e;
  }

  static const std::set<std::string> kinds{"tool", "waiting", "turn-end", "turn-start",
                                           "session-end"};
  auto activity = jsonLines(home.path() / ".varko/hooks/activity.jsonl");
  ASSERT_FALSE(activity.empty());
  for (const auto& l : activity) {
    EXPECT_TRUE(kinds.count(l["kind"])) << l;
    EXPECT_TRUE(parseTime(l["t"].get<std::string>())) << l;
    EXPECT_EQ(l["kind"] == "tool", l.contains("tool")) << l;
  }

  auto creds = Json::parse(slurp(home.path() / ".varko/credentials.json"));
  EXPECT_EQ(creds, (Json{{"api_key", "demo-key"}, {"api_url", svc.baseUrl()}}));

  // Shared activity, memories and rules are there to read through the service.
  httplib::Client cli(svc.baseUrl());
  auto headers = testing::bearer("demo-key");
  auto shared = Json::parse(cli.Get("/coordination/activity?limit=200&session=amber-fox", headers)->body);
  EXPECT_FALSE(shared["activity"].empty());
  auto who = Json::parse(cli.Get("/auth/whoami", headers)->body)["agent_id"].get<std::string>();
  auto memories = Json::parse(cli.Get("/memory/agent/" + who + "?limit=100", headers)->body);
  EXPECT_GE(memories.size(), 5u);
  auto rules = Json::parse(cli.Get("/rules?repo=shop", headers)->body);
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules[0]["content"].get<std::string>().rfind("Rule for shop: ", 0), 0u);
  EXPECT_FALSE(Json::parse(cli.Get("/search?limit=20&query=cents", headers)->body)["results"].empty());
}

TEST(DemoFleet, SameSeedSameFleetOtherSeedOtherFleet) {
  auto run = [](std::uint32_t seed) {
    TempHome home;
    DevService svc(demoOptions(home.path(), seed));
    EXPECT_GT(svc.start(), 0);
    svc.advanceDemo(240s);
    return std::tuple{svc.claims(), svc.events(), slurp(home.path() / ".varko/hooks/log.jsonl"),
                      slurp(home.path() / ".varko/hooks/activity.jsonl"), svc.activity("copper-owl")};
  };
  auto a = run(42), b = run(42), c = run(43);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(DemoFleet, MessageToAnAgentGetsAReplyInItsSharedActivity) {
  TempHome home;
  DevService svc(demoOptions(home.path(), 3));
  ASSERT_GT(svc.start(), 0);
  httplib::Client cli(svc.baseUrl());
  Json body{{"intent", "use the staging database"}, {"resource", "inbox/quiet-heron"},
            {"session_id", "user"}, {"ttl_seconds", 7200}};
  ASSERT_EQ(cli.Post("/coordination/intent", testing::bearer("demo-key"), body.dump(),
                     "application/json")->status,
            200);
  auto hasReply = [&] {
    for (const auto& l : svc.activity("quiet-heron"))
      if (l["kind"] == "message" &&
          l["text"].get<std::string>().find("use the staging database") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_FALSE(hasReply()) << "the reply comes a little later";
  svc.advanceDemo(20s);
  EXPECT_TRUE(hasReply());
}

TEST(DemoFleet, BoardChangesAreAnnouncedOnTheStream) {
  TempHome home;
  DevService svc(demoOptions(home.path(), 5));
  ASSERT_GT(svc.start(), 0);
  testing::StreamReader stream(svc, "demo-key");
  ASSERT_TRUE(svc.waitForStreams(1, 5s));
  svc.advanceDemo(120s);
  EXPECT_TRUE(stream.waitFor("event: change"));
}

TEST(DemoFleet, RefusesToOverwriteRealCredentials) {
  TempHome home;
  fs::create_directories(home.path() / ".varko");
  std::string real = R"({"api_key":"real","api_url":"https://api.example"})";
  std::ofstream(home.path() / ".varko/credentials.json") << real;
  DevService svc(demoOptions(home.path(), 1));
  EXPECT_EQ(svc.start(), -1);
  EXPECT_EQ(slurp(home.path() / ".varko/credentials.json"), real);
}

}  // namespace
}  // namespace varko::dev
