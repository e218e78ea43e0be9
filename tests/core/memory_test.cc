// Memories, rules, search and messages: decoding, trimming, and the exchanges with the
// dev service on loopback.
#include "core/memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/board.h"
#include "dev_service.h"

namespace varko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Pure pieces ----

TEST(TrimSpace, RemovesUnicodeWhiteSpaceFromBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  // A \x escape swallows every hex digit after it, so text starting with a to f right after one
  // needs a literal of its own. Several of these spaces take two or three bytes, so trimming has
  // to go by whole characters.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  two words  ", "two words"},
      {"\xC2\xA0\xE2\x80\x83hi\xE3\x80\x80", "hi"},  // no-break space, em space, ideographic space
      {"\xC2\x85x\xC2\x85", "x"},                    // next line
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},                // a letter that ends in a continuation byte
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B", "\xE2\x80\x8Bzero width\xE2\x80\x8B"},  // not white space
      {"x\xFF ", "x\xFF"},                            // invalid byte kept
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(DecodeMemories, FollowsTheSharedRules) {
  // Keys match regardless of case and unknown ones are ignored. A null leaves the field as it was:
  // content stays empty, and the second similarity of m3 does not reset the 0.25 read before it.
  auto list = decodeMemories(R"([
    {"ID":"m1","Content":"use pnpm","MEMORY_TYPE":"fact","created_at":"2026-12-15T10:00:00+02:00","x":1},
    {"id":"m2","content":"hit","similarity":1},
    {"id":"m3","content":null,"similarity":0.25,"similarity":null}])");
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (Memory{"m1", "use pnpm", "fact", *Time::parse("2026-12-15T10:00:00+02:00"), 0}));
  EXPECT_EQ((*list)[1].similarity, 1.0);
  EXPECT_EQ((*list)[2].similarity, 0.25);

  // A null document is an empty list, not an error.
  EXPECT_THAT(*decodeMemories("null"), IsEmpty());
  // One bad element fails the whole list; unlike the lines of the hook log, it is not skipped. The
  // last two inputs are a cut-off document and an empty one.
  for (const char* bad : {R"({"id":"m1"})", R"([{"id":7}])", R"([{"similarity":"high"}])",
                          R"([{"created_at":"today"}])", "[", ""}) {
    auto r = decodeMemories(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::decode) << bad;
  }
}

TEST(MemoryJson, SimilarityOnlyWhenNotZero) {
  Memory m{"m1", "text", "fact", *Time::parse("2026-12-15T10:00:00.5+01:00"), 0};
  // The whole text is compared, so the order of the keys counts, and so do the fraction and the
  // offset of the time, which is not turned into UTC.
  EXPECT_EQ(toJson(m).dump(),
            R"({"id":"m1","content":"text","memory_type":"fact","created_at":"2026-12-15T10:00:00.5+01:00"})");
  m.similarity = 0.75;
  EXPECT_EQ(toJson(m).dump(),
            R"({"id":"m1","content":"text","memory_type":"fact","created_at":"2026-12-15T10:00:00.5+01:00",)"
            R"("similarity":0.75})");
  // An empty list has to be written as an array, not as null.
  EXPECT_EQ(toJson(std::vector<Memory>{}).dump(), "[]");
}

// ---- Against the dev service ----

class MemoryServiceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // service.
  void SetUp() override { ASSERT_GT(service_.start(), 0); }

  static std::unique_ptr<Board> boardFor(const dev::DevService& service) {
    BoardConfig c;
    c.api = service.baseUrl();
    c.key = service.key();
    c.timeout = std::chrono::seconds(5);
    return std::make_unique<Board>(std::move(c));
  }
  // The board is made on the first call and kept for the rest of the test, so an identity it has
  // cached carries over between calls. The creation is not locked: call this from one thread
  // first.
  Board& board() {
    if (!board_) board_ = boardFor(service_);
    return *board_;
  }
  // Targets are listed in the order of the request log, still escaped, which lets the tests check
  // both the escaping and which calls were made.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : service_.requests()) out.push_back(r.target);
    return out;
  }
  // Sets only the path and the body of the fault; the other fields keep their defaults.
  // clearFaults() brings the normal replies back.
  void replyWith(const std::string& path, const std::string& body) {
    dev::Fault f;
    f.path = path;
    f.body = body;
    service_.setFault(f);
  }

  // Declared before board_ so that it is destroyed after it: members go in reverse order, and the
  // board never outlives the service it talks to.
  dev::DevService service_;
  std::unique_ptr<Board> board_;
};

TEST_F(MemoryServiceTest, IdentityIsAskedOnceThenCachedAndPathEscaped) {
  // The agent name holds a slash, which would split the path if it were sent as it is. It becomes
  // %2F, while the colon and the at sign stay.
  service_.putWhoami({{"agent_id", "x/y:z@w"}});
  service_.putMemories("x/y:z@w", dev::Json::parse(R"([{"id":"m1","content":"prefers small commits",
      "memory_type":"preference","created_at":"2026-12-15T10:00:00Z"}])"));
  auto first = board().Recent();
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].content, "prefers small commits");
  auto second = board().Recent();
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_THAT(targets(), ElementsAre("/auth/whoami", "/memory/agent/x%2Fy:z@w?limit=100",
                                     "/memory/agent/x%2Fy:z@w?limit=100"));
  auto id = board().agentID();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "x/y:z@w");
  // Still three requests, so agentID() was answered from the cache that Recent() filled.
  EXPECT_EQ(service_.requests().size(), 3u);
}

TEST_F(MemoryServiceTest, IdentityReplyWithoutAnAgentIsAnErrorAndNotCached) {
  const char* replies[] = {R"({})", R"({"agent_id":""})", R"({"agent_id":null})", R"({"agent_id":5})", "nope",
                           "null"};
  // All rounds use the same board, so an identity wrongly kept from one reply would also affect
  // the next.
  for (const char* reply : replies) {
    replyWith("/auth/whoami", reply);
    auto r = board().Recent();
    ASSERT_FALSE(r.ok()) << reply;
    EXPECT_EQ(r.error().message, "Varko didn't say which agent this key is") << reply;
  }
  service_.clearFaults();
  // With the log emptied, the targets below belong to the last call alone. The /auth/whoami among
  // them shows that the failures left nothing cached.
  service_.clearRequests();
  ASSERT_TRUE(board().Recent().ok());
  EXPECT_THAT(targets(), ElementsAre("/auth/whoami", "/memory/agent/dev-agent?limit=100"));
}

TEST_F(MemoryServiceTest, ConcurrentFirstCallsAgreeOnTheIdentity) {
  // Taken before the threads start, because board() creates the object without a lock.
  Board& b = board();
  std::vector<std::jthread> callers;
  // Each slot starts as an error, so one that no thread filled would fail the check below.
  std::vector<Result<std::string>> got(4, Error::other("not run"));
  // The index is captured by value, as the loop goes on changing it while the threads run. Each
  // thread writes only its own slot.
  for (std::size_t i = 0; i < got.size(); ++i) callers.emplace_back([&, i] { got[i] = b.agentID(); });
  // Destroying a jthread joins it, so all results are written before they are read.
  callers.clear();
  for (const auto& r : got) {
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, "dev-agent");
  }
}

TEST_F(MemoryServiceTest, RecentLeavesRulesOut) {
  // What is left out is text starting with exactly "Rule for ", space included. So 5 goes although
  // nothing follows, while 3 lacks the space, 2 differs in case and 6 starts with a space, and all
  // three stay.
  service_.putMemories("dev-agent", dev::Json::parse(R"([
    {"id":"1","content":"Rule for shop: no force pushes"},
    {"id":"2","content":"rule for shop: lower case is a memory"},
    {"id":"3","content":"Rule for"},
    {"id":"4","content":"Rule"},
    {"id":"5","content":"Rule for "},
    {"id":"6","content":" Rule for shop: leading space"}])"));
  auto r = board().Recent();
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::vector<std::string> ids;
  for (const auto& m : *r) ids.push_back(m.id);
  EXPECT_THAT(ids, ElementsAre("2", "3", "4", "6"));

  service_.putMemories("dev-agent", dev::Json::array());
  auto none = board().Recent();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(toJson(*none).dump(), "[]");
}

TEST_F(MemoryServiceTest, RulesMatchExactlyThePrefixOfTheRepository) {
  // The prefix here is "Rule for shop: " with colon and space. The text after it is returned
  // untouched, so a bare prefix gives an empty rule and a trailing space is kept. shop-admin fails
  // at the hyphen, where the colon should be.
  service_.putRules("shop", dev::Json::parse(R"([
    {"content":"Rule for shop: run the linter"},
    {"content":"Rule for shop-admin: skipped"},
    {"content":"Rule for shop: "},
    {"content":"Rule for shop:no space"},
    {"content":"rule for shop: lower case"},
    {"content":"Rule for Shop: other case"},
    {"content":"Rule for shop: keeps  inner  spaces "}])"));
  service_.putRules("shop-admin", dev::Json::parse(R"(["not asked"])"));
  auto r = board().Rules("shop");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_THAT(*r, ElementsAre("run the linter", "", "keeps  inner  spaces "));
  EXPECT_THAT(targets(), ElementsAre("/rules?repo=shop"));
}

TEST_F(MemoryServiceTest, RulesNameIsQueryEscapedAndUsedUnchanged) {
  service_.putRules(" my repo/x ", dev::Json::parse(R"(["keep it tidy"])"));
  auto r = board().Rules(" my repo/x ");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_THAT(*r, ElementsAre("keep it tidy"));
  // In the query a space becomes a plus sign and the slash %2F. The outer spaces are still there,
  // so the name is not trimmed.
  EXPECT_THAT(targets(), ElementsAre("/rules?repo=+my+repo%2Fx+"));
}

TEST_F(MemoryServiceTest, BlankRulesSearchAndSendAskNothing) {
  auto rules = board().Rules("");
  ASSERT_TRUE(rules.ok());
  EXPECT_THAT(*rules, IsEmpty());
  auto search = board().Search(" \t\n ");
  ASSERT_TRUE(search.ok());
  EXPECT_EQ(toJson(*search).dump(), "[]");

  struct Case {
    std::string session, message;
  };
  // Either part missing is enough for the refusal, and a message of white space counts as missing.
  const Case sends[] = {{"s1", ""}, {"s1", "   \t "}, {"", "hello"}, {"", ""}};
  for (const Case& c : sends) {
    Status s = board().Send(c.session, c.message);
    ASSERT_FALSE(s.ok()) << c.session << "/" << c.message;
    EXPECT_EQ(s.error().message, "pick an agent and write a message");
  }
  // Nothing was sent at all, not even the question for the identity.
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_THAT(service_.intents(), IsEmpty());
}

TEST_F(MemoryServiceTest, SearchSendsTheTrimmedQueryAndReadsResults) {
  service_.putMemories("dev-agent", dev::Json::parse(R"([
    {"id":"m1","content":"deploys go through staging","memory_type":"fact","created_at":"2026-12-15T10:00:00Z"}])"));
  auto r = board().Search("  staging deploys ");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].id, "m1");
  // The stored memory has no similarity, so a value above zero must come from the search reply.
  // The exact score is left open.
  EXPECT_GT((*r)[0].similarity, 0);
  EXPECT_THAT(targets(), ElementsAre("/search?limit=20&query=staging+deploys"));

  struct Case {
    const char* reply;
    bool ok;
    // Null where an error is expected; it is read only in the branch for good replies.
    const char* json;
  };
  // Missing or null results, and a null document, all mean no hits. Results of another type, or
  // one bad element, are a decode error.
  const Case cases[] = {
      {R"({"results":[{"id":"a","content":"c","memory_type":"t","created_at":"2026-12-15T10:00:00Z"}]})", true,
       R"([{"id":"a","content":"c","memory_type":"t","created_at":"2026-12-15T10:00:00Z"}])"},
      {R"({"results":null})", true, "[]"},
      {R"({})", true, "[]"},
      {"null", true, "[]"},
      {R"({"results":{}})", false, nullptr},
      {R"({"results":[{"similarity":"x"}]})", false, nullptr},
      {"[", false, nullptr},
  };
  for (const Case& c : cases) {
    replyWith("/search", c.reply);
    auto got = board().Search("q");
    // Has to be fatal, since the branches below use the value or the error according to c.ok.
    ASSERT_EQ(got.ok(), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(toJson(*got).dump(), c.json) << c.reply;
    } else {
      EXPECT_EQ(got.error().kind, ErrorKind::decode) << c.reply;
    }
  }
}

TEST_F(MemoryServiceTest, SendPostsTheTrimmedMessageToTheInbox) {
  Status s = board().Send("a b/c", "  please rebase first \n");
  ASSERT_TRUE(s.ok()) << s.error().message;
  auto log = service_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/coordination/intent");
  // The session goes into the resource unescaped, because this is a JSON body and not a URL. The
  // session_id is the fixed "user", not the addressee, and differs from the X-Session-Id header.
  // The 7200 seconds are two hours.
  EXPECT_EQ(log[0].body,
            R"({"intent":"please rebase first","resource":"inbox/a b/c","session_id":"user","ttl_seconds":7200})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + service_.key());
  EXPECT_EQ(log[0].header("X-Session-Id"), "desktop");
  auto intents = service_.intents();
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0]["resource"], "inbox/a b/c");
}

TEST_F(MemoryServiceTest, RefusalsAreReportedWithTheirStatus) {
  dev::Fault refuse;
  // The star makes one fault answer the different paths used below.
  refuse.path = "*";
  refuse.status = 403;
  service_.setFault(refuse);
  Status sent = board().Send("s1", "hi");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, "Varko returned 403");
  EXPECT_EQ(sent.error().kind, ErrorKind::status);
  // Both calls run before the loop body, and the list needs results of one type, so Rules(), which
  // gives strings, is checked separately. Recent() has no cached identity here, so the refusal
  // must come through as the status and not as the message about an unknown agent.
  for (auto r : {board().Recent(), board().Search("x")}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Varko returned 403");
  }
  auto rules = board().Rules("shop");
  ASSERT_FALSE(rules.ok());
  EXPECT_EQ(rules.error().message, "Varko returned 403");
}

}  // namespace
}  // namespace varko
