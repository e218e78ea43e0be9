// Service requests, the claims decoder and refresh outcomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "core/board.h"
#include "core/log.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks Board from the text level up to the network: finding the trailing bracket tags of a
// reason, decoding a claims reply into agents and files, then call and refresh over loopback HTTP.
// The claim and reply helpers build the JSON that both the decoder tests and the scripted server
// use. FakeService answers on its own thread with the handler a test sets and remembers the last
// request, so a test can also prove that nothing was sent.
TEST(CheckoutOf, TrailingTagsOnly) {
  struct Case {
    std::string_view reason, checkout;
  };
  // The checkout is the first tag of the trailing run that is not "zuvov", a space and more. In
  // "[Zuvov 2] [x]" the capital makes the first tag an ordinary one, so it wins over "x". In
  // "[one][two]" the last tag has no space before it, so there is no trailing run at all.
  const Case cases[] = {
      {"editing [zuvov 2] [cart]", "cart"},
      {"editing [cart] [zuvov 2]", "cart"},
      {"editing [zuvov 2]", ""},
      {"editing [cart] now", ""},
      {"editing", ""},
      {"editing [zuvov]", "zuvov"},          // no space: a checkout
      {"editing [Zuvov 2] [x]", "Zuvov 2"},  // case counts
      {"editing [a b [c] [d]", "a b [c"},    // a tag may hold "[" and spaces
      {"[cart]", ""},                        // a tag needs its leading space
      {"editing []", ""},
      {"editing [~/src/shop@laptop] [zuvov 1]", "~/src/shop@laptop"},
      {"editing [one][two]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(checkoutOf(c.reason), c.checkout) << c.reason;
}

TEST(TrailingTags, MatchesTheRegularExpressionOnRandomText) {
  // The scanner must find exactly the leftmost match of the tags pattern.
  const RE2 pattern(R"(( \[[^\]]+\])+$)");
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char alphabet[] = {' ', '[', ']', 'a', 'z'};
  for (int i = 0; i < 200000; ++i) {
    // Lengths run from 0 to 11, and the five-letter alphabet makes spaces and brackets frequent
    // enough to form tags often.
    std::string text(rng() % 12, ' ');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    re2::StringPiece match;
    std::string_view expected;
    // Without a match, expected stays an empty view, and trailingTags must then be empty too.
    if (pattern.Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) expected = {match.data(), match.size()};
    ASSERT_EQ(trailingTags(text), expected) << '"' << text << '"';
    if (!expected.empty()) {
      // Comparing pointers requires a view into text itself at the same place, not just equal
      // characters. An empty result has no position worth comparing.
      ASSERT_EQ(trailingTags(text).data(), expected.data()) << '"' << text << '"';
    }
  }
}

std::string claim(std::string_view resource, std::string_view reason, std::string_view session,
                  std::string_view heartbeat = "2026-12-15T10:00:00Z",
                  std::string_view created = "2026-12-15T09:00:00Z") {
  return R"({"resource":")" + std::string(resource) + R"(","reason":")" + std::string(reason) +
         R"(","session_id":")" + std::string(session) + R"(","heartbeat_at":")" + std::string(heartbeat) +
         R"(","created_at":")" + std::string(created) + R"("})";
}

std::string reply(std::initializer_list<std::string> claims) {
  std::string out = R"({"claims":[)";
  bool first = true;
  for (const auto& c : claims) {
    if (!first) out += ',';
    out += c;
    first = false;
  }
  return out + "]}";
}

TEST(ParseAgents, SplitsAgentReasons) {
  struct Case {
    std::string reason, state, repo, task;
  };
  // The trailing tags go first, then the first " · " ends the state and the first " — " after it
  // ends the repo. "working · shop — a · b — c" thus gives "working", "shop" and "a · b — c". A
  // tag in the middle, as in "working [x] · shop", is kept.
  const Case cases[] = {
      {"working · shop — fix the cart [zuvov 2] [cart]", "working", "shop", "fix the cart"},
      {"waiting for you · shop — Approve: run the tests", "waiting for you", "shop", "Approve: run the tests"},
      {"idle", "idle", "", ""},
      {"working · shop", "working", "shop", ""},
      {"working · shop — a · b — c", "working", "shop", "a · b — c"},  // only the first separators split
      {"working·shop—task", "working·shop—task", "", ""},             // bare marks do not split
      {"working [x] · shop — t [y]", "working [x]", "shop", "t"},
  };
  for (const auto& c : cases) {
    auto parsed = parseAgents(reply({claim("agents/s1", c.reason, "s1")}));
    ASSERT_TRUE(parsed.ok()) << c.reason;
    ASSERT_EQ(parsed->agents.size(), 1u);
    const Agent& a = parsed->agents[0];
    EXPECT_EQ(a.state, c.state) << c.reason;
    EXPECT_EQ(a.repo, c.repo) << c.reason;
    EXPECT_EQ(a.task, c.task) << c.reason;
    // This is the default heartbeat; the default creation time would read 09:00.
    EXPECT_EQ(a.since.format(), "2026-12-15T10:00:00Z");
    EXPECT_TRUE(parsed->files.empty());
  }
}

TEST(ParseAgents, AgentPrefixIsExactAndCaseSensitive) {
  // "agents/" with nothing after the slash is still an agent claim, because the session comes from
  // session_id and not from the resource.
  auto parsed = parseAgents(reply({claim("agents/", "working", "a"), claim("agents", "editing", "b"),
                                   claim("Agents/x", "editing", "c")}));
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->files.size(), 2u);
  // Files are ordered by byte value, so the capital "A" comes before the small "a".
  EXPECT_EQ(parsed->files[0].resource, "Agents/x");
  EXPECT_EQ(parsed->files[1].resource, "agents");
  // Sessions "b" and "c" hold only files and become agents without a state, which sort after the
  // working one.
  EXPECT_EQ(parsed->agents[0].session, "a");
  EXPECT_EQ(parsed->agents[0].state, "working");
}

TEST(ParseAgents, FilesLeasesAndLaterAgentClaimWins) {
  auto parsed = parseAgents(reply({
      claim("shop/b.go", "editing [cart]", "s1", "2026-12-15T10:00:00Z", "2026-12-15T08:00:00+02:00"),
      claim("agents/s1", "working · shop — one", "s1", "2026-12-15T10:00:00Z"),
      claim("shop/a.go", "editing", "s1"),
      claim("shop/a.go", "editing", "s1"),
      claim("agents/s1", "idle · shop — two", "s1", "2026-12-15T11:00:00Z"),
  }));
  ASSERT_TRUE(parsed.ok());
  // The second claim for agents/s1 replaces the state, task and time of the first instead of
  // adding another agent.
  ASSERT_EQ(parsed->agents.size(), 1u);
  const Agent& a = parsed->agents[0];
  EXPECT_EQ(a.state, "idle");
  EXPECT_EQ(a.task, "two");
  EXPECT_EQ(a.since.format(), "2026-12-15T11:00:00Z");
  // An agent's own list keeps the order of the reply and its duplicates, while parsed->files is
  // sorted by resource.
  EXPECT_THAT(a.files, ElementsAre("shop/b.go", "shop/a.go", "shop/a.go"));
  ASSERT_EQ(parsed->files.size(), 3u);
  EXPECT_EQ(parsed->files[0].resource, "shop/a.go");
  EXPECT_EQ(parsed->files[2].resource, "shop/b.go");
  EXPECT_EQ(parsed->files[2].checkout, "cart");
  EXPECT_EQ(parsed->files[2].since.format(), "2026-12-15T08:00:00+02:00");
}

TEST(ParseAgents, SortsByStateRankThenLatestHeartbeat) {
  // Waiting comes first, then working, then idle. "Working" with a capital is an unknown state and
  // lands behind idle although its heartbeat, 13:00, is the newest. Within the waiting rank the
  // 10:00 heartbeat precedes the 09:00 one.
  auto parsed = parseAgents(reply({
      claim("agents/idle", "idle", "idle", "2026-12-15T12:00:00Z"),
      claim("x/file", "editing", "no-agent-claim"),
      claim("agents/w-old", "waiting for you", "w-old", "2026-12-15T09:00:00Z"),
      claim("agents/odd", "Working", "odd", "2026-12-15T13:00:00Z"),
      claim("agents/work", "working", "work", "2026-12-15T08:00:00Z"),
      claim("agents/w-new", "waiting for you · r — t", "w-new", "2026-12-15T10:00:00Z"),
  }));
  ASSERT_TRUE(parsed.ok());
  std::vector<std::string> order;
  for (const auto& a : parsed->agents) order.push_back(a.session);
  EXPECT_THAT(order, ElementsAre("w-new", "w-old", "work", "idle", "odd", "no-agent-claim"));
  // A session known only from a file claim still gets an agent, with its texts empty and its time
  // zero.
  const Agent& bare = parsed->agents.back();
  EXPECT_TRUE(bare.state.empty() && bare.repo.empty() && bare.task.empty() && bare.since.isZero());
}

TEST(ParseAgents, EmptyAndNullRepliesGiveEmptyLists) {
  // A null body, a missing list and a null list all count as "no claims" and not as an error;
  // other wrong shapes are refused in MalformedRepliesAreDecodeErrors.
  for (const char* body : {R"({"claims":[]})", "null", "{}", R"({"claims":null})", R"({"other":1})"}) {
    auto parsed = parseAgents(body);
    ASSERT_TRUE(parsed.ok()) << body;
    EXPECT_TRUE(parsed->agents.empty());
    EXPECT_TRUE(parsed->files.empty());
  }
}

TEST(ParseAgents, OddValuesNeverBlankTheBoard) {
  // One agent with one lease, wrapped in what a newer or sloppier service might send.
  struct Case {
    const char* name;
    std::string body;
    std::string reason;  // the lease's checkout, from its reason
  };
  // Two claims joined by a comma but without brackets, ready to be pasted into a claims array.
  const std::string good = claim("agents/s1", "working", "s1") + "," + claim("shop/a", "e [c]", "s1");
  const Case cases[] = {
      {"huge numbers under ignored keys",
       R"({"total":123456789012345678901234567890,"claims":[)" + good +
           R"(],"cursor":18446744073709551616,"score":1e400,"nested":[{"x":-1e400}]})",
       "c"},
      {"an ignored key inside a claim", R"({"claims":[)" + claim("agents/s1", "working", "s1") +
           R"(,{"resource":"shop/a","reason":"e [c]","session_id":"s1","version":99999999999999999999999}]})",
       "c"},
      {"a byte that is not UTF-8 in a reason",
       R"({"claims":[)" + claim("agents/s1", "working", "s1") + "," + claim("shop/a", "e [c\xff]", "s1") + "]}",
       "c\xEF\xBF\xBD"},
      {"a lone surrogate in a reason",
       R"({"claims":[)" + claim("agents/s1", "working", "s1") + "," + claim("shop/a", R"(e [\udc00])", "s1") + "]}",
       "\xEF\xBF\xBD"},
      {"a repeated list: the last one wins, the first is not joined",
       R"({"claims":[)" + claim("agents/s9", "idle", "s9") + R"(],"claims":[)" + good + "]}", "c"},
      {"a heartbeat with more than nine fraction digits",
       R"({"claims":[)" + claim("agents/s1", "working", "s1", "2026-12-15T10:00:00.1234567891234Z") + "," +
           claim("shop/a", "e [c]", "s1") + "]}",
       "c"},
  };
  for (const auto& c : cases) {
    auto parsed = parseAgents(c.body);
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message;
    ASSERT_EQ(parsed->agents.size(), 1u) << c.name;
    EXPECT_EQ(parsed->agents[0].session, "s1") << c.name;
    ASSERT_EQ(parsed->files.size(), 1u) << c.name;
    // The raw byte 0xFF and the lone surrogate must each arrive as U+FFFD, the bytes EF BF BD,
    // rather than fail the whole reply.
    EXPECT_EQ(parsed->files[0].checkout, c.reason) << c.name;
  }
  // A number that does not fit in a field that is read fails the reply, as a wrong type does.
  auto tooBig = parseAgents(R"({"claims":[{"resource":1e400}]})");
  ASSERT_FALSE(tooBig.ok());
  // The message names the field, so an unexpected reply can be traced to its cause.
  EXPECT_THAT(tooBig.error().message, HasSubstr("resource"));
}

TEST(ParseAgents, MalformedRepliesAreDecodeErrors) {
  // Well-formed JSON of the wrong shape is the same kind of error as text that is not JSON. A
  // top-level "[]" is refused even though "null" and "{}" pass as empty.
  for (const char* body : {"", "not json", R"({"claims":{}})", R"({"claims":[{"resource":1}]})",
                           R"({"claims":[{"heartbeat_at":"yesterday"}]})", "[]", R"({"claims":[1]})"}) {
    auto parsed = parseAgents(body);
    ASSERT_FALSE(parsed.ok()) << body;
    EXPECT_EQ(parsed.error().kind, ErrorKind::decode);
    EXPECT_THAT(parsed.error().message, ::testing::StartsWith("unexpected reply from Varko: ")) << body;
  }
}

// A tiny loopback server whose replies a test scripts.
class FakeService {
 public:
  // Binding first gives a free port that url() can report. The constructor returns only once the
  // server runs, so a test can connect at once and the destructor's stop() meets a running server.
  FakeService() {
    server_.set_keep_alive_max_count(1);  // no idle connections to wait for on stop
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.Put(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, which lets join() finish. The join has to come before
  // the members go, since destroying a thread that is still joinable ends the process.
  ~FakeService() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // May be called between requests while the server is running; the lock keeps the server thread
  // from reading a half-replaced handler.
  void setHandler(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // The last request received; an empty one (method "") when none since the last clear.
  httplib::Request last() {
    std::lock_guard lock(mu_);
    return last_;
  }
  // Call this before a step that must send nothing; an empty method in last() afterwards proves
  // it.
  void clearLast() {
    std::lock_guard lock(mu_);
    last_ = {};
  }

 private:
  // Runs on the server's side for each GET, PUT and POST. The request is recorded before the
  // handler runs, so last() is up to date even if the client has given up waiting. With no handler
  // set the response is left as it is, which the client sees as a success.
  void handle(const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      last_ = req;
      // The handler is copied so that it can run outside the lock; a sleeping one would otherwise
      // block setHandler and last().
      h = handler_;
    }
    if (h) h(req, res);
  }
  std::mutex mu_;
  Handler handler_;        // guarded by mu_
  httplib::Request last_;  // guarded by mu_
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The address goes in unchanged, so tests can pass malformed ones. The timeout is short enough for
// the slow server to miss, and the fixed clock lets a snapshot's time be compared as exact text.
BoardConfig configFor(const std::string& api, std::string key = "secret-key") {
  BoardConfig c;
  c.api = api;
  c.key = std::move(key);
  c.timeout = std::chrono::milliseconds(500);
  c.clock = [] { return *Time::parse("2026-12-15T12:00:00+01:00"); };
  return c;
}

TEST(Call, SendsTheThreeHeadersAndCompactJsonBody) {
  FakeService svc;
  Board board(configFor(svc.url()));
  auto got = board.call("PUT", "/coordination/settings", nlohmann::ordered_json{{"share_activity", true}});
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(svc.last().method, "PUT");
  EXPECT_EQ(svc.last().path, "/coordination/settings");
  EXPECT_EQ(svc.last().get_header_value("Authorization"), "Bearer secret-key");
  EXPECT_EQ(svc.last().get_header_value("X-Session-Id"), "desktop");
  EXPECT_EQ(svc.last().get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(svc.last().body, R"({"share_activity":true})");

  // The same Board is used again on purpose: the body and Content-Type of the PUT must not carry
  // over into a GET.
  ASSERT_TRUE(board.call("GET", "/coordination/active").ok());
  EXPECT_FALSE(svc.last().has_header("Content-Type"));
  EXPECT_EQ(svc.last().body, "");
}

TEST(Call, StatusCodesBelow300SucceedOthersFail) {
  FakeService svc;
  Board board(configFor(svc.url()));
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* result;
  };
  // 299 and 300 mark the two sides of the limit. A success yields the body, which may be empty as
  // with 204; a failure yields a message with the status and not the body.
  const Case cases[] = {
      {200, "{}", true, "{}"},   {299, "ok", true, "ok"},
      {204, "", true, ""},       {300, "x", false, "Varko returned 300"},
      {302, "", false, "Varko returned 302"}, {401, "no", false, "Varko returned 401"},
      {503, "", false, "Varko returned 503"},
  };
  for (const auto& c : cases) {
    // Capturing c by reference works because the call below completes within the same pass of the
    // loop.
    svc.setHandler([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // If the redirect were followed, the result would depend on that other address; the expected
      // "Varko returned 302" shows that the client stops at the first reply.
      if (c.status == 302) res.set_header("Location", "http://127.0.0.2:1/elsewhere");
      res.set_content(c.body, "application/json");
    });
    auto got = board.call("GET", "/x");
    ASSERT_EQ(got.ok(), c.ok) << c.status;
    if (c.ok) {
      EXPECT_EQ(*got, c.result);
    } else {
      EXPECT_EQ(got.error().kind, ErrorKind::status);
      EXPECT_EQ(got.error().message, c.result);
    }
  }
}

TEST(Call, TransportFailuresNameTheServiceAndNeverTheKey) {
  int freePort;
  {
    httplib::Server probe;
    freePort = probe.bind_to_any_port("127.0.0.1");
  }  // closed again: connections are refused
  FakeService slow;
  slow.setHandler([](const httplib::Request&, httplib::Response& res) {
    // Three times the 500 ms timeout of configFor, so the client gives up before the reply is
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("{}", "application/json");
  });
  for (const std::string& api : {"http://127.0.0.1:" + std::to_string(freePort), slow.url()}) {
    Board board(configFor(api, "distinctive-key-4711"));
    auto got = board.call("GET", "/coordination/active");
    ASSERT_FALSE(got.ok()) << api;
    EXPECT_EQ(got.error().kind, ErrorKind::transport);
    EXPECT_THAT(got.error().message, ::testing::StartsWith("can't reach Varko: "));
    // Something must follow the prefix, so that the user also learns the cause.
    EXPECT_GT(got.error().message.size(), std::string("can't reach Varko: ").size());
    EXPECT_THAT(got.error().message, ::testing::Not(HasSubstr("distinctive-key-4711")));
  }
}

TEST(Call, UnparsableAddressIsATransportErrorWithoutTheServicePrefix) {
  // Text that is no URL, a scheme other than HTTP and an empty address must all end the same way.
  for (const char* api : {"not a url", "ftp://127.0.0.1", ""}) {
    Board board(configFor(api));
    auto got = board.call("GET", "/coordination/active");
    ASSERT_FALSE(got.ok()) << api;
    EXPECT_EQ(got.error().kind, ErrorKind::transport) << api;
    EXPECT_THAT(got.error().message, ::testing::Not(::testing::StartsWith("can't reach"))) << api;
  }
}

// The order of the steps matters: the refused statuses need the good board before them to keep,
// and the undecodable reply then empties it. The last step shows that an empty reply gives empty
// lists, which differ from null ones.
TEST(Refresh, FiveOutcomes) {
  FakeService svc;
  // Each answer is handed over through setHandler, so the server thread reads it safely.
  auto answer = [&svc](int status, std::string body) {
    // Status and body are captured by value because the handler is still called after answer has
    // returned.
    svc.setHandler([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  };
  answer(200, reply({claim("agents/s1", "working · shop — t", "s1"), claim("shop/a", "e [c]", "s1")}));

  {  // no key: signed out, no request made
    Board board(configFor(svc.url(), ""));
    svc.clearLast();
    SnapshotPtr s = board.refresh();
    EXPECT_TRUE(s->signedOut);
    EXPECT_FALSE(s->agents || s->files);
    EXPECT_EQ(s->error, "");
    EXPECT_EQ(svc.last().method, "");
    EXPECT_EQ(s->at.format(), "2026-12-15T12:00:00+01:00");
    // Lists that were never loaded are written as null, and an empty error is left out.
    EXPECT_EQ(toJson(*s).dump(), R"({"agents":null,"files":null,"signedOut":true,"at":"2026-12-15T12:00:00+01:00"})");
  }

  Board board(configFor(svc.url()));
  // Before the first refresh there is already a snapshot to read, with null lists and the zero
  // time.
  EXPECT_EQ(toJson(*board.Agents()).dump(), R"({"agents":null,"files":null,"at":"0001-01-01T00:00:00Z"})");

  SnapshotPtr good = board.refresh();  // success
  ASSERT_EQ(good->error, "");
  ASSERT_TRUE(good->agents && good->files);
  EXPECT_EQ(good->agents->size(), 1u);
  // Compares the pointers: Agents() hands out the very snapshot that refresh returned.
  EXPECT_EQ(board.Agents(), good);

  answer(503, "");  // status error keeps the last board
  SnapshotPtr refused = board.refresh();
  EXPECT_EQ(refused->error, "Varko returned 503");
  // Compares the contents, so it does not matter whether the lists are shared or copied.
  EXPECT_EQ(*refused->agents, *good->agents);
  EXPECT_EQ(*refused->files, *good->files);
  EXPECT_FALSE(refused->keyRefused);
  for (int status : {401, 403}) {  // a refused key is told apart from other statuses
    answer(status, "");
    SnapshotPtr keyRefused = board.refresh();
    EXPECT_TRUE(keyRefused->keyRefused) << status;
    EXPECT_EQ(keyRefused->error, "Varko returned " + std::to_string(status));
    EXPECT_FALSE(toJson(*keyRefused).contains("keyRefused")) << "the board's encoding is unchanged";
  }

  answer(200, R"({"claims":[{"resource":"agents/x","heartbeat_at":"soon"}]})");  // undecodable empties the board
  SnapshotPtr bad = board.refresh();
  EXPECT_THAT(bad->error, ::testing::StartsWith("unexpected reply from Varko: "));
  // An undecodable reply leaves null lists, unlike a refused status, which keeps the old ones.
  EXPECT_FALSE(bad->agents || bad->files);

  answer(200, R"({"claims":[]})");
  SnapshotPtr empty = board.refresh();
  EXPECT_EQ(empty->error, "");
  EXPECT_TRUE(empty->agents && empty->agents->empty());
  EXPECT_EQ(toJson(*empty).dump(), R"({"agents":[],"files":[],"at":"2026-12-15T12:00:00+01:00"})");
}

TEST(Refresh, TransportFailureKeepsTheLastBoardAndTheNextSuccessClearsTheError) {
  // Held by pointer so that the test can shut the server down while the Board lives on.
  auto svc = std::make_unique<FakeService>();
  svc->setHandler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply({claim("agents/s1", "idle", "s1")}), "application/json");
  });
  const std::string url = svc->url();
  Board board(configFor(url));
  ASSERT_EQ(board.refresh()->error, "");
  svc.reset();  // the service goes away
  SnapshotPtr down = board.refresh();
  // The snapshot carries a fixed text, whereas call() reports the particular cause.
  EXPECT_EQ(down->error, kUnreachableText);
  ASSERT_TRUE(down->agents);
  EXPECT_EQ(down->agents->at(0).session, "s1");

  Board neverUp(configFor("http://127.0.0.1:1"));
  SnapshotPtr first = neverUp.refresh();
  EXPECT_EQ(first->error, kUnreachableText);
  // With no earlier success there is nothing to keep, so the lists stay null.
  EXPECT_FALSE(first->agents || first->files);

  Board badAddress(configFor("::"));
  EXPECT_EQ(badAddress.refresh()->error, kUnreachableText);
}

TEST(Call, AnAddressThatWouldMisrouteTheKeyIsRefusedAndNothingIsSent) {
  FakeService svc;
  svc.setHandler([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // Without its scheme the address can follow an "@". Whatever stands before the "@" is then the
  // user part, and the real host is still this server, which would record any request that was
  // sent.
  const std::string hostPort = svc.url().substr(std::string("http://").size());
  struct Case {
    std::string api;
    const char* complaint;  // nullptr: used
  };
  const Case cases[] = {
      {"http://api.varko.dev@" + hostPort, "names a user"},
      {"http://user:password@" + hostPort, "names a user"},
      {svc.url() + "/?x=1", "has a query"},
      {svc.url() + "?", "has a query"},
      {svc.url() + "#top", "has a fragment"},
      {svc.url() + "/prefix", nullptr},
      {svc.url(), nullptr},
  };
  for (const auto& c : cases) {
    Board board(configFor(c.api));
    svc.clearLast();
    SnapshotPtr s = board.refresh();
    EXPECT_EQ(board.addressUsable(), c.complaint == nullptr) << c.api;
    if (!c.complaint) {
      // For an accepted address the opposite is checked: the request must have arrived.
      EXPECT_NE(svc.last().method, "") << c.api;
      continue;
    }
    EXPECT_EQ(svc.last().method, "") << c.api;  // not sent
    EXPECT_THAT(s->error, HasSubstr(c.complaint)) << c.api;
    EXPECT_THAT(s->error, HasSubstr("service address")) << c.api;
    // The complaint is shown to the user, so it must not repeat the password from the address.
    EXPECT_THAT(s->error, ::testing::Not(HasSubstr("password"))) << c.api;
    // A refused address is an error of its own, not the signed-out state of a missing key.
    EXPECT_FALSE(s->signedOut) << c.api;
  }
}

}  // namespace
}  // namespace varko
