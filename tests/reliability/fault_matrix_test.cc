// The fault matrix: the client against the dev service while it misbehaves in every way
// it can: refused connections, replies slower than the time-out, error statuses, cut or
// garbled bodies, a 50 MB reply, and change streams that are cut, go silent, carry an
// over-long line or are refused each time.
//
// For each fault: what the user sees (the board's error text and whether the last board
// stays, every page call's outcome through the bridge, the stream's reconnect delays),
// that nothing crashes, and that the hook files under HOME are byte for byte what they
// were: the client only ever reads them. Hook files that are not files (a FIFO, a link
// to /dev/zero) must neither hang nor spin a page call.
//
// The production time-out is 10 s; the slow-reply case runs with a 400 ms time-out and a
// 1.5 s delay so that it proves the same behaviour in a fraction of the time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board.h"
#include "bridge/dispatcher.h"
#include "dev_service.h"
#include "support/manual_timing.h"
#include "../devservice/small_board.h"
#include "core/stream.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using varko::testing::ManualTiming;

constexpr char kKey[] = "k-fault-matrix";
constexpr milliseconds kProductionTimeout{10'000};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARKO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARKO_SANITIZED 1
#endif
#endif
// Under a sanitizer the dev service needs several seconds just to build a 50 MB reply,
// and the test suites run side by side: the 50 MB case then allows 30 s, since what it
// checks is that such a reply decodes and shows, not how fast.
#ifdef VARKO_SANITIZED
constexpr milliseconds kHugeReplyTimeout{30'000};
#else
constexpr milliseconds kHugeReplyTimeout = kProductionTimeout;
#endif

// The hook files, as the agents' hooks would have written them: two conflict events
// before the service's own event, and two activity lines of s1 among others.
constexpr char kHookLog[] =
    R"({"t":"2026-03-01T10:40:00Z","tool":"Edit","session":"s3","holder":"s1","resource":"shop/cart.go","outcome":"deny"})"
    "\n"
    R"({"t":"2026-03-01T10:45:00+01:00","session":"s2","resource":"shop/a.go","outcome":"waited"})"
    "\r\n"
    R"({"t":"2026-03-01T10:46:00Z","session":"s2","outcome":"not-a-conflict"})"
    "\n";
constexpr char kActivity[] =
    R"({"kind":"turn-start","session":"s1","t":"2026-03-01T10:50:00Z"})"
    "\n"
    R"({"kind":"tool","tool":"edit","session":"s1","t":"2026-03-01T10:51:00Z"})"
    "\n"
    R"({"kind":"waiting","session":"s9","t":"2026-03-01T10:52:00Z"})";

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// How the service's replies reach the client under a fault.
enum class Reply {
  ok,         // a good reply (the 50 MB one included)
  transport,  // no reply: refused, or slower than the time-out
  status,     // an error status
  garbled,    // status 200 with a body that does not decode
};

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / ".varko" / "hooks");
    std::ofstream(hookLog(), std::ios::binary) << kHookLog;
    std::ofstream(activityFile(), std::ios::binary) << kActivity;

    ASSERT_GT(service.start(), 0);
    dev::testing::putSmallBoard(service);
  }

  void TearDown() override {
    service.stop();
    // Whatever happened, the hook files are exactly as the hooks left them.
    EXPECT_EQ(readBytes(hookLog()), kHookLog);
    EXPECT_EQ(readBytes(activityFile()), kActivity);
  }

  fs::path hookLog() const { return home_.path() / ".varko" / "hooks" / "log.jsonl"; }
  fs::path activityFile() const { return home_.path() / ".varko" / "hooks" / "activity.jsonl"; }

  std::unique_ptr<Board> board(milliseconds timeout = kProductionTimeout, std::string api = "") {
    BoardConfig c;
    c.api = api.empty() ? service.baseUrl() : std::move(api);
    c.key = kKey;
    c.home = home_.path();
    c.timeout = timeout;
    c.clock = [] { return *Time::parse("2026-03-01T11:00:00Z"); };
    return std::make_unique<Board>(std::move(c));
  }

  // A good board first, so the cases can tell whether the last board was kept.
  SnapshotPtr goodRefresh(Board& b) {
    SnapshotPtr s = b.refresh();
    EXPECT_EQ(s->error, "");
    EXPECT_TRUE(s->agents && s->agents->size() == 1);
    return s;
  }

  // The board the user sees after a refresh under the fault.
  void expectBoard(Board& b, const SnapshotPtr& before, Reply reply, int status) {
    SnapshotPtr s = b.refresh();
    switch (reply) {
      case Reply::ok:
        EXPECT_EQ(s->error, "");
        EXPECT_EQ(toJson(*s), toJson(*before));
        break;
      case Reply::transport:
        EXPECT_EQ(s->error, kUnreachableText);
        EXPECT_EQ(toJson(*s)["agents"], toJson(*before)["agents"]) << "the last board is kept";
        EXPECT_EQ(toJson(*s)["files"], toJson(*before)["files"]);
        break;
      case Reply::status:
        EXPECT_EQ(s->error, "Varko returned " + std::to_string(status));
        EXPECT_EQ(toJson(*s)["agents"], toJson(*before)["agents"]) << "the last board is kept";
        break;
      case Reply::garbled:
        EXPECT_THAT(s->error, StartsWith("unexpected reply from Varko: "));
        EXPECT_FALSE(s->agents) << "a reply that does not decode empties the board";
        EXPECT_FALSE(s->files);
        break;
    }
    EXPECT_EQ(s->error.find('\n'), std::string::npos);
    EXPECT_FALSE(s->signedOut);
  }

  // Every page call through the bridge, as the page would see it.
  void expectPageCalls(Board& b, Reply reply, int status) {
    bridge::Executor executor;
    bridge::Dispatcher dispatcher(b, nullptr, executor);
    const bool remoteOk = reply == Reply::ok;

    // Never an error: the conflicts report falls back to the hook log alone.
    auto conflicts = dispatcher.call("main.Board.Conflicts", "[24]");
    ASSERT_TRUE(conflicts.ok()) << conflicts.message;
    EXPECT_EQ(conflicts.result["total"], remoteOk ? 3 : 2);
    EXPECT_EQ(conflicts.result["byOutcome"]["waited"], 1);

    // Local only: no fault of the service reaches it.
    auto local = dispatcher.call("main.Board.LocalActivity", R"(["s1"])");
    ASSERT_TRUE(local.ok()) << local.message;
    EXPECT_EQ(local.result, Json::parse(R"([{"kind":"tool","tool":"edit","session":"s1","t":"2026-03-01T10:51:00Z"},
                                            {"kind":"turn-start","session":"s1","t":"2026-03-01T10:50:00Z"}])"));

    auto agents = dispatcher.call("main.Board.Agents", "[]");
    ASSERT_TRUE(agents.ok());
    EXPECT_EQ(agents.result, toJson(*b.Agents()));

    struct Call {
      const char* name;
      const char* args;
      bool readsReply;  // false: the reply body is ignored, so a garbled one still succeeds
    };
    const Call calls[] = {
        {"main.Board.Activity", R"(["s1"])", true}, {"main.Board.ShareActivity", "[]", true},
        {"main.Board.SetShareActivity", "[true]", false}, {"main.Board.Rules", R"(["shop"])", true},
        {"main.Board.Recent", "[]", true}, {"main.Board.Search", R"(["small commits"])", true},
        {"main.Board.Send", R"(["s1","please rebase"])", false},
    };
    for (const Call& c : calls) {
      SCOPED_TRACE(c.name);
      const bridge::Outcome o = dispatcher.call(c.name, c.args);
      switch (reply) {
        case Reply::ok:
          EXPECT_TRUE(o.ok()) << o.kind << ": " << o.message;
          break;
        case Reply::transport:
          EXPECT_EQ(o.kind, bridge::kRuntimeError);
          EXPECT_THAT(o.message, StartsWith("can't reach Varko: "));
          break;
        case Reply::status:
          EXPECT_EQ(o.kind, bridge::kRuntimeError);
          EXPECT_EQ(o.message, "Varko returned " + std::to_string(status));
          break;
        case Reply::garbled:
          if (c.readsReply) {
            EXPECT_EQ(o.kind, bridge::kRuntimeError);
            EXPECT_FALSE(o.message.empty());
            EXPECT_THAT(o.message, Not(StartsWith("can't reach")));
          } else {
            EXPECT_TRUE(o.ok()) << o.kind << ": " << o.message;
          }
          break;
      }
      EXPECT_EQ(o.message.find('\n'), std::string::npos) << "the page shows one line";
    }
  }

  dev::DevService service{dev::DevService::Options{.key = kKey}};

 private:
  const testing::TempDir home_{"varko-faults"};
};

struct ReplyFault {
  const char* name;
  dev::Fault fault;  // on every endpoint the page's calls use, unless it names a path
  milliseconds timeout;
  Reply reply;
};

void PrintTo(const ReplyFault& f, std::ostream* os) { *os << f.name; }

class ReplyFaults : public FaultMatrix, public ::testing::WithParamInterface<ReplyFault> {};

TEST_P(ReplyFaults, ReachTheUserAsTheirOneLineAndLoseNothing) {
  const ReplyFault& c = GetParam();
  auto b = board(c.timeout);
  SnapshotPtr before = goodRefresh(*b);

  dev::Fault fault = c.fault;
  if (fault.path.empty()) fault.path = "*";
  service.setFault(fault);
  expectBoard(*b, before, c.reply, fault.status);
  expectPageCalls(*b, c.reply, fault.status);

  // Once the service behaves again, so does the board.
  service.clearFaults();
  EXPECT_EQ(b->refresh()->error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyFaults,
    ::testing::Values(
        ReplyFault{"SlowerThanTheTimeout", {.delayMs = 1500}, milliseconds(400), Reply::transport},
        ReplyFault{"Status500", {.status = 500}, kProductionTimeout, Reply::status},
        ReplyFault{"Status401", {.status = 401}, kProductionTimeout, Reply::status},
        ReplyFault{"TruncatedBody", {.truncate = true}, kProductionTimeout, Reply::garbled},
        ReplyFault{"MalformedJson", {.malformed = true}, kProductionTimeout, Reply::garbled},
        // On the board's request, the one reply that grows with the user's fleet.
        ReplyFault{"FiftyMegabyteReply", {.path = "/coordination/active", .hugeBytes = 50u << 20},
                   kHugeReplyTimeout, Reply::ok}),
    [](const ::testing::TestParamInfo<ReplyFault>& info) { return std::string(info.param.name); });

TEST_F(FaultMatrix, RefusedConnectionKeepsTheLastBoard) {
  auto b = board();
  SnapshotPtr before = goodRefresh(*b);
  service.stop();  // nothing listens on the port any more: connections are refused
  expectBoard(*b, before, Reply::transport, 0);
  expectPageCalls(*b, Reply::transport, 0);
}

// ---- Hook files that are not files ----

// A hook file swapped for something that is not a regular file: every page call still
// returns at once, the report without the log, the activity call with one line.
TEST_F(FaultMatrix, HookFilesThatAreNotRegularFilesNeitherHangNorSpin) {
  auto b = board();
  goodRefresh(*b);
  bridge::Executor executor;
  bridge::Dispatcher dispatcher(*b, nullptr, executor);
  for (const testing::SpecialFile& c : {testing::kFifo, testing::kLinkToDevZero}) {
    SCOPED_TRACE(c.name);
    // The real files step aside and come back, so the hooks' bytes stay as they were.
    fs::rename(hookLog(), hookLog().string() + ".kept");
    fs::rename(activityFile(), activityFile().string() + ".kept");
    c.make(hookLog());
    c.make(activityFile());

    auto conflicts = dispatcher.call("main.Board.Conflicts", "[24]");
    ASSERT_TRUE(conflicts.ok()) << conflicts.message;
    EXPECT_EQ(conflicts.result["total"], 1) << "the service's event alone";
    auto local = dispatcher.call("main.Board.LocalActivity", R"(["s1"])");
    EXPECT_EQ(local.kind, bridge::kRuntimeError);
    EXPECT_EQ(local.message, "reading " + activityFile().string() + ": not a regular file");

    fs::remove(hookLog());
    fs::remove(activityFile());
    fs::rename(hookLog().string() + ".kept", hookLog());
    fs::rename(activityFile().string() + ".kept", activityFile());
    // Back to a file: the whole log counts again.
    EXPECT_EQ(dispatcher.call("main.Board.Conflicts", "[24]").result["total"], 3);
  }
}

// ---- The change stream ----

bool takeSignal(ChangeSignal& signal) {
  return signal.takeUntil(std::chrono::steady_clock::now() + seconds(10), {});
}

std::vector<Duration> sleeps(const ManualTiming& timing) {
  std::vector<Duration> out;
  for (const auto& w : timing.waits()) out.push_back(w.length);
  return out;
}

struct StreamEnd {
  const char* name;
  std::function<void(dev::DevService&)> end;
};

void PrintTo(const StreamEnd& e, std::ostream* os) { *os << e.name; }

class StreamEnds : public FaultMatrix, public ::testing::WithParamInterface<StreamEnd> {};

// However a connection ends, the follower waits the first delay and connects again, and
// the new connection's "ready" wakes the loop.
TEST_P(StreamEnds, AreFollowedByAReconnectAfterTheFirstDelay) {
  auto b = board();
  ManualTiming timing;
  ChangeSignal signal;
  std::jthread follower([&](std::stop_token stop) { b->watch(stop, signal, timing); });
  ASSERT_TRUE(service.waitForStreams(1, seconds(10)));
  ASSERT_TRUE(takeSignal(signal)) << "no ready";

  GetParam().end(service);
  ASSERT_TRUE(timing.waitForParked(1)) << "the follower did not notice the end";
  EXPECT_THAT(sleeps(timing), ElementsAre(seconds(2)));
  timing.advanceToNextDeadline();
  ASSERT_TRUE(service.waitForStreams(1, seconds(10)));
  EXPECT_TRUE(takeSignal(signal)) << "no ready after reconnecting";
  follower.request_stop();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamEnds,
    ::testing::Values(StreamEnd{"Cut", [](dev::DevService& s) { s.cutStreams(false); }},
                      StreamEnd{"EndedCleanly", [](dev::DevService& s) { s.cutStreams(true); }},
                      // A line beyond 64 KiB ends the connection as though it had closed.
                      StreamEnd{"OverlongLine", [](dev::DevService& s) {
                                  s.sendStreamText("data: " + std::string(65 * 1024, 'x') + "\n");
                                }}),
    [](const ::testing::TestParamInfo<StreamEnd>& info) { return std::string(info.param.name); });

TEST_F(FaultMatrix, StreamRefusedEachTimeBacksOffToAMinuteAndTheBoardStillRefreshes) {
  service.setFault({.path = "/coordination/stream", .status = 401});
  auto b = board();
  ManualTiming timing(/*autoAdvance=*/true);
  ChangeSignal signal;
  std::atomic<int> waits{0};
  std::stop_source stop;
  timing.onWaitDone([&](const ManualTiming::Wait&, Wake) {
    if (++waits == 8) stop.request_stop();
  });
  b->watch(stop.get_token(), signal, timing);

  EXPECT_THAT(sleeps(timing), ElementsAre(seconds(2), seconds(4), seconds(8), seconds(16), seconds(32),
                                          seconds(60), seconds(60), seconds(60)));
  int attempts = 0;
  for (const auto& r : service.requests()) attempts += r.path == "/coordination/stream";
  EXPECT_EQ(attempts, 8);
  EXPECT_FALSE(signal.tryTake()) << "a refused stream announces nothing";
  // The board does not depend on the stream.
  EXPECT_EQ(b->refresh()->error, "");
}

// A stream that stays open but sends nothing more: no reconnect churn, and the loop's
// 30-second timer still brings changes in.
TEST_F(FaultMatrix, SilentStreamLeavesTheTimerToRefresh) {
  auto b = board();
  ManualTiming timing;
  std::mutex mu;
  std::vector<SnapshotPtr> handed;
  std::jthread loop([&](std::stop_token stop) {
    PollOptions options;
    options.timing = &timing;
    poll(
        *b,
        [&](SnapshotPtr s, std::vector<Agent>) {
          std::lock_guard lock(mu);
          handed.push_back(std::move(s));
        },
        stop, options);
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return handed.size();
  };
  auto last = [&] {
    std::lock_guard lock(mu);
    return handed.back();
  };
  ASSERT_TRUE(service.waitForStreams(1, seconds(10)));
  // The first refresh, then the one the stream's "ready" causes.
  for (int i = 0; i < 1000 && count() < 2; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(count(), 2u);

  service.setStreamSilent(true);
  service.addClaim(Json::parse(R"({"resource":"agents/s2","reason":"working · shop — tidy up","session_id":"s2",
                                   "heartbeat_at":"2026-03-01T10:59:00Z","created_at":"2026-03-01T10:59:00Z"})"));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(count(), 2u) << "the silent stream announced the change";

  ASSERT_TRUE(timing.waitForParked(1));
  timing.advance(seconds(30));
  for (int i = 0; i < 1000 && count() < 3; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(count(), 3u);
  EXPECT_EQ(last()->error, "");
  ASSERT_TRUE(last()->agents);
  EXPECT_EQ(last()->agents->size(), 2u);
  EXPECT_EQ(service.openStreams(), 1) << "a silent stream is not dropped and retried";
  int attempts = 0;
  for (const auto& r : service.requests()) attempts += r.path == "/coordination/stream";
  EXPECT_EQ(attempts, 1);

  // Stopping does not wait for the silent stream to say something.
  const auto stopAt = std::chrono::steady_clock::now();
  loop.request_stop();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, seconds(5));
}

}  // namespace
}  // namespace varko
