// Bridge calls overlapping with each other and with the refresh loop, for the thread
// sanitizer: 50 calls of mixed operations over HTTP at once while the board keeps
// changing, refreshes run, and an event stream receives every new board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "web_fixture.h"

namespace varko::web {
namespace {

using testing::Json;

// Runs three activities against one board at once: a poll loop publishing snapshots, a thread
// changing claims, and 50 HTTP callers. It then stops them in order and checks that a final change
// still reaches the open event stream.
TEST(WebConcurrency, FiftyMixedCallsDuringRefreshes) {
  testing::BoardOnDevService fx;
  ASSERT_TRUE(fx.start());
  fx.seed();
  WebOptions options;
  options.keepAlive = std::chrono::milliseconds(100);
  // Declared before the server, which uses its dispatcher, so it is destroyed after it.
  testing::Calls pageCalls(*fx.board);
  WebServer server(*fx.board, pageCalls.dispatcher, options);
  ASSERT_TRUE(server.start().ok());

  std::atomic<int> refreshes{0};
  // As a jthread declared after the server and the counter, the loop is stopped and joined before
  // either is destroyed, even when an assertion returns early.
  std::jthread loop([&](std::stop_token stop) {
    poll(*fx.board,
         [&](SnapshotPtr s, std::vector<Agent>) {
           ++refreshes;
           server.publish(s);
         },
         stop);
  });
  testing::EventReader reader(server.port(), "/bridge/events?token=" + server.token());

  // Each change is announced on the service's stream and wakes the refresh loop.
  std::jthread churn([&](std::stop_token stop) {
    // Sessions cycle through c0 to c6. Seven is odd, so a session's reason flips on each return:
    // c0 is waiting at i = 0 and working at i = 7.
    for (int i = 0; !stop.stop_requested(); ++i) {
      fx.service.putClaims(Json::array({{{"resource", "agents/c" + std::to_string(i % 7)},
                                         {"reason", i % 2 ? "working · shop — t" : "waiting for you · shop — t"},
                                         {"session_id", "c" + std::to_string(i % 7)},
                                         {"heartbeat_at", "2026-03-01T10:59:00Z"}}}));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  const auto calls = testing::goodCalls();
  constexpr int kCalls = 50;
  // Sized up front so that each caller writes only its own slot, without a lock.
  std::vector<Json> replies(kCalls);
  // Holds every caller until all 50 have arrived, so the posts start together rather than as
  // threads are created.
  std::latch ready(kCalls);
  {
    // The enclosing block ends by joining these threads, so the replies are complete before they
    // are read below.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCalls; ++i) {
      callers.emplace_back([&, i] {
        const auto& c = calls[static_cast<std::size_t>(i) % calls.size()];
        httplib::Client client("127.0.0.1", server.port());
        client.set_read_timeout(30, 0);
        ready.arrive_and_wait();
        auto res = client.Post("/bridge/call", {{"X-Varko-Token", server.token()}},
                               testing::callBody(c.name, c.args), "application/json");
        // A transport failure is stored as an object without "result", so the check below fails
        // and prints the cause.
        replies[static_cast<std::size_t>(i)] = res ? Json::parse(res->body) : Json{{"transport", httplib::to_string(res.error())}};
      });
    }
  }
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(replies[static_cast<std::size_t>(i)].contains("result"))
        << calls[static_cast<std::size_t>(i) % calls.size()].name << ": " << replies[static_cast<std::size_t>(i)].dump();
  }
  // Expects one intent per full pass through the calls: a list of ten would give 50 / 10 = 5. The
  // integer division ignores a partial pass.
  EXPECT_EQ(fx.service.intents().size(), static_cast<std::size_t>(kCalls / calls.size()));

  // The churn must be joined first, or a later put of its own could follow the "last" claim and
  // hide it.
  churn.request_stop();
  churn.join();
  fx.service.putClaims(Json::parse(R"([{"resource":"agents/last","reason":"idle","session_id":"last"}])"));
  EXPECT_TRUE(reader.waitForEvent([](const Json& s) { return testing::listsSession(s, "last"); }));
  EXPECT_GE(refreshes.load(), 2);
  // The loop ends before the server so that nothing publishes to a stopped server; stopping the
  // server must then end the reader's stream.
  loop.request_stop();
  loop.join();
  server.stop();
  EXPECT_TRUE(reader.waitEnded());
}

}  // namespace
}  // namespace varko::web
