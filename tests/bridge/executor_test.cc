// The executor's rules apart from any operation: lanes that never wait on each other,
// identical queued calls sharing one run, callers that have gone, and refusals.
#include "bridge/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"

namespace varko::bridge {
namespace {

using namespace std::chrono_literals;

using testing::Gate;

// Collects the outcomes handed to `done`.
class Answers {
 public:
  // The callback keeps a bare pointer to this object, so an Answers must outlive the calls
  // submitted with it. Notifying under the lock keeps a waiter from returning, and destroying cv_,
  // while notify_all still uses it.
  Executor::Done done() {
    return [this](Outcome o) {
      std::lock_guard lock(mu_);
      got_.push_back(std::move(o));
      cv_.notify_all();
    };
  }
  // Returns as soon as n outcomes are in, otherwise whatever has arrived after 10 s. The result
  // can therefore be short, so callers index it with at(0), which throws on an empty list and
  // fails the test instead of reading past the end.
  std::vector<Outcome> waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return got_.size() >= n; });
    return got_;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Outcome> got_;
};

TEST(Executor, ALocalCallNeverWaitsBehindAFullServiceLane) {
  Gate service;
  Executor executor({1, 1}, {2, 2});
  Answers slow;
  for (int i = 0; i < 4; ++i) executor.submit(Lane::service, "", service.work("slow"), slow.done());
  ASSERT_TRUE(service.waitStarted(2));
  Answers quick;
  executor.submit(Lane::local, "", [] { return Outcome::success("quick"); }, quick.done());
  EXPECT_EQ(quick.waitFor(1).at(0).result, "quick");
  EXPECT_EQ(slow.count(), 0u);
  service.open();
  EXPECT_EQ(slow.waitFor(4).size(), 4u);
}

TEST(Executor, QueuedCallsWithOneKeyShareARunAndLaterOnesWaitForTheNext) {
  Gate gate;
  Executor executor({1, 4}, {1, 4});
  Answers first, shared;
  executor.submit(Lane::service, "k", gate.work("first run"), first.done());
  ASSERT_TRUE(gate.waitStarted(1));  // running: it takes nobody new
  std::atomic<int> runs{0};
  for (int i = 0; i < 5; ++i) {
    // The work refers to `runs` on this stack, so the test must not end before the shared run has;
    // waiting for all five answers ensures that.
    executor.submit(Lane::service, "k", [&] {
      ++runs;
      return Outcome::success("second run");
    }, shared.done());
  }
  // A different key and no key are never joined to it.
  Answers other;
  executor.submit(Lane::service, "other", [] { return Outcome::success("other"); }, other.done());
  executor.submit(Lane::service, "", [] { return Outcome::success("unkeyed"); }, other.done());
  // One worker is busy, so `other` and the unkeyed call make up the 2. The held-back job for "k"
  // is not in this count.
  EXPECT_EQ(executor.queued(Lane::service), 2u)
      << "five identical calls wait as one job, held back until the running one ends";
  gate.open();
  EXPECT_EQ(first.waitFor(1).at(0).result, "first run");
  for (const Outcome& o : shared.waitFor(5)) EXPECT_EQ(o.result, "second run");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(other.waitFor(2).size(), 2u);
}

TEST(Executor, ACallArrivingWhileItsKeyRunsWaitsForThatRunEvenWithWorkersFree) {
  Gate gate;
  Executor executor({1, 4}, {4, 4});
  Answers first, later;
  executor.submit(Lane::service, "k", gate.work("first run"), first.done());
  ASSERT_TRUE(gate.waitStarted(1));
  std::atomic<int> runs{0};
  for (int i = 0; i < 5; ++i) {
    executor.submit(Lane::service, "k", [&] {
      ++runs;
      return Outcome::success("next run");
    }, later.done());
  }
  // The pause gives the three free workers time to start the job wrongly. A slow machine can't
  // make a correct executor fail here, since the gate stays shut throughout.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs, 0) << "three workers were free, yet the next run waits for the running one";
  gate.open();
  for (const Outcome& o : later.waitFor(5)) EXPECT_EQ(o.result, "next run");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(first.waitFor(1).at(0).result, "first run");
}

TEST(Executor, AHeldBackRunIsRefusedAtShutdown) {
  Gate gate;
  Executor executor({1, 4}, {2, 4});
  Answers first, heldBack;
  executor.submit(Lane::service, "k", gate.work("first"), first.done());
  ASSERT_TRUE(gate.waitStarted(1));
  executor.submit(Lane::service, "k", gate.work("never"), heldBack.done());
  // shutdown waits for the running call, which waits for the gate, so it runs on its own thread
  // while this one checks the refusal and then opens the gate.
  auto stopped = std::async(std::launch::async, [&] { return executor.shutdown(5s); });
  // The refusal has to arrive before the gate opens: it doesn't wait for the running call with the
  // same key.
  EXPECT_EQ(heldBack.waitFor(1).at(0).refusal, Refusal::stopping);
  gate.open();
  EXPECT_TRUE(stopped.get());
}

TEST(Executor, CallersThatHaveGoneAreDroppedAndAJobNobodyWantsDoesNotRun) {
  Gate gate;
  Executor executor({1, 4}, {1, 4});
  Answers blocker;
  executor.submit(Lane::service, "", gate.work("blocker"), blocker.done());
  ASSERT_TRUE(gate.waitStarted(1));

  std::stop_source goneAlone, goneShared;
  std::atomic<int> runs{0};
  auto counted = [&] {
    ++runs;
    return Outcome::success("ran");
  };
  bool goneCalled = false;
  executor.submit(Lane::service, "", counted, [&](Outcome) { goneCalled = true; }, goneAlone.get_token());
  Answers stays;
  // Two callers share this job and only one leaves, so the job must still run but answer only the
  // one that stayed.
  executor.submit(Lane::service, "k", counted, [&](Outcome) { goneCalled = true; }, goneShared.get_token());
  executor.submit(Lane::service, "k", counted, stays.done());
  goneAlone.request_stop();
  goneShared.request_stop();
  gate.open();
  EXPECT_EQ(stays.waitFor(1).at(0).result, "ran");
  // Called after the wait for `stays`, since shutdown would refuse that call if it were still
  // queued. Once it returns true no work is running, so the plain bool goneCalled can be read
  // without a lock.
  ASSERT_TRUE(executor.shutdown(5s));
  EXPECT_EQ(runs, 1) << "the job whose only caller had gone never ran";
  EXPECT_FALSE(goneCalled);
}

TEST(Executor, ShutdownRefusesQueuedAndLaterCallsAsStopping) {
  Gate gate;
  Executor executor({1, 4}, {1, 4});
  Answers running, queued;
  executor.submit(Lane::service, "", gate.work("running"), running.done());
  ASSERT_TRUE(gate.waitStarted(1));
  executor.submit(Lane::service, "k", gate.work("never"), queued.done());
  executor.submit(Lane::service, "k", gate.work("never"), queued.done());

  auto stopped = std::async(std::launch::async, [&] { return executor.shutdown(5s); });
  for (const Outcome& o : queued.waitFor(2)) {
    EXPECT_EQ(o.refusal, Refusal::stopping);
    EXPECT_EQ(o.message, kStoppingText);
  }
  Answers late;
  // The refusals above prove that shutdown has begun. This call goes to the idle local lane, so a
  // full lane can't be the reason it is refused.
  executor.submit(Lane::local, "", [] { return Outcome::success("late"); }, late.done());
  EXPECT_EQ(late.waitFor(1).at(0).refusal, Refusal::stopping);
  gate.open();
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(running.waitFor(1).at(0).ok()) << "a running call still finishes within the grace";
}

TEST(Executor, ShutdownAbandonsCallsRunningPastTheGrace) {
  Gate gate;
  // Held by pointer so the test can destroy the executor while its call is still blocked. The
  // limits name their type because make_unique can't deduce a braced list.
  auto executor = std::make_unique<Executor>(LaneLimits{1, 1}, LaneLimits{1, 1});
  Answers answers;
  executor->submit(Lane::service, "", gate.work("late"), answers.done());
  ASSERT_TRUE(gate.waitStarted(1));
  EXPECT_FALSE(executor->shutdown(50ms));
  executor.reset();  // must not wait for the abandoned call
  gate.open();
  // The answer comes after the executor is gone. This wait also keeps gate and answers, which the
  // thread still uses, alive until it has reported.
  EXPECT_EQ(answers.waitFor(1).size(), 1u) << "the abandoned call's thread still ran safely to its end";
}

}  // namespace
}  // namespace varko::bridge
