#include "dev_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "test_support.h"

namespace varko::dev {
namespace {

using namespace std::chrono_literals;
using testing::bearer;
using testing::StreamReader;

class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(port, 0); }

  httplib::Result get(const std::string& path) { return cli.Get(path, bearer(svc.key())); }
  Json getJson(const std::string& path) {
    auto res = get(path);
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return Json::parse(res->body);
  }
  httplib::Result control(const std::string& method, const std::string& path,
                          const Json& body = nullptr) {
    std::string text = body.is_null() ? "" : body.dump();
    if (method == "PUT") return cli.Put(path, text, "application/json");
    if (method == "POST") return cli.Post(path, text, "application/json");
    if (method == "DELETE") return cli.Delete(path);
    return cli.Get(path);
  }

  DevService svc{DevService::Options{.key = "k-123", .keepAlive = 200ms}};
  int port = svc.start();
  httplib::Client cli = [this] {
    httplib::Client c(svc.baseUrl());
    c.set_url_encode(false);  // paths here are written already escaped, as the client sends them
    return c;
  }();
};

Json claim(const std::string& resource, const std::string& session) {
  return Json{{"resource", resource},
              {"reason", "editing [zuvov 1] [~/src/shop@laptop]"},
              {"session_id", session},
              {"heartbeat_at", "2026-03-01T09:30:00Z"},
              {"created_at", "2026-03-01T09:00:00Z"}};
}

TEST_F(DevServiceTest, EveryEndpointRefusesAMissingOrWrongKey) {
  struct Endpoint {
    std::string method, path, body;
  };
  const Endpoint endpoints[] = {
      {"GET", "/coordination/active", ""},
      {"GET", "/coordination/stream", ""},
      {"GET", "/coordination/events?limit=2000&since=2026-03-01T09%3A30%3A00Z", ""},
      {"GET", "/coordination/activity?limit=200&session=s", ""},
      {"GET", "/coordination/settings", ""},
      {"PUT", "/coordination/settings", R"({"share_activity":true})"},
      {"GET", "/auth/whoami", ""},
      {"GET", "/memory/agent/dev-agent?limit=100", ""},
      {"GET", "/rules?repo=shop", ""},
      {"GET", "/search?limit=20&query=cart", ""},
      {"POST", "/coordination/intent",
       R"({"intent":"hi","resource":"inbox/s","session_id":"user","ttl_seconds":7200})"},
  };
  const httplib::Headers wrong[] = {
      {}, {{"Authorization", "Bearer nope"}}, {{"Authorization", "Bearer "}},
      {{"Authorization", "k-123"}}, {{"Authorization", "Bearer k-1234"}}};
  for (const auto& e : endpoints) {
    auto send = [&](const httplib::Headers& h) {
      if (e.method == "PUT") return cli.Put(e.path, h, e.body, "application/json");
      if (e.method == "POST") return cli.Post(e.path, h, e.body, "application/json");
      return cli.Get(e.path, h);
    };
    for (const auto& h : wrong) {
      auto res = send(h);
      ASSERT_TRUE(res) << e.path;
      EXPECT_EQ(res->status, 401) << e.method << " " << e.path;
    }
    if (e.path == "/coordination/stream") continue;  // stays open; covered below
    auto res = send(bearer("k-123"));
    ASSERT_TRUE(res) << e.path;
    EXPECT_EQ(res->status, 200) << e.method << " " << e.path << ": " << res->body;
  }
}

TEST(DevServiceKey, AnEmptyKeyAcceptsNoRequest) {
  DevService svc{DevService::Options{.key = ""}};
  ASSERT_GT(svc.start(), 0);
  httplib::Client cli(svc.baseUrl());
  auto res = cli.Get("/coordination/active", {{"Authorization", "Bearer "}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(DevServiceTest, ClaimsPutThroughEitherControlShowOnTheBoard) {
  EXPECT_EQ(getJson("/coordination/active"), (Json{{"claims", Json::array()}}));

  ASSERT_EQ(control("PUT", "/_dev/claims", Json{{"claims", {claim("shop/a.ts", "s1")}}})->status,
            200);
  EXPECT_EQ(getJson("/coordination/active")["claims"], Json::array({claim("shop/a.ts", "s1")}));

  svc.addClaim(claim("shop/b.ts", "s2"));
  ASSERT_EQ(control("POST", "/_dev/claims", claim("shop/c.ts", "s3"))->status, 200);
  auto claims = getJson("/coordination/active")["claims"];
  ASSERT_EQ(claims.size(), 3u);
  EXPECT_EQ(claims[2]["resource"], "shop/c.ts");

  ASSERT_EQ(control("DELETE", "/_dev/claims")->status, 200);
  EXPECT_TRUE(getJson("/coordination/active")["claims"].empty());
  EXPECT_EQ(control("PUT", "/_dev/claims", Json{{"claims", "nope"}})->status, 400);
}

TEST_F(DevServiceTest, RequestLogKeepsWhatTheClientSent) {
  std::string body = R"({"intent":"hi there","resource":"inbox/a b","session_id":"user","ttl_seconds":7200})";
  cli.Post("/coordination/intent?x=a+b%3Ac", {{"Authorization", "Bearer k-123"}, {"X-Session-Id", "desktop"}},
           body, "application/json");
  get("/no/such/endpoint");

  auto log = svc.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/coordination/intent?x=a+b%3Ac");
  EXPECT_EQ(log[0].path, "/coordination/intent");
  EXPECT_EQ(log[0].body, body);
  EXPECT_EQ(log[0].header("authorization"), "Bearer k-123");
  EXPECT_EQ(log[0].header("X-Session-Id"), "desktop");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].headerCount("Authorization"), 1);
  EXPECT_EQ(log[0].header("REMOTE_ADDR"), "") << "only what the client sent";
  EXPECT_EQ(log[1].path, "/no/such/endpoint");

  auto viaHttp = Json::parse(control("GET", "/_dev/requests")->body)["requests"];
  ASSERT_EQ(viaHttp.size(), 2u);
  EXPECT_EQ(viaHttp[0]["headers"]["X-Session-Id"], "desktop");
  EXPECT_TRUE(control("GET", "/_dev/claims")) << "control calls are not logged";
  EXPECT_EQ(svc.requests().size(), 2u);
  control("DELETE", "/_dev/requests");
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(DevServiceTest, StreamSendsReadyThenChangeOnEveryClaimChange) {
  StreamReader stream(svc, svc.key());
  ASSERT_TRUE(stream.waitFor("event: ready\n"));
  EXPECT_EQ(stream.status(), 200);
  ASSERT_TRUE(svc.waitForStreams(1, 5s));

  svc.putClaims(Json::array({claim("shop/a.ts", "s1")}));
  ASSERT_TRUE(stream.waitFor("event: change\n"));
  control("DELETE", "/_dev/claims");
  ASSERT_TRUE(stream.waitFor("event: change\ndata: {\"seq\":2}\n\n"));

  auto text = stream.text();
  EXPECT_LT(text.find("event: ready"), text.find("event: change"));
  EXPECT_EQ(text.rfind("event: ready\ndata: ", 0), 0u) << text;
}

TEST_F(DevServiceTest, StreamSendsKeepAliveCommentsWhileIdle) {
  StreamReader stream(svc, svc.key());
  EXPECT_TRUE(stream.waitFor(": keep-alive\n\n"));
}

TEST_F(DevServiceTest, CutClosesEveryOpenStream) {
  StreamReader a(svc, svc.key()), b(svc, svc.key());
  ASSERT_TRUE(svc.waitForStreams(2, 5s));
  ASSERT_EQ(control("POST", "/_dev/stream/cut", Json::object())->status, 200);
  EXPECT_TRUE(a.waitEnded());
  EXPECT_TRUE(b.waitEnded());
  EXPECT_EQ(a.text().find("event: change"), std::string::npos);

  StreamReader c(svc, svc.key());
  EXPECT_TRUE(c.waitFor("event: ready")) << "a new connection is served again";
}

TEST_F(DevServiceTest, SilentStreamStaysOpenAndSendsNothing) {
  svc.setStreamSilent(true);
  StreamReader stream(svc, svc.key());
  ASSERT_TRUE(svc.waitForStreams(1, 5s));
  svc.putClaims(Json::array({claim("shop/a.ts", "s1")}));
  // Several keep-alive periods pass without a byte.
  EXPECT_FALSE(stream.waitFor(":", 800ms));
  EXPECT_EQ(stream.text(), "");
  EXPECT_EQ(svc.openStreams(), 1);

  control("PUT", "/_dev/stream/silent", Json{{"silent", false}});
  svc.emitChange();
  EXPECT_TRUE(stream.waitFor("event: change"));
}

TEST_F(DevServiceTest, StreamPassesRawTextAndCanBeRefusedOrFlooded) {
  {
    StreamReader stream(svc, svc.key());
    ASSERT_TRUE(svc.waitForStreams(1, 5s));
    control("POST", "/_dev/stream/send", Json{{"text", "event:change\n\n"}});
    EXPECT_TRUE(stream.waitFor("event:change\n\n"));
  }
  svc.setFault(Fault{.path = "/coordination/stream", .status = 401, .times = 1});
  {
    StreamReader refused(svc, svc.key());
    EXPECT_EQ(refused.status(), 401);
    EXPECT_TRUE(refused.waitEnded());
  }
  svc.setFault(Fault{.path = "/coordination/stream", .hugeBytes = 70000, .times = 1});
  StreamReader flooded(svc, svc.key());
  ASSERT_TRUE(flooded.waitFor("event: ready\ndata: {}\n\ndata: xxx"));
  ASSERT_TRUE(flooded.waitFor("x\n\n"));
  auto text = flooded.text();
  auto start = text.find("data: x");
  EXPECT_EQ(text.find('\n', start) - start, 70006u);
}

TEST_F(DevServiceTest, FaultsShapeTheNextReplies) {
  svc.putClaims(Json::array({claim("shop/a.ts", "s1")}));
  const std::string valid = Json{{"claims", svc.claims()}}.dump();

  // A status for a number of requests, then the real reply again.
  ASSERT_EQ(control("PUT", "/_dev/faults",
                    Json{{"path", "/coordination/active"}, {"status", 503}, {"times", 2}})
                ->status,
            200);
  EXPECT_EQ(get("/coordination/active")->status, 503);
  EXPECT_EQ(get("/coordination/active")->status, 503);
  EXPECT_EQ(get("/coordination/active")->status, 200);

  // Truncated: the length promised is never delivered.
  svc.setFault(Fault{.path = "/coordination/active", .truncate = true, .times = 1});
  auto truncated = get("/coordination/active");
  EXPECT_TRUE(!truncated || truncated->body.size() < valid.size());

  svc.setFault(Fault{.path = "/coordination/active", .malformed = true, .times = 1});
  auto malformed = get("/coordination/active");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 200);
  EXPECT_TRUE(Json::parse(malformed->body, nullptr, false).is_discarded()) << malformed->body;

  svc.setFault(Fault{.path = "/coordination/*", .hugeBytes = 1 << 20});
  auto huge = get("/coordination/active");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->body.size(), std::size_t{1} << 20);
  EXPECT_EQ(Json::parse(huge->body)["claims"], svc.claims());
  auto hugeList = get("/coordination/settings");
  EXPECT_EQ(hugeList->body.size(), std::size_t{1} << 20) << "prefix paths match too";
  svc.clearFaults();

  svc.setFault(Fault{.path = "/rules", .body = R"({"claims": 12})", .times = 1});
  EXPECT_EQ(get("/rules?repo=shop")->body, R"({"claims": 12})");
  EXPECT_EQ(get("/rules?repo=shop")->body, "[]");

  // A delay holds the reply back at least that long.
  svc.setFault(Fault{.path = "/auth/whoami", .delayMs = 300, .times = 1});
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/auth/whoami")->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);

  EXPECT_EQ(control("PUT", "/_dev/faults", Json{{"status", 503}})->status, 400);
  EXPECT_EQ(control("PUT", "/_dev/faults", Json{{"path", "/x"}, {"status", "503"}})->status, 400);
}

TEST_F(DevServiceTest, EventsHonourSinceAndLimit) {
  svc.putEvents(Json::array({
      {{"t", "2026-03-01T08:59:00Z"}, {"session", "a"}, {"outcome", "deny"}},
      {{"t", "2026-03-01T10:00:00+01:00"}, {"session", "b"}, {"outcome", "deny"}},
      {{"t", "2026-03-01T09:30:00.5Z"}, {"session", "c"}, {"outcome", "busy"}},
      {{"t", "2026-03-01T09:45:00Z"}, {"session", "d"}, {"outcome", "warn"}},
  }));
  struct Case {
    std::string query;
    std::vector<std::string> sessions;
  } cases[] = {
      {"", {"a", "b", "c", "d"}},
      {"?since=2026-03-01T09%3A00%3A00Z", {"b", "c", "d"}},  // 10:00+01:00 is 09:00Z: inside
      {"?since=2026-03-01T09%3A30%3A01Z", {"d"}},
      {"?limit=2", {"c", "d"}},
      {"?limit=2000&since=2026-03-01T09%3A30%3A00Z", {"c", "d"}},
      {"?limit=0", {}},
      {"?since=0001-01-01T00%3A00%3A00Z", {"a", "b", "c", "d"}},  // far outside nanosecond range
      {"?since=9999-12-31T23%3A59%3A59Z", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    Json reply = getJson("/coordination/events" + c.query);
    for (const auto& e : reply["events"]) got.push_back(e["session"]);
    EXPECT_EQ(got, c.sessions) << c.query;
  }
  EXPECT_EQ(get("/coordination/events?since=yesterday")->status, 400);
  EXPECT_EQ(get("/coordination/events?limit=-1")->status, 400);
}

TEST_F(DevServiceTest, ActivityIsPerSessionAndKeepsTheNewest) {
  for (int i = 1; i <= 5; ++i)
    svc.addActivity("a b:c/d", Json{{"kind", "step"}, {"text", std::to_string(i)}});
  control("PUT", "/_dev/activity",
          Json{{"session", "other"}, {"activity", {{{"kind", "message"}, {"text", "x"}}}}});
  auto lines = getJson("/coordination/activity?limit=2&session=a+b%3Ac%2Fd")["activity"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["text"], "4");
  EXPECT_EQ(lines[1]["text"], "5");
  EXPECT_EQ(getJson("/coordination/activity?limit=200&session=other")["activity"].size(), 1u);
  EXPECT_EQ(getJson("/coordination/activity?limit=200&session=")["activity"], Json::array());
}

TEST_F(DevServiceTest, SettingsRoundTripAndWritesAreRecorded) {
  EXPECT_EQ(getJson("/coordination/settings"), (Json{{"share_activity", false}}));
  auto put = cli.Put("/coordination/settings", bearer(svc.key()), R"({"share_activity":true})",
                     "application/json");
  ASSERT_EQ(put->status, 200);
  EXPECT_EQ(getJson("/coordination/settings"), (Json{{"share_activity", true}}));
  EXPECT_EQ(svc.settingsWrites(), Json::array({{{"share_activity", true}}}));

  for (const char* bad : {"", "{}", R"({"share_activity":"yes"})", "[true]"})
    EXPECT_EQ(cli.Put("/coordination/settings", bearer(svc.key()), bad, "application/json")->status,
              400)
        << bad;
  EXPECT_TRUE(svc.shareActivity());
  EXPECT_EQ(svc.settingsWrites().size(), 1u);

  control("PUT", "/_dev/settings", Json{{"share_activity", false}});
  EXPECT_EQ(getJson("/coordination/settings"), (Json{{"share_activity", false}}));
  EXPECT_EQ(Json::parse(control("GET", "/_dev/settings/writes")->body)["writes"].size(), 1u);
}

TEST_F(DevServiceTest, IntentIsStoredAsAnInboxMessage) {
  Json body{{"intent", "please rebase"}, {"resource", "inbox/amber-fox"},
            {"session_id", "user"}, {"ttl_seconds", 7200}};
  auto res = cli.Post("/coordination/intent", bearer(svc.key()), body.dump(), "application/json");
  ASSERT_EQ(res->status, 200);
  auto intents = Json::parse(control("GET", "/_dev/intents")->body)["intents"];
  ASSERT_EQ(intents.size(), 1u);
  for (const auto& [k, v] : body.items()) EXPECT_EQ(intents[0][k], v) << k;
  EXPECT_TRUE(intents[0]["received_at"].is_string());

  EXPECT_EQ(cli.Post("/coordination/intent", bearer(svc.key()), R"({"intent":"x"})",
                     "application/json")->status,
            400);
  svc.clearIntents();
  EXPECT_TRUE(svc.intents().empty());
}

TEST_F(DevServiceTest, IdentityMemoriesRulesAndSearch) {
  EXPECT_EQ(getJson("/auth/whoami"), (Json{{"agent_id", "dev-agent"}}));
  control("PUT", "/_dev/whoami", Json::object());
  EXPECT_EQ(getJson("/auth/whoami"), Json::object()) << "a reply without agent_id is possible";

  Json mems = Json::array({
      {{"id", "m1"}, {"content", "Cart totals are integer cents"}, {"memory_type", "fact"},
       {"created_at", "2026-03-01T09:00:00Z"}},
      {{"id", "m2"}, {"content", "Rule for shop: run the cart tests"}, {"memory_type", "rule"},
       {"created_at", "2026-03-01T09:00:00Z"}},
      {{"id", "m3"}, {"content", "Deploys happen on Tuesday"}, {"memory_type", "fact"},
       {"created_at", "2026-03-01T09:00:00Z"}},
  });
  control("PUT", "/_dev/memories", Json{{"agent", "team/bot:1@x"}, {"memories", mems}});
  EXPECT_EQ(getJson("/memory/agent/team%2Fbot:1@x?limit=100"), mems) << "the id is decoded";
  EXPECT_EQ(getJson("/memory/agent/team%2Fbot:1@x?limit=2").size(), 2u);
  EXPECT_EQ(getJson("/memory/agent/someone-else?limit=100"), Json::array());

  control("PUT", "/_dev/rules", Json{{"repo", "shop admin"}, {"rules", {"no force pushes"}}});
  auto rules = getJson("/rules?repo=shop+admin");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["content"], "Rule for shop admin: no force pushes");
  EXPECT_EQ(getJson("/rules?repo=shop"), Json::array());

  auto results = getJson("/search?limit=20&query=cart+tests")["results"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["id"], "m2");  // both words
  EXPECT_DOUBLE_EQ(results[0]["similarity"].get<double>(), 1.0);
  EXPECT_EQ(results[1]["id"], "m1");  // one of two
  EXPECT_DOUBLE_EQ(results[1]["similarity"].get<double>(), 0.5);
  EXPECT_EQ(getJson("/search?limit=1&query=cart")["results"].size(), 1u);
  EXPECT_EQ(getJson("/search?limit=20&query=nothing+like+it")["results"], Json::array());
}

TEST_F(DevServiceTest, ControlAnswersOnlyItsOwnLoopbackAddress) {
  auto res = cli.Get("/_dev/claims", {{"Host", "attacker.example:" + std::to_string(svc.port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(control("GET", "/_dev/health")->status, 200);
  EXPECT_EQ(control("GET", "/_dev/nothing")->status, 404);
  EXPECT_EQ(control("PUT", "/_dev/claims")->status, 400);
}

TEST(DevServiceLifecycle, StopsPromptlyWithStreamsAndConnectionsOpen) {
  for (int i = 0; i < 3; ++i) {
    DevService svc{DevService::Options{}};
    ASSERT_GT(svc.start(), 0);
    EXPECT_EQ(svc.baseUrl(), "http://127.0.0.1:" + std::to_string(svc.port()));
    httplib::Client idle(svc.baseUrl());
    idle.set_keep_alive(true);
    ASSERT_EQ(idle.Get("/coordination/active", bearer(svc.key()))->status, 200);
    StreamReader stream(svc, svc.key());
    ASSERT_TRUE(svc.waitForStreams(1, 5s));
    svc.stop();
    EXPECT_TRUE(stream.waitEnded());
    svc.stop();  // idempotent
  }
}

TEST(DevServiceLifecycle, StartFailsOnAPortInUse) {
  DevService first;
  int port = first.start();
  ASSERT_GT(port, 0);
  DevService second{DevService::Options{.port = port}};
  EXPECT_EQ(second.start(), -1);
}

}  // namespace
}  // namespace varko::dev
