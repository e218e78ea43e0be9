// The refresh loop and the stream follower against the local stand-in service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dev_service.h"
#include "support/manual_timing.h"
#include "core/stream.h"

namespace varko {
namespace {

using std::chrono::seconds;
using varko::testing::ManualTiming;

// Far below the 30-second timer: whatever arrives within it came through the stream.
constexpr std::chrono::seconds kWait{10};

std::unique_ptr<Board> boardFor(const dev::DevService& svc) {
  BoardConfig config;
  config.api = svc.baseUrl();
  config.key = svc.key();
  return std::make_unique<Board>(std::move(config));
}

dev::Json waitingClaim(const std::string& session, const std::string& task) {
  return {{"resource", "agents/" + session},
          {"reason", "waiting for you \u00b7 shop \u2014 " + task},
          {"session_id", session},
          {"heartbeat_at", "2026-01-02T03:04:05Z"},
          {"created_at", "2026-01-02T03:00:00Z"}};
}

struct Handed {
  SnapshotPtr snapshot;
  std::vector<Agent> newlyWaiting;
};

class Inbox {
 public:
  // The callback keeps a pointer to this inbox and runs on the loop's thread, so the inbox must
  // outlive the loop.
  OnSnapshot handler() {
    return [this](SnapshotPtr s, std::vector<Agent> fresh) {
      std::lock_guard lock(mu_);
      handed_.push_back({std::move(s), std::move(fresh)});
      cv_.notify_all();
    };
  }
  // The first snapshot handed on at or after position `from` that satisfies `pred`.
  std::optional<Handed> waitFor(std::size_t from, const std::function<bool(const Handed&)>& pred) {
    std::unique_lock lock(mu_);
    std::optional<Handed> found;
    // Each wake scans again from the starting position, so a snapshot that arrived before the call
    // counts too. On a timeout found stays empty and the caller's assertion fails.
    cv_.wait_for(lock, kWait, [&] {
      for (std::size_t i = from; i < handed_.size(); ++i) {
        if (pred(handed_[i])) {
          found = handed_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return handed_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Handed> handed_;
};

TEST(PollAgainstService, AClaimChangeReachesOnSnapshotThroughTheStream) {
  dev::DevService svc;
  ASSERT_GT(svc.start(), 0);
  auto board = boardFor(svc);
  Inbox inbox;
  // Declared last, so it is stopped and joined before the inbox, the board and the service it uses
  // are destroyed, also when an assertion returns early.
  std::jthread loop([&](std::stop_token stop) { poll(*board, inbox.handler(), stop); });

  // The first refresh at once, then one more for the stream's "ready".
  ASSERT_TRUE(svc.waitForStreams(1, kWait));
  ASSERT_TRUE(inbox.waitFor(1, [](const Handed&) { return true; }));
  // Searching starts from here, so the snapshots taken before the claim existed are not
  // considered.
  const std::size_t before = inbox.count();

  svc.addClaim(waitingClaim("s1", "Approve: run the tests"));
  auto got = inbox.waitFor(before, [](const Handed& h) {
    // agents is optional, so it is checked before it is read.
    return h.snapshot->agents && !h.snapshot->agents->empty();
  });
  ASSERT_TRUE(got) << "the change did not reach onSnapshot";
  EXPECT_EQ(got->snapshot->error, "");
  ASSERT_EQ(got->snapshot->agents->size(), 1u);
  EXPECT_EQ(got->snapshot->agents->front().task, "Approve: run the tests");
  // The earlier refreshes had already set an empty baseline, so this agent counts as news.
  ASSERT_EQ(got->newlyWaiting.size(), 1u);
  EXPECT_EQ(got->newlyWaiting.front().session, "s1");
}

TEST(WatchAgainstService, AnnouncementsWakeTheLoopAndCutStreamsAreRetried) {
  dev::DevService svc;
  ASSERT_GT(svc.start(), 0);
  auto board = boardFor(svc);
  // Manual time drives the reconnect pauses, while the waits for a signal below are bounded in
  // real time.
  ManualTiming timing;
  ChangeSignal signal;
  std::jthread follower([&](std::stop_token stop) { board->watch(stop, signal, timing); });

  ASSERT_TRUE(svc.waitForStreams(1, kWait));
  // The signal holds one announcement, so "ready" must be taken before the change is sent.
  // Otherwise the two would merge and the next take could not tell them apart.
  ASSERT_TRUE(signal.takeUntil(std::chrono::steady_clock::now() + kWait, {})) << "no ready";
  svc.emitChange();
  ASSERT_TRUE(signal.takeUntil(std::chrono::steady_clock::now() + kWait, {})) << "no change";

  // Held open for two minutes, then cut: the next attempt comes 2 s later.
  timing.advance(seconds(120));
  svc.cutStreams();
  // Time may move on only once the follower is in its pause. Moved earlier, it would count as
  // connection time.
  ASSERT_TRUE(timing.waitForParked(1));
  timing.advanceToNextDeadline();
  ASSERT_TRUE(signal.takeUntil(std::chrono::steady_clock::now() + kWait, {})) << "no ready after reconnecting";
  // Cut at once this time: the delay doubles.
  svc.cutStreams();
  // No simulated time passed on this second connection, so it does not reset the delay.
  ASSERT_TRUE(timing.waitForParked(1));
  follower.request_stop();
  follower.join();

  std::vector<Duration> sleeps;
  // The 4 s pause is cut short by the stop but is still listed, since a wait is recorded with the
  // length that was chosen.
  for (const auto& w : timing.waits()) sleeps.push_back(w.length);
  EXPECT_THAT(sleeps, ::testing::ElementsAre(seconds(2), seconds(4)));
}

}  // namespace
}  // namespace varko
