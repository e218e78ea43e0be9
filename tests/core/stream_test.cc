// The change stream, the follower's reconnect delays, the refresh loop and the newly
// waiting agents. Time runs on ManualTiming; the service is a small loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/manual_timing.h"
#include "core/stream.h"

namespace varko {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using varko::testing::ManualTiming;

constexpr std::chrono::seconds kWait{10};  // real-time bound on any wait in these tests

Agent agent(std::string session, std::string state, std::string task = "") {
  Agent a;
  a.session = std::move(session);
  a.state = std::move(state);
  a.task = std::move(task);
  return a;
}

// Reduces agents to their session names in the given order, so a comparison checks both who was
// reported and in which order.
std::vector<std::string> sessions(const std::vector<Agent>& agents) {
  std::vector<std::string> out;
  for (const Agent& a : agents) out.push_back(a.session);
  return out;
}

// ---- Newly waiting agents ----

TEST(NewlyWaiting, ReportsAgentsThatBeginToWaitOrWaitOnANewTask) {
  // The one state that counts, matched exactly: the rows with a capital letter or a trailing space
  // report nobody.
  const std::string W = "waiting for you";
  struct Case {
    const char* name;
    std::vector<Agent> previous, current;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"absent before", {}, {agent("a", W, "t")}, {"a"}},
      {"working before", {agent("a", "working", "t")}, {agent("a", W, "t")}, {"a"}},
      {"same task", {agent("a", W, "t")}, {agent("a", W, "t")}, {}},
      {"same empty task", {agent("a", W)}, {agent("a", W)}, {}},
      {"task changed", {agent("a", W, "t1")}, {agent("a", W, "t2")}, {"a"}},
      {"task appeared", {agent("a", W)}, {agent("a", W, "t")}, {"a"}},
      {"stopped waiting", {agent("a", W, "t")}, {agent("a", "working", "t")}, {}},
      {"state must match exactly", {}, {agent("a", "Waiting for you"), agent("b", "waiting for you ")}, {}},
      {"another session's wait does not count",
       {agent("b", W, "t")}, {agent("a", W, "t"), agent("b", W, "t")}, {"a"}},
      {"current order kept",
       {}, {agent("c", W), agent("a", "idle"), agent("b", W)}, {"c", "b"}},
  };
  for (const auto& c : cases) {
    // An agent is matched to its earlier self by session. With b waiting before and both a and b
    // waiting now, only a is reported, although their tasks are the same.
    EXPECT_EQ(sessions(newlyWaiting(c.previous, c.current)), c.want) << c.name;
  }
}

// The loop's memory: only successful snapshots are compared and remembered.
TEST(WaitingTracker, ComparesWithTheLastSuccessfulSnapshot) {
  const std::string W = "waiting for you";
  // One refresh: the first three fields make up the snapshot, and want lists the sessions the
  // tracker should report for it.
  struct Step {
    std::optional<std::vector<Agent>> agents;
    std::string error;
    bool signedOut = false;
    std::vector<std::string> want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Agent> aWorking = {agent("a", "working", "t")};
  const std::vector<Agent> aWaiting = {agent("a", W, "t")};
  const std::vector<Agent> abWaiting = {agent("a", W, "t"), agent("b", W, "u")};
  const Case cases[] = {
      {"agents waiting at start-up are not news",
       {{aWaiting, "", false, {}}, {aWaiting, "", false, {}}}},
      {"begins waiting, then keeps waiting",
       {{aWorking, "", false, {}}, {aWaiting, "", false, {"a"}}, {aWaiting, "", false, {}}}},
      {"task changes while waiting",
       {{aWaiting, "", false, {}}, {std::vector{agent("a", W, "t2")}, "", false, {"a"}}}},
      {"a failure in between is skipped, then compared with the snapshot before it",
       {{aWorking, "", false, {}}, {aWaiting, "Varko returned 503", false, {}}, {aWaiting, "", false, {"a"}}}},
      {"still waiting across a failure is not reported again",
       {{aWaiting, "", false, {}}, {aWorking, "unreachable", false, {}}, {aWaiting, "", false, {}}}},
      {"first refresh fails: the first success only sets the baseline",
       {{std::nullopt, "unreachable", false, {}}, {aWaiting, "", false, {}}, {abWaiting, "", false, {"b"}}}},
      {"waits anew after leaving the board",
       {{aWaiting, "", false, {}}, {std::vector<Agent>{}, "", false, {}}, {aWaiting, "", false, {"a"}}}},
      {"the signed-out snapshot counts as a success",
       {{std::nullopt, "", true, {}}, {aWaiting, "", false, {"a"}}}},
  };
  for (const auto& c : cases) {
    // The tracker remembers across steps, so each case needs a new one. In the row with a failure
    // in between, the waiting agent that comes with the error is neither reported nor remembered.
    // The next success is therefore compared with "working", and a is news.
    WaitingTracker tracker;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      Snapshot s;
      s.agents = c.steps[i].agents;
      s.error = c.steps[i].error;
      // A signed-out snapshot has no agents but does set a baseline, so an agent waiting after it
      // is reported. A failed first refresh sets none, and the success after it reports nobody.
      s.signedOut = c.steps[i].signedOut;
      EXPECT_EQ(sessions(tracker.next(s)), c.steps[i].want) << c.name << ", refresh " << i + 1;
    }
  }
}

// ---- The change signal ----

TEST(ChangeSignal, HoldsOneSignalAndDropsTheRest) {
  ChangeSignal signal;
  EXPECT_FALSE(signal.tryTake());
  EXPECT_TRUE(signal.trySignal());
  // The slot is already full, so further signals return false and are dropped: three signals leave
  // one to take.
  EXPECT_FALSE(signal.trySignal());
  EXPECT_FALSE(signal.trySignal());
  EXPECT_TRUE(signal.tryTake());
  EXPECT_FALSE(signal.tryTake());

  // A waiter takes a signal sent from another thread, and gives up at a past deadline.
  std::jthread sender([&] { signal.trySignal(); });
  EXPECT_TRUE(signal.takeUntil(std::chrono::steady_clock::now() + kWait, {}));
  // The sender's signal was taken by the line above. With nothing left and the deadline reached,
  // this returns instead of blocking.
  EXPECT_FALSE(signal.takeUntil(std::chrono::steady_clock::now(), {}));
}

// ---- The follower's reconnect delays ----

TEST(FollowChanges, ReconnectDelaysGrowAndResetAfterALongConnection) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::vector<Duration> connections;  // how long each connection lasts
    std::vector<Duration> wantSleeps;   // the delay chosen after each one
  };
  // Eight connections that end at once: the delay goes 2, 4, 8, 16, 32, and then 60 instead of 64,
  // where it stays.
  const std::vector<Duration> failing(8, Duration{0});
  const Case cases[] = {
      {"failures double the delay up to 60 s", failing,
       {seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60), seconds(60), seconds(60)}},
      {"a two-minute connection resets the delay",
       {seconds(0), seconds(0), seconds(120), seconds(0), seconds(0), seconds(0)},
       {seconds(2), seconds(4), seconds(2), seconds(4), seconds(8), seconds(16)}},
      {"reset after the delay had reached 60 s",
       {seconds(0), seconds(0), seconds(0), seconds(0), seconds(0), seconds(0), seconds(61), seconds(0)},
       {seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60), seconds(2), seconds(4)}},
      {"exactly 60 s is not long",
       {seconds(0), seconds(60), seconds(0)}, {seconds(2), seconds(4), seconds(8)}},
      {"just over 60 s is long",
       {seconds(0), seconds(60) + Duration{1}, seconds(0)}, {seconds(2), seconds(2), seconds(4)}},
  };
  for (const auto& c : cases) {
    // Pauses advance the time themselves, so the follower can run on the test's own thread with
    // nobody else moving the clock.
    ManualTiming timing(/*autoAdvance=*/true);
    std::stop_source stop;
    std::size_t made = 0;
    followChanges(stop.get_token(), /*haveKey=*/true, [&](std::stop_token) {
      // The stop comes during the last connection, yet each row expects as many delays as
      // connections: the delay after it is still chosen and recorded.
      if (made + 1 == c.connections.size()) stop.request_stop();
      // The connection lasts by moving the simulated clock. After delays of 2 and 4 s, a
      // connection of 120 s brings the next delay back to 2 s. One of exactly 60 s leaves it
      // growing to the next step, and a single nanosecond more resets it.
      timing.advance(c.connections[made++]);
    }, timing);
    std::vector<Duration> sleeps;
    for (const auto& w : timing.waits()) sleeps.push_back(w.length);
    EXPECT_EQ(made, c.connections.size()) << c.name;
    EXPECT_EQ(sleeps, c.wantSleeps) << c.name;
  }
}

TEST(FollowChanges, NeverConnectsWithoutAKey) {
  ManualTiming timing(/*autoAdvance=*/true);
  std::stop_source stop;
  int pauses = 0;
  // Without a key the follower just pauses again and again, so the hook ends the test at the fifth
  // pause. It also checks that the length does not grow from one pause to the next.
  timing.onWaitDone([&](const ManualTiming::Wait& w, Wake) {
    EXPECT_EQ(w.length, kNoKeyPause);
    if (++pauses == 5) stop.request_stop();
  });
  int connections = 0;
  // The connect callback only counts, so any attempt to connect would show in the check below.
  followChanges(stop.get_token(), /*haveKey=*/false, [&](std::stop_token) { ++connections; }, timing);
  EXPECT_EQ(connections, 0);
  EXPECT_EQ(pauses, 5);
}

// After a wake from sleep the delay may have grown to a minute; a fresh start ends the
// connection or the pause under way, reconnects at once and starts the delay again at 2 s.
TEST(FollowChanges, FreshStartReconnectsAtOnceWithTheFirstDelay) {
  ManualTiming timing;  // moved by hand: the follower runs on a thread of its own
  FreshStart fresh;
  std::stop_source stop;
  // Both are written on one thread and read on another, hence atomic.
  std::atomic<int> connections = 0;
  std::atomic<bool> hangNext = false;
  std::jthread follower([&] {
    followChanges(stop.get_token(), /*haveKey=*/true, [&](std::stop_token connection) {
      ++connections;
      // A dead connection after resume: it would hang until its token is stopped.
      if (hangNext.exchange(false)) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // The predicate is false for good, so the wait can end only through the connection's
        // token. This is what shows that a fresh start stops that token.
        cv.wait(lock, connection, [] { return false; });
      }
    }, timing, &fresh);
  });
  // Five failures: the follower now pauses 32 s.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(timing.waitForParked(1));
    timing.advanceToNextDeadline();
  }
  ASSERT_TRUE(timing.waitForParked(1));
  EXPECT_EQ(timing.waits().back().length, std::chrono::seconds(32));

  // Set before the request, because the follower reconnects as soon as it is asked and would
  // otherwise pass the flag by.
  hangNext = true;
  fresh.request();  // during the pause: reconnect at once (and hang there)
  while (connections < 6) std::this_thread::yield();
  fresh.request();  // during the hung connection: it ends, and the next one follows at once
  ASSERT_TRUE(timing.waitForParked(1));
  // Five failures, the connection that hung and the one that followed it make seven.
  EXPECT_EQ(connections.load(), 7);
  EXPECT_EQ(timing.waits().back().length, std::chrono::seconds(2));
  timing.advanceToNextDeadline();
  ASSERT_TRUE(timing.waitForParked(1));
  EXPECT_EQ(timing.waits().back().length, std::chrono::seconds(4));
  // The pauses were 2, 4, 8, 16, 32, 2 and 4 s. The hung connection left no entry, which shows
  // that the follower went straight on to the next one.
  EXPECT_EQ(timing.waits().size(), 7u) << "no pause between the fresh starts' connections";
  // The follower's function takes no token from its thread, so it is this stop source that ends
  // it. The thread's destructor then joins it.
  stop.request_stop();
}

TEST(FreshStart, RefreshesTheLoopAtOnceAndIsKeptUntilTheFollowerTakesIt) {
  FreshStart fresh;
  ChangeSignal signal;
  // While a loop is attached, a request also signals it, so the board refreshes at once and not
  // just the stream.
  fresh.attachLoop(&signal);
  fresh.request();
  EXPECT_TRUE(signal.tryTake());
  // Detached, so the request below reaches the follower's side alone.
  fresh.attachLoop(nullptr);

  // A request between two steps ends the next step before it begins, once.
  fresh.request();
  std::stop_source outer;
  {
    // The request came before this step existed, and still its token is stopped from the start.
    // Taking the request uses it up, so the next step starts with a live token.
    FreshStart::Step step(&fresh, outer.get_token());
    EXPECT_TRUE(step.token().stop_requested());
    EXPECT_TRUE(step.takeRequest());
  }
  FreshStart::Step next(&fresh, outer.get_token());
  EXPECT_FALSE(next.token().stop_requested());
  EXPECT_FALSE(next.takeRequest());
  // A step's token follows two sources, a fresh start and the follower's own stop. This checks the
  // second, with no request pending.
  outer.request_stop();
  EXPECT_TRUE(next.token().stop_requested()) << "the follower's own stop still ends a step";
}

// ---- Lines of the stream ----

TEST(LineReader, SplitsTheSameWayWhereverTheChunksBreak) {
  // Mixes both line endings, an empty line and a last line without an ending, which is handed on
  // just by finish().
  const std::string body = "event: ready\r\n\n: keep-alive\ndata: {\"x\":1}\r\nevent: change";
  const std::vector<std::string> want = {"event: ready", "", ": keep-alive", "data: {\"x\":1}", "event: change"};
  // Tries every pair of cuts with cut1 no greater than cut2, empty pieces included. Among them is
  // the cut between a carriage return and its line feed, which must not leave the return in the
  // line or add an empty one.
  for (std::size_t cut1 = 0; cut1 <= body.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= body.size(); ++cut2) {
      std::vector<std::string> got;
      LineReader reader(kMaxStreamLine, [&](std::string_view l) { got.emplace_back(l); });
      ASSERT_TRUE(reader.feed(std::string_view(body).substr(0, cut1)));
      ASSERT_TRUE(reader.feed(std::string_view(body).substr(cut1, cut2 - cut1)));
      ASSERT_TRUE(reader.feed(std::string_view(body).substr(cut2)));
      reader.finish();
      ASSERT_EQ(got, want) << "cut at " << cut1 << " and " << cut2;
    }
  }
}

TEST(LineReader, ALineOverTheLimitEndsTheReader) {
  // One below the limit, exactly at it and one above: the limit itself is still allowed.
  for (std::size_t length : {kMaxStreamLine - 1, kMaxStreamLine, kMaxStreamLine + 1}) {
    // Small chunks build the line up over many calls. The large chunk holds even the longest line
    // with its line feed, so the limit must hold for a line that arrives complete as well.
    for (std::size_t chunk : {std::size_t{1000}, kMaxStreamLine + 10}) {
      const std::string body = std::string(length, 'x') + "\nevent: change\n";
      std::vector<std::size_t> lines;
      LineReader reader(kMaxStreamLine, [&](std::string_view l) { lines.push_back(l.size()); });
      bool ok = true;
      // Feeding stops at the first refusal, as a caller is expected to do.
      for (std::size_t at = 0; at < body.size() && ok; at += chunk) ok = reader.feed(body.substr(at, chunk));
      reader.finish();
      if (length <= kMaxStreamLine) {
        EXPECT_TRUE(ok) << length << "/" << chunk;
        // 13 is the length of "event: change", so the line after a long but allowed one is read as
        // usual.
        EXPECT_THAT(lines, ElementsAre(length, 13u)) << length << "/" << chunk;
      } else {
        EXPECT_FALSE(ok) << length << "/" << chunk;
        // Neither the start of the overlong line nor the good line after it is handed on, not even
        // by finish().
        EXPECT_THAT(lines, ElementsAre()) << length << "/" << chunk;
        // The refusal is lasting: a short, valid line is refused too.
        EXPECT_FALSE(reader.feed("event: change\n"));
      }
    }
  }
}

// ---- A stand-in for the service's two endpoints this Part uses ----

class FakeService {
 public:
  FakeService() {
    server_.Get("/coordination/active", [this](const httplib::Request&, httplib::Response& res) {
      count();
      res.set_content(R"({"claims":[]})", "application/json");
    });
    server_.Get("/coordination/stream", [this](const httplib::Request& req, httplib::Response& res) {
      // Counting locks and releases the mutex by itself. It has to happen before the block below,
      // since the mutex cannot be taken twice by one thread.
      count();
      std::function<void()> hook;
      {
        std::lock_guard lock(mu_);
        lastStream_ = req;
        // The hook is copied under the lock and run after it is released, so a hook may call back
        // into this class or take time without holding up the others.
        hook = onStream_;
        res.status = streamStatus_;
        res.set_content(streamBody_, "text/event-stream");
      }
      if (hook) hook();
    });
    // One request per connection, so stopping never waits out an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    // Binding happens here rather than on the server's thread, so the port is known and url() is
    // usable once the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();  // so stop() finds it running
  }
  ~FakeService() {
    // Stopping makes the listening call return, which lets the join finish. The thread must be
    // joined before its members are destroyed.
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Returns a copy, because the server's thread may replace the stored request at any later time.
  httplib::Request lastStream() const {
    std::lock_guard lock(mu_);
    return lastStream_;
  }

  // The handler reads status and body together under the lock, so a stream request gets both from
  // the same call.
  void setStream(int status, std::string body) {
    std::lock_guard lock(mu_);
    streamStatus_ = status;
    streamBody_ = std::move(body);
  }
  // Runs on the server's thread for each stream request.
  void onStream(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    onStream_ = std::move(hook);
  }

 private:
  void count() {
    std::lock_guard lock(mu_);
    ++requests_;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  int requests_ = 0;  // guarded by mu_
  httplib::Request lastStream_;  // guarded by mu_
  // With these defaults a stream is accepted and ends at once without an event.
  int streamStatus_ = 200;       // guarded by mu_
  std::string streamBody_;       // guarded by mu_
  std::function<void()> onStream_;  // guarded by mu_
};

Board boardFor(const std::string& api, std::string key) {
  BoardConfig config;
  config.api = api;
  config.key = std::move(key);
  return Board(std::move(config));
}

TEST(StreamOnce, OnlyChangeAndReadyEventLinesSignal) {
  // One byte over the limit, while the next string is exactly at it. Both are followed by a change
  // line, and that line signals just after the one that fits.
  const std::string longLine(kMaxStreamLine + 1, 'x');
  const std::string longestLine(kMaxStreamLine, 'x');
  struct Case {
    const char* name;
    std::string body;
    bool signals;
    // Rows that leave this out are answered with 200. The 201 row shows that another success code
    // is not enough for its events to be read.
    int status = 200;
  };
  const Case cases[] = {
      {"change", "event: change\n", true},
      {"ready", "event: ready\n", true},
      {"CRLF ending", "event: change\r\n", true},
      {"last line without a line feed", ": hi\nevent: change", true},
      {"among data, comments and blank lines", ": keep-alive\n\nevent: change\ndata: {}\n\n", true},
      {"no space after the colon", "event:change\n", false},
      {"name only begins with change", "event: changed\n", false},
      {"trailing space", "event: change \n", false},
      {"other event", "event: agents\n", false},
      {"data line", "data: change\n", false},
      {"capitalised field", "Event: change\n", false},
      {"bare word", "change\n", false},
      {"a line of exactly 64 KiB is read", longestLine + "\nevent: change\n", true},
      {"a longer line ends the connection", longLine + "\nevent: change\n", false},
      {"refused", "event: change\n", false, 401},
      {"a success other than 200", "event: change\n", false, 201},
  };
  for (const auto& c : cases) {
    FakeService svc;
    svc.setStream(c.status, c.body);
    Board board = boardFor(svc.url(), "k");
    ChangeSignal signal;
    // Runs one connection on this thread and returns when the body has ended, so the signal can be
    // checked straight away without waiting.
    board.streamOnce({}, HttpClient(std::chrono::milliseconds(0)), signal);
    EXPECT_EQ(signal.tryTake(), c.signals) << c.name;
  }
}

TEST(StreamOnce, SendsTheKeySessionAndAccept) {
  FakeService svc;
  Board board = boardFor(svc.url(), "secret");
  ChangeSignal signal;
  board.streamOnce({}, HttpClient(std::chrono::milliseconds(0)), signal);
  // The handler stored the request before the answer went out, so it is there once streamOnce has
  // returned.
  const httplib::Request req = svc.lastStream();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, "/coordination/stream");
  EXPECT_EQ(req.get_header_value("Authorization"), "Bearer secret");
  EXPECT_EQ(req.get_header_value("X-Session-Id"), "desktop");
  EXPECT_EQ(req.get_header_value("Accept"), "text/event-stream");
}

TEST(StreamOnce, AnAddressThatDoesNotParseIsSilent) {
  Board board = boardFor("not an address", "k");
  ChangeSignal signal;
  // The call has to come back normally, with no exception and no signal, so that a follower can
  // treat it like any other connection that ended.
  board.streamOnce({}, HttpClient(std::chrono::milliseconds(0)), signal);
  EXPECT_FALSE(signal.tryTake());
}

// ---- The refresh loop ----

// Records each handed-on snapshot with the (simulated) time it arrived.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  // at[i] belongs to snapshots[i]: both are appended under one lock, so the lists stay equally
  // long.
  std::vector<Duration> at;
  std::vector<SnapshotPtr> snapshots;

  // The callback refers to this recorder and to the timing object, so both must outlive the loop
  // that calls it.
  OnSnapshot handler(Timing& timing) {
    return [this, &timing](SnapshotPtr s, std::vector<Agent>) {
      std::lock_guard lock(mu);
      at.push_back(timing.now());
      snapshots.push_back(std::move(s));
      cv.notify_all();
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    // n is the total since the start, not the number of new ones, so snapshots that have already
    // arrived count.
    return cv.wait_for(lock, kWait, [&] { return snapshots.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return snapshots.size();
  }
};

TEST(RefreshLoop, ABurstOfAnnouncementsDuringARefreshCausesOneMoreRefresh) {
  using std::chrono::seconds;
  ManualTiming timing;
  ChangeSignal signal;
  Recorder seen;

  // The second refresh is slow: it waits until the test has sent its burst.
  std::mutex gateMu;
  // Two flags share this gate: inSecond tells the test that the slow refresh has begun, and
  // release lets it finish.
  std::condition_variable gateCv;
  bool inSecond = false, release = false;
  // Needs no lock, because refresh runs on the loop's thread alone.
  int refreshes = 0;
  auto refresh = [&] {
    if (++refreshes == 2) {
      std::unique_lock lock(gateMu);
      inSecond = true;
      gateCv.notify_all();
      gateCv.wait(lock, [&] { return release; });
    }
    return std::make_shared<const Snapshot>();
  };
  std::jthread loop([&](std::stop_token stop) {
    refreshLoop(stop, refresh, seen.handler(timing), signal, timing);
  });

  ASSERT_TRUE(seen.waitFor(1));
  // Once the loop is parked, its wait for the 30 s tick has begun. Moving the clock by 10 s then
  // leaves it waiting, and the signal is what wakes it.
  ASSERT_TRUE(timing.waitForParked(1));
  timing.advance(seconds(10));
  signal.trySignal();  // refresh 2, at 10 s
  {
    std::unique_lock lock(gateMu);
    ASSERT_TRUE(gateCv.wait_for(lock, kWait, [&] { return inSecond; }));
    // The signal that began this refresh has already been taken, so the first of the ten fills the
    // slot and the other nine are dropped. One more refresh follows, the third.
    for (int i = 0; i < 10; ++i) signal.trySignal();
    release = true;
    gateCv.notify_all();
  }
  ASSERT_TRUE(seen.waitFor(3));
  // A parked loop has no refresh under way or pending, so the count of three is final and not just
  // the count so far.
  ASSERT_TRUE(timing.waitForParked(1));
  EXPECT_EQ(seen.count(), 3u);

  // The refreshes the signals caused did not move the timer: it still ticks at 30 s.
  timing.advanceToNextDeadline();
  ASSERT_TRUE(seen.waitFor(4));
  ASSERT_TRUE(timing.waitForParked(1));
  EXPECT_EQ(seen.count(), 4u);
  std::lock_guard lock(seen.mu);
  // The start, the signalled refresh and the one for the burst, both at 10 s, and then the tick.
  // Had the signals restarted the timer, the last would be at 40 s.
  EXPECT_THAT(seen.at, ElementsAre(seconds(0), seconds(10), seconds(10), seconds(30)));
}

TEST(RefreshLoop, TicksMissedDuringASlowRefreshCollapseIntoOne) {
  using std::chrono::seconds;
  ManualTiming timing;
  ChangeSignal signal;
  Recorder seen;
  int refreshes = 0;
  auto refresh = [&] {
    // The second refresh, at 30 s, takes 65 s: the ticks at 60 and 90 s are missed.
    if (++refreshes == 2) timing.advance(seconds(65));
    return std::make_shared<const Snapshot>();
  };
  std::jthread loop([&](std::stop_token stop) {
    refreshLoop(stop, refresh, seen.handler(timing), signal, timing);
  });
  for (;;) {
    ASSERT_TRUE(timing.waitForParked(1));
    // Checked after the loop has parked, so the refresh due at 120 s has been handed on before the
    // test reads the times.
    if (timing.now() >= seconds(120)) break;
    timing.advanceToNextDeadline();
  }
  std::lock_guard lock(seen.mu);
  // 0 s; 30 s (handed on at 95 s); one tick for the missed ones at once; then 120 s.
  EXPECT_THAT(seen.at, ElementsAre(seconds(0), seconds(95), seconds(95), seconds(120)));
}

TEST(Poll, WithoutAKeyHandsOnASignedOutBoardEvery30SecondsAndNeverConnects) {
  using std::chrono::seconds;
  FakeService svc;
  Board board = boardFor(svc.url(), "");
  ManualTiming timing;
  Recorder seen;
  std::jthread loop([&](std::stop_token stop) {
    poll(board, seen.handler(timing), stop, {&timing});
  });
  while (timing.now() < seconds(120)) {
    // Both threads must be waiting before time moves. Otherwise one of them could still be at work
    // when the clock jumps and would start its next wait late.
    ASSERT_TRUE(timing.waitForParked(2));  // the loop and the follower
    timing.advanceToNextDeadline();
  }
  ASSERT_TRUE(seen.waitFor(5));
  ASSERT_TRUE(timing.waitForParked(2));
  loop.request_stop();
  // Joined before the counts are read, so that no request or snapshot can still follow.
  loop.join();

  // The service counts requests to both of its endpoints, so zero means that neither the refresh
  // nor the follower reached it.
  EXPECT_EQ(svc.requests(), 0);
  std::lock_guard lock(seen.mu);
  EXPECT_THAT(seen.at, ElementsAre(seconds(0), seconds(30), seconds(60), seconds(90), seconds(120)));
  for (const auto& s : seen.snapshots) {
    EXPECT_TRUE(s->signedOut);
    // Signed out is told apart from an empty board: agents has no value, rather than an empty
    // list.
    EXPECT_FALSE(s->agents.has_value());
  }
}

TEST(Poll, RefusedStreamBacksOffWhileTheBoardStillRefreshesEvery30Seconds) {
  using std::chrono::seconds;
  FakeService svc;
  svc.setStream(401, "");
  ManualTiming timing;
  std::mutex attemptsMu;
  std::vector<Duration> attempts;
  // Runs on the server's thread, so the list has its own mutex. The clock stands still during a
  // request, because the test moves it just when both threads are parked. The recorded time is
  // therefore the exact start of the attempt.
  svc.onStream([&] {
    std::lock_guard lock(attemptsMu);
    attempts.push_back(timing.now());
  });
  Board board = boardFor(svc.url(), "k");
  Recorder seen;
  std::jthread loop([&](std::stop_token stop) {
    poll(board, seen.handler(timing), stop, {&timing});
  });
  while (timing.now() < seconds(182)) {
    ASSERT_TRUE(timing.waitForParked(2));
    timing.advanceToNextDeadline();
  }
  ASSERT_TRUE(timing.waitForParked(2));
  loop.request_stop();
  loop.join();

  {
    std::lock_guard lock(attemptsMu);
    // The gaps are 2, 4, 8, 16, 32, 60 and 60 s, the growing delays of a stream that fails at
    // once. Added up, they give these times.
    EXPECT_THAT(attempts, ElementsAreArray({seconds(0), seconds(2), seconds(6), seconds(14), seconds(30),
                                            seconds(62), seconds(122), seconds(182)}));
  }
  std::lock_guard lock(seen.mu);
  // There is no entry at 2, 6 or 14 s: a refused stream sends no signal, so the timer alone drives
  // the refreshes.
  EXPECT_THAT(seen.at, ElementsAreArray({seconds(0), seconds(30), seconds(60), seconds(90), seconds(120),
                                         seconds(150), seconds(180)}));
  // The refusal of the stream must not appear as an error on the board, whose own requests
  // succeed.
  for (const auto& s : seen.snapshots) EXPECT_EQ(s->error, "");
}

}  // namespace
}  // namespace varko
