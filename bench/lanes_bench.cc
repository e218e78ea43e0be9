// varko-web's two lanes under a slow service, measured from outside as a browser meets
// them. The service's events endpoint answers after SLOW_MS (3 s), and:
//   - quick calls (Agents, LocalActivity and the page itself, one after another on one
//     connection) are timed while 30 different Conflicts reports wait on that endpoint,
//     against the same calls on the idle program measured just before;
//   - 30 identical Conflicts calls at once: how many requests reach the events endpoint
//     and how long until the last is answered (identical reads share a run; one that
//     arrives while a run is under way waits for the next, so at most two runs).
//
//   bench_lanes VARKO_WEB [QUICK_CALLS=300] [SLOW_MS=3000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <unistd.h>

#include "dev_service.h"
#include "timing.h"
#include "support/web_process.h"

namespace {

using varko::bench::Clock;
constexpr int kSlowCalls = 30;

using varko::bench::ms;
using varko::bench::percentile;

std::string callBody(const std::string& name, const std::string& args) {
  return R"({"name":")" + name + R"(","args":)" + args + "}";
}

class Web {
 public:
  Web(int port, std::string token) : port_(port), headers_{{"X-Varko-Token", std::move(token)}} {}

  // One call; false unless it was answered 200.
  bool call(httplib::Client& c, const std::string& name, const std::string& args) const {
    auto res = c.Post("/bridge/call", headers_, callBody(name, args), "application/json");
    return res && res->status == 200;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    c.set_read_timeout(60, 0);
    return c;
  }

  // The quick calls in turn, each timed; empty when one failed.
  std::vector<double> quickCalls(int n) const {
    auto c = client();
    std::vector<double> took;
    for (int i = 0; i < n; ++i) {
      const auto start = Clock::now();
      bool ok = false;
      switch (i % 3) {
        case 0: ok = call(c, "main.Board.Agents", "[]"); break;
        case 1: ok = call(c, "main.Board.LocalActivity", R"(["s1"])"); break;
        default: {
          auto res = c.Get("/");
          ok = res && res->status == 200;
        }
      }
      if (!ok) return {};
      took.push_back(ms(Clock::now() - start));
    }
    return took;
  }

  // Posts `args(i)` Conflicts calls at once, each on its own connection; returns when all
  // are answered, with how many were answered 200.
  template <typename Args>
  std::thread slowCalls(Args args, int* answered) const {
    return std::thread([this, args, answered] {
      std::vector<std::thread> calls;
      std::vector<char> ok(kSlowCalls, 0);
      for (int i = 0; i < kSlowCalls; ++i) {
        calls.emplace_back([&, i] {
          auto c = client();
          ok[static_cast<std::size_t>(i)] = call(c, "main.Board.Conflicts", args(i));
        });
      }
      for (auto& t : calls) t.join();
      *answered = static_cast<int>(std::count(ok.begin(), ok.end(), 1));
    });
  }

 private:
  int port_;
  httplib::Headers headers_;
};

std::size_t eventReads(const varko::dev::DevService& svc) {
  std::size_t n = 0;
  for (const auto& r : svc.requests()) n += r.path == "/coordination/events";
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_lanes VARKO_WEB [QUICK_CALLS] [SLOW_MS]\n");
    return 2;
  }
  const int quick = argc > 2 ? std::max(30, std::atoi(argv[2])) : 300;
  const int slowMs = argc > 3 ? std::max(100, std::atoi(argv[3])) : 3000;

  varko::dev::DevService svc;
  if (svc.start() < 0) {
    std::fprintf(stderr, "bench_lanes: the dev service did not start\n");
    return 1;
  }
  const auto home = std::filesystem::temp_directory_path() / ("bench-lanes-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  int status = 1;
  {
    varko::testing::WebProcess process(argv[1], home,
                                       {"VARKO_API_URL=" + svc.baseUrl(), "VARKO_API_KEY=" + svc.key()});
    int port = 0;
    std::string token;
    if (!process.waitForAddress(&port, &token)) {
      std::fprintf(stderr, "bench_lanes: no address from varko-web: %s\n", process.stderrText().c_str());
      std::filesystem::remove_all(home);
      return 1;
    }
    const Web web(port, token);

    const auto idle = web.quickCalls(quick);

    // Thirty different reports, each waiting on the slow endpoint.
    svc.setFault({.path = "/coordination/events", .delayMs = slowMs});
    int slowAnswered = 0;
    auto slow = web.slowCalls([](int i) { return "[" + std::to_string(i + 1) + "]"; }, &slowAnswered);
    const auto waitStart = Clock::now();
    while (eventReads(svc) == 0 && Clock::now() - waitStart < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto busy = web.quickCalls(quick);
    slow.join();

    // Thirty identical reports at once.
    svc.clearRequests();
    int sharedAnswered = 0;
    const auto sharedStart = Clock::now();
    web.slowCalls([](int) { return std::string("[24]"); }, &sharedAnswered).join();
    const double sharedMs = ms(Clock::now() - sharedStart);
    const std::size_t reads = eventReads(svc);
    svc.clearFaults();
    process.stop();

    if (idle.empty() || busy.empty() || slowAnswered != kSlowCalls || sharedAnswered != kSlowCalls) {
      std::fprintf(stderr, "bench_lanes: calls failed (quick idle %zu, quick busy %zu, slow %d/%d, shared %d/%d)\n",
                   idle.size(), busy.size(), slowAnswered, kSlowCalls, sharedAnswered, kSlowCalls);
    } else {
      const double p99 = percentile(busy, 0.99), idleP99 = percentile(idle, 0.99);
      std::printf("varko-web, service events answered after %d ms, %d quick calls (Agents, LocalActivity, GET /):\n",
                  slowMs, quick);
      std::printf("  idle (reference): median %.2f ms, p99 %.2f ms; with %d slow reports in flight: median %.2f ms, p99 %.2f ms\n",
                  percentile(idle, 0.5), idleP99, kSlowCalls, percentile(busy, 0.5), p99);
      std::printf("lanes quick calls p99 %.2f ms (%.2fx the idle p99)   target <= 50 ms   %s\n", p99, p99 / idleP99,
                  p99 <= 50.0 ? "met" : "MISSED");
      // Two reads of slowMs each, plus a little for the calls' own work.
      const double within = 2.0 * slowMs + 1000.0;
      std::printf("lanes %d identical reports: %zu service reads, the last answered in %.0f ms   target <= 2 reads within %.0f ms   %s\n",
                  kSlowCalls, reads, sharedMs, within, reads <= 2 && sharedMs <= within ? "met" : "MISSED");
      status = 0;
    }
  }
  std::filesystem::remove_all(home);
  return status;
}
