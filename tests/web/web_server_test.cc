// varko-web's server over real HTTP on loopback, against a Board on the dev service:
// every operation through POST /bridge/call, the token and Host checks, the page's
// files, and the agents stream following a change made through the dev service.
#include "web/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <chrono>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "page/page_files.h"
#include "web_fixture.h"

namespace varko::web {
namespace {

using testing::Json;
using ::testing::HasSubstr;

// Members are destroyed in reverse order of declaration: client first, then server, then calls,
// and fx last. The server is built on *fx.board and the dispatcher inside calls, so both must
// outlive it; keep fx at the top and server below calls.
class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with server or
    // client still null. fx has to be started before fx.board is dereferenced below.
    ASSERT_TRUE(fx.start());
    fx.seed();
    WebOptions options;
    options.keepAlive = std::chrono::milliseconds(200);
    calls = std::make_unique<testing::Calls>(*fx.board);
    server = std::make_unique<WebServer>(*fx.board, calls->dispatcher, options);
    auto port = server->start();
    // The port is read from the result only after this check. It is whatever the server reports,
    // so tests take it from server->port() and assume no number.
    ASSERT_TRUE(port.ok()) << port.error().message;
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }

  // This is the token of the fixture's own server. Tests that start a second server build their
  // headers from that server's token() instead.
  httplib::Headers withToken() const { return {{"X-Varko-Token", server->token()}}; }

  // A failed operation still travels with HTTP status 200, the failure being in the JSON; that is
  // why the status is checked here for good and bad calls alike. Tests that expect 401, 403 or 503
  // post through the client directly.
  Json call(const std::string& name, const std::string& args) {
    auto res = client->Post("/bridge/call", withToken(), testing::callBody(name, args), "application/json");
    // A lost connection becomes an object with neither "result" nor "error", so the caller's check
    // fails and can print the transport error rather than dereference an empty response.
    if (!res) return Json{{"transport", httplib::to_string(res.error())}};
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return Json::parse(res->body);
  }

  testing::BoardOnDevService fx;
  std::unique_ptr<testing::Calls> calls;
  std::unique_ptr<WebServer> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(WebServerTest, EveryOperationAnswersOverHttp) {
  for (const auto& c : testing::goodCalls()) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE names the operation in every failure below it. The ASSERT ends the whole loop,
    // so operations after the first one without a result are not tried in that run.
    const Json reply = call(c.name, c.args);
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    // Exactly one key: a reply may not carry an "error" beside its "result".
    EXPECT_EQ(reply.size(), 1u);
    c.check(reply["result"], fx);
  }
}

TEST_F(WebServerTest, FailuresArriveAsErrorObjects) {
  // The whole object is compared, so an extra field or a changed word in the message fails here.
  // The calls below pin just the kind.
  EXPECT_EQ(call("main.Board.Send", R"(["s1", ""])"),
            Json::parse(R"({"error":{"kind":"RuntimeError","message":"pick an agent and write a message"}})"));
  EXPECT_EQ(call("main.Board.refresh", "[]")["error"]["kind"], "ReferenceError");
  // The argument is the string "24". The same operation accepts the number, as in [24] further
  // down, so a string is not converted.
  EXPECT_EQ(call("main.Board.Conflicts", R"(["24"])")["error"]["kind"], "TypeError");

  // Posted without call(), which builds its body from a name and arguments and has no way to send
  // text that is not JSON.
  auto res = client->Post("/bridge/call", withToken(), "not json", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["error"]["kind"], "TypeError");
}

// A missing or empty token gives 401, and a token that is present but wrong gives 403. The
// operation posted is Send, whose effect would show up in the dev service if a refusal came too
// late.
TEST_F(WebServerTest, BridgeRequestsNeedTheToken) {
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string query;
    int status;
  };
  // Two cases sit one character from the real token: with "0" appended the real token is a prefix
  // of what is sent, and with substr(1) what is sent is a suffix of it. A comparison over the
  // shorter length, or of the tail alone, would let one of them through.
  const Case cases[] = {
      {"no token", {}, "", 401},
      {"empty token", {{"X-Varko-Token", ""}}, "", 401},
      {"wrong token", {{"X-Varko-Token", "0123456789abcdef0123456789abcdef"}}, "", 403},
      {"token with a tail", {{"X-Varko-Token", server->token() + "0"}}, "", 403},
      {"token cut short", {{"X-Varko-Token", server->token().substr(1)}}, "", 403},
      {"token in the query", {}, "?token=" + server->token(), 401},  // only the stream takes it there
  };
  for (const Case& c : cases) {
    auto res = client->Post(("/bridge/call" + c.query).c_str(), c.headers,
                            testing::callBody("main.Board.Send", R"(["s1","hi"])"), "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(Json::parse(res->body).contains("result")) << c.what;
  }
  // Either status will do, as the point is that nothing under /bridge/ answers without the token.
  // That includes a path that names no operation: it is refused for the token and not reported as
  // 404.
  for (const std::string& target : {std::string("/bridge/events"), std::string("/bridge/events?token=wrong"),
                                    std::string("/bridge/anything")}) {
    auto res = client->Get(target.c_str());
    ASSERT_TRUE(res) << target;
    EXPECT_THAT(res->status, ::testing::AnyOf(401, 403)) << target;
  }
  // Refusal must come before dispatch: no case above may have caused a request to the service or
  // left a message there.
  EXPECT_TRUE(fx.service.requests().empty());
  EXPECT_TRUE(fx.service.intents().empty());
}

TEST_F(WebServerTest, ForeignHostsAreRefused) {
  const std::string port = std::to_string(server->port());
  // A neighbouring port, for example 40001 when the server has 40000. At 65535 adding one would
  // give 65536, which is no port, so 1 is used.
  const std::string other = std::to_string(server->port() == 65535 ? 1 : server->port() + 1);
  // Each entry defeats a looser check: a prefix match would accept "127.0.0.1.evil.example", and
  // ignoring the port would accept the neighbour's. A name without a port means port 80 in HTTP,
  // hence the bare names. "[::1]" is refused as a Host even though the server can be reached at
  // that address.
  const std::vector<std::string> foreign = {"evil.example:" + port, "evil.example", "127.0.0.1:" + other,
                                            "127.0.0.1", "localhost", "127.0.0.1.evil.example:" + port,
                                            "localhost.:" + port, "[::1]:" + port, "127.0.0.2:" + port,
                                            "0.0.0.0:" + port};
  for (const std::string& host : foreign) {
    // The right token is sent along, so the Host is the one thing left that can cause the 403.
    httplib::Headers headers = withToken();
    // cpp-httplib adds its own Host only when the request has none, so this value goes out as
    // written while the connection still goes to 127.0.0.1.
    headers.emplace("Host", host);
    // The page needs no token, but it does need an accepted Host.
    auto page = client->Get("/", headers);
    ASSERT_TRUE(page) << host;
    EXPECT_EQ(page->status, 403) << host;
    auto res = client->Post("/bridge/call", headers, testing::callBody("main.Board.Send", R"(["s1","hi"])"),
                            "application/json");
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 403) << host;
  }
  EXPECT_TRUE(fx.service.intents().empty());

  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
    httplib::Headers headers = withToken();
    headers.emplace("Host", host);
    auto res = client->Post("/bridge/call", headers, testing::callBody("main.Board.Rules", R"(["shop"])"),
                            "application/json");
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 200) << host;
  }
}

TEST_F(WebServerTest, ServesThePageFilesWithoutAToken) {
  auto root = client->Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(root->body, HasSubstr("<title>Varko agents</title>"));
  // Both paths must give the same bytes.
  EXPECT_EQ(client->Get("/index.html")->body, root->body);
  // No other site may frame the page; its own policy stays in the page.
  EXPECT_EQ(root->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  // The policy inside the page is checked only when the real page is built in; the placeholder is
  // not required to have one.
  if (!page::isPlaceholder()) {
    EXPECT_THAT(root->body, HasSubstr("http-equiv=\"Content-Security-Policy\""));
  }

  // These cover an unknown name, a directory, and encoded dots and slashes that would lead out of
  // the page's folder if decoded and followed. "/bridge" without a trailing slash counts as a
  // missing file and gives 404, unlike "/bridge/anything", which is refused for its token.
  for (const char* path : {"/nope", "/assets/", "/assets/..%2findex.html", "/%2e%2e/index.html", "/bridge"}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(WebServerTest, AgentsStreamStartsWithTheBoardAndFollowsChanges) {
  testing::EventReader reader(server->port(), "/bridge/events?token=" + server->token());
  ASSERT_EQ(reader.waitForStatus(), 200);
  EXPECT_EQ(reader.contentType(), "text/event-stream");
  ASSERT_TRUE(reader.waitForEvent([](const Json& s) { return testing::listsSession(s, "s1"); }));
  // The first event is the full list, equal to what Agents() returns, so a page that connects late
  // needs no separate call to catch up.
  EXPECT_EQ(reader.agentsEvents().front(), toJson(*fx.board->Agents()));

  // Changes reach the streams through publish(), and here poll() on its own thread is what calls
  // it. With jthread, an ASSERT that returns early below still stops and joins the loop before the
  // fixture's members are destroyed.
  std::jthread loop([&](std::stop_token stop) {
    poll(*fx.board, [&](SnapshotPtr s, std::vector<Agent>) { server->publish(s); }, stop);
  });
  // The change goes through the dev service's HTTP control API, as an outside tool's would.
  httplib::Client control("127.0.0.1", fx.service.port());
  auto put = control.Put("/_dev/claims", R"({"claims":[
      {"resource":"agents/s9","reason":"working · web — new arrival","session_id":"s9",
       "heartbeat_at":"2026-03-01T10:59:00Z","created_at":"2026-03-01T10:59:00Z"}]})",
                         "application/json");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  EXPECT_TRUE(reader.waitForEvent([](const Json& s) { return testing::listsSession(s, "s9"); }));

  // A header token opens the stream too.
  testing::EventReader byHeader(server->port(), "/bridge/events", withToken());
  // This stream opens after s9 has already been seen, so it can find s9 without any further change
  // to the claims.
  EXPECT_TRUE(byHeader.waitForEvent([](const Json& s) { return testing::listsSession(s, "s9"); }));

  // The loop is stopped and joined before the server, so no publish() runs against a server that
  // is stopping.
  loop.request_stop();
  loop.join();
  server->stop();
  // Both clients are still connected at this point; it is stop() that has to end their streams.
  EXPECT_TRUE(reader.waitEnded());
  EXPECT_TRUE(byHeader.waitEnded());
}

TEST_F(WebServerTest, WaitingNewsReachesOpenStreamsInOrderAndANewStreamGetsOnlyTheBoardAndTheConnection) {
  testing::EventReader early(server->port(), "/bridge/events?token=" + server->token());
  // Any event will do: it proves the stream is open. News published earlier could miss it, since
  // "waiting" events are not repeated for streams that open later.
  ASSERT_TRUE(early.waitForEvent([](const Json&) { return true; }));
  server->publishEvent("waiting", R"([{"session":"a"}])");
  server->publishEvent("connection", R"({"state":"offline","since":"2026-12-16T10:00:00Z"})");
  server->publishEvent("waiting", R"([{"session":"b"}])");
  server->publishEvent("connection", R"({"state":"keyRefused","since":"2026-12-16T10:00:00Z"})");
  // keyRefused is in the last event published, and a stream keeps the order, so once it shows up
  // everything before it has arrived and the counts below are final.
  ASSERT_TRUE(early.waitUntil([](const std::string& t) { return t.find("keyRefused") != std::string::npos; },
                              std::chrono::seconds(10)));
  const std::vector<Json> news = early.events("waiting");
  ASSERT_EQ(news.size(), 2u) << "every piece of news, none merged away";
  EXPECT_EQ(news[0][0]["session"], "a");
  EXPECT_EQ(news[1][0]["session"], "b");
  // Just the last state is pinned, not how many connection events came, unlike the "waiting"
  // events above, which are counted.
  EXPECT_EQ(early.events("connection").back()["state"], "keyRefused");

  testing::EventReader late(server->port(), "/bridge/events?token=" + server->token());
  ASSERT_TRUE(late.waitUntil([](const std::string& t) { return t.find("event: connection") != std::string::npos; },
                             std::chrono::seconds(10)));
  // A new stream is brought up to date with the board and the current connection state. The two
  // "waiting" events and the earlier "offline" are not replayed, so the list has exactly two
  // names.
  EXPECT_EQ(late.eventNames(), (std::vector<std::string>{"agents", "connection"}));
  EXPECT_EQ(late.events("connection")[0]["state"], "keyRefused");
  server->stop();
}

// ---- Bounds: what anyone on the machine can make the server hold ----

TEST_F(WebServerTest, RequestsOverTheLimitsAreRefusedFromTheHeadAlone) {
  // The heads are written by hand because an HTTP client would correct or refuse to send several
  // of them.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string token = "X-Varko-Token: " + server->token() + "\r\n";
  const std::string call = "POST /bridge/call HTTP/1.1\r\n" + host;
  std::string manyFields;
  // One field is "X-Field-0: v" plus CRLF, 14 bytes; all thousand make 15,890 bytes, less than the
  // single 20 KiB field tested below.
  for (int i = 0; i < 1000; ++i) manyFields += "X-Field-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* what;
    std::string head;  // sent without any body
    int status;
  };
  // The cases also fix the order of the checks. With 200 MiB announced, a missing token still
  // gives 401 and a foreign host 403, so both are judged before the size. "Still arriving" has no
  // closing blank line, so its refusal must come before the head is complete. A chunked body gets
  // 411 because its size cannot be known in advance.
  const Case cases[] = {
      {"a thousand fields", "GET / HTTP/1.1\r\n" + host + manyFields + "\r\n", 431},
      {"a thousand fields, still arriving", "GET / HTTP/1.1\r\n" + host + manyFields, 431},
      {"one 20 KiB field", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n", 431},
      {"a 2 MiB body", call + token + "Content-Length: 2097152\r\n\r\n", 413},
      {"a chunked body", call + token + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {"two different lengths", call + token + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", 400},
      {"a length that is no number", call + token + "Content-Length: 1e3\r\n\r\n", 400},
      {"no token, 200 MiB announced", call + "Content-Length: 209715200\r\n\r\n", 401},
      {"a foreign host, 200 MiB announced",
       "POST /bridge/call HTTP/1.1\r\nHost: evil.example\r\n" + token + "Content-Length: 209715200\r\n\r\n", 403},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      // Only a call reads a body; for anything else it is never waited for nor taken in.
      {"a page request with a body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 262144\r\n\r\n", 413},
      {"an event stream with a body",
       "GET /bridge/events HTTP/1.1\r\n" + host + token + "Content-Length: 10\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    testing::RawConnection conn(server->port());
    ASSERT_TRUE(conn.connected()) << c.what;
    conn.send(c.head);
    // No case sends the body it announces. A server that waited for one would not give the
    // expected status here.
    const std::string reply = conn.readAll();
    EXPECT_EQ(testing::statusOf(reply), c.status) << c.what << ": " << reply.substr(0, 200);
    // The connection cannot be reused after a refusal: body bytes sent later would be taken for
    // the next request.
    EXPECT_TRUE(conn.closedByServer()) << c.what;
  }
  EXPECT_TRUE(fx.service.requests().empty());
}

TEST_F(WebServerTest, ARefusedRequestsBodyIsNeverRead) {
  testing::RawConnection conn(server->port());
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(conn.send("POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                        "\r\nContent-Length: 209715200\r\n\r\n"));
  // The server must close the connection long before it has taken in the body.
  const std::string chunk(1 << 20, 'x');
  // send() can succeed for a while after the refusal, because socket buffers on both sides take
  // data that nobody reads. The bound is therefore generous: up to 64 chunks of 1 MiB. If no send
  // fails, sent reaches exactly 64 MiB and the check below fails.
  std::size_t sent = 0;
  while (sent < (64u << 20) && conn.send(chunk)) sent += chunk.size();
  EXPECT_LT(sent, 64u << 20) << "the server read 64 MiB of a request it refused";
}

TEST_F(WebServerTest, BeyondItsWorkersAndStreamsTheServerAnswersBusy) {
  WebOptions options;
  options.maxStreams = 1;
  // One worker and no queue in both pairs, so a call that finds the worker taken is turned away.
  // With {1, 32}, as in a later test, it would wait its turn instead.
  testing::Calls few(*fx.board, {1, 0}, {1, 0});
  WebServer small(*fx.board, few.dispatcher, options);
  ASSERT_TRUE(small.start().ok());
  httplib::Headers token = {{"X-Varko-Token", small.token()}};

  testing::EventReader first(small.port(), "/bridge/events?token=" + small.token());
  // The first stream must be accepted before the second asks, or the second might take the single
  // place.
  ASSERT_EQ(first.waitForStatus(), 200);
  testing::EventReader second(small.port(), "/bridge/events?token=" + small.token());
  EXPECT_EQ(second.waitForStatus(), 503);

  // The delay applies to one request, so the calls made after it run at normal speed.
  fx.service.setFault({.path = "/coordination/settings", .delayMs = 1500, .times = 1});
  std::thread slow([&] {
    httplib::Client c("127.0.0.1", small.port());
    c.set_read_timeout(30, 0);
    auto res = c.Post("/bridge/call", token, testing::callBody("main.Board.ShareActivity", "[]"), "application/json");
    EXPECT_TRUE(res && res->status == 200);
  });
  // Once the service has seen the request, the worker is surely occupied. Without this wait the
  // call below could get there first and be answered 200.
  ASSERT_TRUE(fx.service.waitForRequests(1, std::chrono::seconds(5)));
  httplib::Client c("127.0.0.1", small.port());
  auto busy = c.Post("/bridge/call", token, testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  // The page's files need no worker: they come from memory while every worker is busy.
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  slow.join();
  // The worker counts as free a moment after its reply has gone out, so the next call may
  // still meet a busy server; it must not for long.
  int status = 0;
  // The loop accepts 503 until the deadline and ends at the first 200. A lost reply fails at once,
  // since even a busy server has to answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    auto again = c.Post("/bridge/call", token, testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
    ASSERT_TRUE(again);
    status = again->status;
    if (status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200) << "the worker is free again";
  small.stop();
}

TEST_F(WebServerTest, SlowClientsHoldNoThreadsAndAreCutOffWhileCallsGoOn) {
  WebOptions options;
  options.readTimeout = std::chrono::milliseconds(1500);
  WebServer guarded(*fx.board, calls->dispatcher, options);
  ASSERT_TRUE(guarded.start().ok());
  // The blank line that ends a head is left out, so the server can never regard this request as
  // complete.
  const std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(guarded.port()) + "\r\n";
  // Counted after start(), so the threads the server keeps anyway are in the baseline and only
  // those added by the connections show up.
  const int before = testing::threadCount();

  std::vector<std::unique_ptr<testing::RawConnection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<testing::RawConnection>(guarded.port()));
    ASSERT_TRUE(slow.back()->connected()) << i;
    slow.back()->send(partial);
  }
  httplib::Client c("127.0.0.1", guarded.port());
  auto res = c.Post("/bridge/call", {{"X-Varko-Token", guarded.token()}},
                    testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
  ASSERT_TRUE(res);
  // The exact body shows that the call really ran, not merely that it was accepted.
  EXPECT_EQ(res->body, R"({"result":["keep it tidy"]})");
  // Four leaves room for a few helper threads; a thread for each client would add 300.
  EXPECT_LE(testing::threadCount() - before, 4) << "slow clients must not get a thread each";

  // Whoever has not sent a whole request in time is told so and cut off.
  const std::string reply = slow.back()->readAll();
  EXPECT_EQ(testing::statusOf(reply), 408) << reply;
  EXPECT_TRUE(slow.back()->closedByServer());
  guarded.stop();
}

// ---- What an attack by another local process found ----

TEST_F(WebServerTest, BothLoopbackAddressesAreHeldSoNoOneCanSquatOnEither) {
  // Port 0 asks for any free port, and a squatter whose own port is 0 did not get one. That tells
  // a machine without ::1 apart from a server that failed to bind it.
  if (testing::Squatter(true, 0).port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  // A browser sent to localhost may try [::1] first: it finds this server there.
  ASSERT_TRUE(server->servesLocalhost());
  testing::RawConnection viaIpv6(server->port(), true);
  ASSERT_TRUE(viaIpv6.connected());
  // The Host is localhost because "[::1]" with a port is refused as a Host, even over this
  // connection.
  viaIpv6.send("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(server->port()) + "\r\n\r\n");
  EXPECT_EQ(testing::statusOf(viaIpv6.readAll()), 200);

  // A fixed port that another program holds on either address is refused, by name.
  for (bool ipv6 : {true, false}) {
    // The squatter takes a free port on one address first, and the server is then told to use that
    // same number, so exactly one of its two binds must fail.
    testing::Squatter squatter(ipv6, 0);
    ASSERT_GT(squatter.port(), 0);
    WebOptions options;
    options.port = squatter.port();
    WebServer late(*fx.board, calls->dispatcher, options);
    auto started = late.start();
    ASSERT_FALSE(started.ok()) << "served beside a squatter on " << (ipv6 ? "[::1]" : "127.0.0.1");
    // The message has to name the address that was taken, such as "[::1]:40000", and not just the
    // port.
    EXPECT_THAT(started.error().message,
                HasSubstr((ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(squatter.port())));
    // Nothing is left held on the other address.
    EXPECT_GT(testing::Squatter(!ipv6, squatter.port()).port(), 0);
  }
}

TEST_F(WebServerTest, WithoutIPv6TheNameLocalhostIsRefused) {
  WebOptions options;
  options.ipv6Loopback = "::2";  // not on this machine: bind fails as it does without IPv6
  WebServer v4only(*fx.board, calls->dispatcher, options);
  ASSERT_TRUE(v4only.start().ok());
  EXPECT_FALSE(v4only.servesLocalhost());
  const std::string port = std::to_string(v4only.port());
  httplib::Client c("127.0.0.1", v4only.port());
  const httplib::Headers token = {{"X-Varko-Token", v4only.token()}};
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"Host 127.0.0.1", {{"Host", "127.0.0.1:" + port}}, 200},
      {"Host localhost", {{"Host", "localhost:" + port}}, 403},
      {"Origin localhost", {{"Origin", "http://localhost:" + port}}, 403},
  };
  for (const Case& k : cases) {
    httplib::Headers headers = token;
    headers.insert(k.headers.begin(), k.headers.end());
    auto res = c.Post("/bridge/call", headers, testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what;
  }
}

TEST_F(WebServerTest, BridgeRequestsFromAnotherSiteAreRefusedEvenWithTheToken) {
  const std::string port = std::to_string(server->port());
  const std::string other = std::to_string(server->port() == 65535 ? 1 : server->port() + 1);
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // Browsers set Sec-Fetch-Site themselves and a page's script cannot change it. "same-site" is
  // refused because another port on the same host is the same site but a different origin. When
  // both fields are present both must pass, as the last case shows; when both are missing the
  // token alone decides.
  const Case cases[] = {
      {"neither field (not a browser)", {}, 200},
      {"same-origin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:" + port}}, 200},
      {"our page under localhost", {{"Origin", "http://localhost:" + port}}, 200},
      {"another port on this machine", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"another site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, 403},
      {"a foreign Origin", {{"Origin", "http://evil.example"}}, 403},
      {"our address on another port", {{"Origin", "http://127.0.0.1:" + other}}, 403},
      {"another scheme", {{"Origin", "https://127.0.0.1:" + port}}, 403},
      {"an opaque Origin", {{"Origin", "null"}}, 403},
      {"same-origin claimed by a foreign Origin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, 403},
  };
  for (const Case& k : cases) {
    httplib::Headers headers = withToken();
    headers.insert(k.headers.begin(), k.headers.end());
    auto res = client->Post("/bridge/call", headers, testing::callBody("main.Board.Send", R"(["s1","hi"])"),
                            "application/json");
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what << ": " << res->body;
    // Streams are tried just for the refused cases. An accepted one stays open, and a plain Get
    // would wait for its end.
    if (k.status != 200) {
      auto stream = client->Get(("/bridge/events?token=" + server->token()).c_str(), k.headers);
      ASSERT_TRUE(stream) << k.what;
      EXPECT_EQ(stream->status, k.status) << k.what;
    }
  }
  // The three cases that expect 200 each send one message. A refused call that ran all the same
  // would raise the count.
  EXPECT_EQ(fx.service.intents().size(), 3u) << "only the three same-site calls were sent";
}

TEST_F(WebServerTest, AnHttp10ClientGetsAStreamEndedByTheClose) {
  testing::RawConnection conn(server->port());
  ASSERT_TRUE(conn.connected());
  // HTTP/1.0 has no chunked encoding, so the end of the stream can only be marked by closing the
  // connection.
  conn.send("GET /bridge/events?token=" + server->token() + " HTTP/1.0\r\nHost: 127.0.0.1:" +
            std::to_string(server->port()) + "\r\n\r\n");
  // Waits up to 5 seconds, 500 rounds of 10 ms. Stopping the server before the stream is open
  // would leave nothing to examine.
  for (int i = 0; i < 500 && server->openStreams() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server->openStreams(), 1);
  server->stop();
  const std::string reply = conn.readAll();
  EXPECT_TRUE(conn.closedByServer());
  const std::size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << reply;
  EXPECT_EQ(testing::statusOf(reply), 200);
  EXPECT_THAT(reply.substr(0, end), ::testing::Not(HasSubstr("Transfer-Encoding")));
  // The events themselves, with no chunk sizes between them and no closing chunk.
  const std::string events = reply.substr(end + 4);
  EXPECT_THAT(events, ::testing::StartsWith("event: agents\ndata: {"));
  // Event lines end in a bare newline, while chunk sizes are framed with CRLF, so a single CRLF
  // here would give chunking away.
  EXPECT_EQ(events.find("\r\n"), std::string::npos) << events;
  EXPECT_THAT(events, ::testing::EndsWith("\n\n"));
}

TEST_F(WebServerTest, AQueuedCallWhoseClientLeftNeverRuns) {
  // One worker with room to queue: the second call is accepted and waits, where {1, 0} would have
  // answered 503.
  testing::Calls oneAtATime(*fx.board, {1, 32}, {1, 32});
  WebServer small(*fx.board, oneAtATime.dispatcher);
  ASSERT_TRUE(small.start().ok());
  fx.service.setFault({.path = "/coordination/settings", .delayMs = 1500, .times = 1});
  std::thread slow([&] {
    httplib::Client c("127.0.0.1", small.port());
    c.set_read_timeout(30, 0);
    auto res = c.Post("/bridge/call", {{"X-Varko-Token", small.token()}},
                      testing::callBody("main.Board.ShareActivity", "[]"), "application/json");
    EXPECT_TRUE(res && res->status == 200);
  });
  ASSERT_TRUE(fx.service.waitForRequests(1, std::chrono::seconds(5)));
  {
    // A message queued behind the slow call, from a tab that is closed before its turn.
    testing::RawConnection tab(small.port());
    const std::string body = testing::callBody("main.Board.Send", R"(["s1","from a closed tab"])");
    tab.send("POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(small.port()) +
             "\r\nX-Varko-Token: " + small.token() + "\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body);
    // Gives the server time to read and queue the message. The connection then closes at the end
    // of this block, while the slow call still has most of its 1500 ms to go.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  slow.join();
  // A call after it has had its turn.
  httplib::Client c("127.0.0.1", small.port());
  // Its answer shows that the worker has got past the abandoned message, so the empty list below
  // is not just a matter of looking too early.
  auto after = c.Post("/bridge/call", {{"X-Varko-Token", small.token()}},
                      testing::callBody("main.Board.Rules", R"(["shop"])"), "application/json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_TRUE(fx.service.intents().empty()) << "the closed tab's message was sent";
}

TEST_F(WebServerTest, AuthorisedBodiesShareOneBudget) {
  WebOptions options;
  // 700 KiB is 716,800 bytes. Two bodies of 262,144 come to 524,288 and fit; a third would make
  // 786,432.
  options.maxBuffered = 700 * 1024;
  WebServer small(*fx.board, calls->dispatcher, options);
  ASSERT_TRUE(small.start().ok());
  const std::string head = "POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(small.port()) +
                           "\r\nX-Varko-Token: " + small.token() + "\r\nContent-Length: 262144\r\n\r\n";
  // Two bodies of 256 KiB on their way fit; a third does not and is answered at once.
  std::vector<std::unique_ptr<testing::RawConnection>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<testing::RawConnection>(small.port()));
    // Only 1000 bytes of each body are sent, so both requests stay unfinished. The third is
    // refused although few bytes have arrived, so room is set aside by the announced length.
    ASSERT_TRUE(stalled.back()->send(head + std::string(1000, ' ')));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  testing::RawConnection third(small.port());
  third.send(head);
  EXPECT_EQ(testing::statusOf(third.readAll(std::chrono::seconds(5))), 503);

  // Once those have gone, their room is free again for a call as large.
  stalled.clear();
  std::string body = testing::callBody("main.Board.Rules", R"(["shop"])");
  // JSON allows trailing white space, so the padded body is still the same call at the full
  // 262,144 bytes.
  body.resize(262144, ' ');
  httplib::Client c("127.0.0.1", small.port());
  int status = 0;
  // The server may notice the closed connections a little later, so the call is retried for about
  // a second, 50 rounds of 20 ms.
  for (int i = 0; i < 50 && status != 200; ++i) {
    auto res = c.Post("/bridge/call", {{"X-Varko-Token", small.token()}}, body, "application/json");
    ASSERT_TRUE(res);
    status = res->status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

// ---- No call waits behind another ----

TEST_F(WebServerTest, LocalCallsAndFilesNeverWaitBehindSlowServiceReadsWhichAreShared) {
  // One service worker, so every call that arrives while the first read is under way
  // waits for the next one.
  testing::Calls oneServiceWorker(*fx.board, {2, 32}, {1, 32});
  WebServer web(*fx.board, oneServiceWorker.dispatcher);
  ASSERT_TRUE(web.start().ok());
  httplib::Client quick("127.0.0.1", web.port());
  const httplib::Headers token = {{"X-Varko-Token", web.token()}};
  // No limit on the number of times, so each read of the events takes 1500 ms until clearFaults().
  // Thirty separate reads on one worker would need 45 seconds, beyond the clients' read timeout of
  // 30.
  fx.service.setFault({.path = "/coordination/events", .delayMs = 1500});
  // The page asks for a conflicts report on every new board: thirty at once, alike.
  constexpr int kSlow = 30;
  std::atomic<int> slowAnswered{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back([&] {
      httplib::Client c("127.0.0.1", web.port());
      c.set_read_timeout(30, 0);
      auto res = c.Post("/bridge/call", token, testing::callBody("main.Board.Conflicts", "[24]"), "application/json");
      EXPECT_TRUE(res && res->status == 200 && Json::parse(res->body).contains("result"));
      ++slowAnswered;
    });
  }
  // The first slow read must be under way before the quick calls start, or they would have nothing
  // to overtake.
  ASSERT_TRUE(fx.service.waitForRequests(1, std::chrono::seconds(5)));
  // Calls that only read what the program keeps, and the page's files, come at once.
  for (const auto& [name, args] : {std::pair{"main.Board.Agents", "[]"}, std::pair{"main.Board.LocalActivity", R"(["s1"])"}}) {
    auto res = quick.Post("/bridge/call", token, testing::callBody(name, args), "application/json");
    ASSERT_TRUE(res) << name;
    EXPECT_TRUE(Json::parse(res->body).contains("result")) << name << ": " << res->body;
  }
  auto page = quick.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // No slow call can finish before its 1500 ms are over, so a count above zero means the quick
  // ones were held up.
  EXPECT_EQ(slowAnswered.load(), 0) << "the quick calls waited for a slow one";
  for (auto& t : slow) t.join();
  // One read under way when the calls arrived, and one next read they all share.
  std::size_t reads = 0;
  // The comparison adds 1 for a matching path and 0 otherwise.
  for (const auto& r : fx.service.requests()) reads += r.path == "/coordination/events";
  EXPECT_LE(reads, 2u);
  fx.service.clearFaults();
}

TEST(HostAllowed, OnlyTheLoopbackNamesWithThisPort) {
  EXPECT_TRUE(hostAllowed("127.0.0.1:8080", 8080));
  EXPECT_TRUE(hostAllowed("localhost:8080", 8080));
  // Port 80 is the default for HTTP and may be left out of a Host; for another port the number is
  // required.
  EXPECT_TRUE(hostAllowed("127.0.0.1", 80));
  EXPECT_FALSE(hostAllowed("127.0.0.1", 8080));
  // 80800 starts with 8080 and 808 is the start of it, so the port has to match as a whole.
  EXPECT_FALSE(hostAllowed("127.0.0.1:80800", 8080));
  EXPECT_FALSE(hostAllowed("127.0.0.1:808", 8080));
  EXPECT_FALSE(hostAllowed("x127.0.0.1:8080", 8080));
  EXPECT_FALSE(hostAllowed("LOCALHOST:8080", 8080));
  EXPECT_FALSE(hostAllowed("", 8080));
  EXPECT_FALSE(hostAllowed("localhost:8080", 8080, false));
  EXPECT_TRUE(hostAllowed("127.0.0.1:8080", 8080, false));
}

TEST(OriginAllowed, OnlyThePagesOwnOrigin) {
  EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", 8080));
  EXPECT_TRUE(originAllowed("http://localhost:8080", 8080));
  EXPECT_FALSE(originAllowed("http://localhost:8080", 8080, false));
  // An Origin is scheme, host and port with no path, so even a single trailing slash is refused.
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8080/", 8080));
  EXPECT_FALSE(originAllowed("127.0.0.1:8080", 8080));
  EXPECT_FALSE(originAllowed("http://[::1]:8080", 8080));
  EXPECT_FALSE(originAllowed("null", 8080));
}

TEST(RandomToken, HexOf128BitsAndFreshEachTime) {
  const std::string a = randomToken(), b = randomToken();
  // 32 hex digits of 4 bits each make 128 bits. MatchesRegex covers the whole string, so a longer
  // token fails too.
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace varko::web
