// Change-to-board latency: from the stand-in service's change of state (a claim put
// through its control API) until the refresh loop hands onSnapshot a snapshot that shows
// it, over the real change stream on loopback. The reference is one bare refresh (a
// single "/coordination/active" round trip) measured in the same run, so the figure's
// overhead over a plain request can be read off.
//
//   bench_stream_latency [changes=200]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dev_service.h"
#include "timing.h"
#include "core/stream.h"

namespace {

using varko::bench::Clock;

using varko::bench::ms;
using varko::bench::percentile;

varko::dev::Json claimWithTask(int n) {
  return varko::dev::Json::array(
      {{{"resource", "agents/bench"},
        {"reason", "working \u00b7 shop \u2014 change " + std::to_string(n)},
        {"session_id", "bench"},
        {"heartbeat_at", "2026-01-02T03:04:05Z"},
        {"created_at", "2026-01-02T03:00:00Z"}}});
}

// The task number the snapshot shows for the bench session, or -1.
int taskNumber(const varko::Snapshot& s) {
  if (!s.agents) return -1;
  for (const auto& a : *s.agents) {
    if (a.session == "bench" && a.task.starts_with("change ")) return std::atoi(a.task.c_str() + 7);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  varko::dev::DevService svc;
  if (svc.start() < 0) {
    std::fprintf(stderr, "bench_stream_latency: the dev service did not start\n");
    return 1;
  }
  varko::BoardConfig config;
  config.api = svc.baseUrl();
  config.key = svc.key();
  varko::Board board(config);

  std::mutex mu;
  std::condition_variable cv;
  int seen = -1;  // guarded by mu
  Clock::time_point seenAt;
  auto onSnapshot = [&](varko::SnapshotPtr s, std::vector<varko::Agent>) {
    const int n = taskNumber(*s);
    std::lock_guard lock(mu);
    if (n > seen) {
      seen = n;
      seenAt = Clock::now();
      cv.notify_all();
    }
  };
  auto waitSeen = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen >= n; });
  };

  // Reference: bare refreshes, with the same claims in place.
  svc.putClaims(claimWithTask(0));
  std::vector<double> reference;
  varko::Board probe(config);
  for (int i = 0; i < changes; ++i) {
    const auto t0 = Clock::now();
    (void)probe.refresh();
    reference.push_back(ms(Clock::now() - t0));
  }

  std::jthread loop([&](std::stop_token stop) { varko::poll(board, onSnapshot, stop); });
  if (!svc.waitForStreams(1, std::chrono::seconds(5)) || !waitSeen(0)) {
    std::fprintf(stderr, "bench_stream_latency: the loop did not come up\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let "ready" settle

  std::vector<double> latency;
  for (int i = 1; i <= changes; ++i) {
    const auto t0 = Clock::now();
    svc.putClaims(claimWithTask(i));
    if (!waitSeen(i)) {
      std::fprintf(stderr, "bench_stream_latency: change %d never reached onSnapshot\n", i);
      return 1;
    }
    {
      std::lock_guard lock(mu);
      latency.push_back(ms(seenAt - t0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  loop.request_stop();

  const double median = percentile(latency, 0.5), p95 = percentile(latency, 0.95);
  std::printf("stream change -> onSnapshot, %d changes on loopback: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
              changes, median, p95, percentile(latency, 1.0));
  std::printf("  reference, one bare refresh: median %.2f ms, p95 %.2f ms\n", percentile(reference, 0.5),
              percentile(reference, 0.95));
  std::printf("  target: median <= 5 ms, p95 <= 20 ms: %s\n", median <= 5.0 && p95 <= 20.0 ? "met" : "MISSED");
  return 0;
}
