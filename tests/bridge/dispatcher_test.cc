// The bridge's dispatcher against a Board on the dev service: every operation reached by
// name, the error kinds, and calls that overlap.
#include "bridge/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/activity.h"
#include "support/board_fixture.h"
#include "core/conflicts.h"
#include "core/memory.h"

namespace varko::bridge {
namespace {

using testing::BoardOnDevService;
using testing::Json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets its own running service with seeded data, and a dispatcher without a Quiet. A
// test that needs one, or a smaller executor, builds a second dispatcher on the same board.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test meets an empty dispatcher.
    ASSERT_TRUE(fx.start());
    fx.seed();
    dispatcher = std::make_unique<Dispatcher>(*fx.board, nullptr, executor);
  }

  // Every board operation's full name.
  static std::vector<std::string> boardNames() {
    std::vector<std::string> out;
    for (const OperationInfo& op : Dispatcher::operations()) {
      if (op.name.starts_with(kBoardPrefix)) out.push_back(op.name);
    }
    return out;
  }

  // The order matters: members are destroyed from the last to the first, so the dispatcher goes
  // before the executor and the board it was built on.
  BoardOnDevService fx;
  Executor executor;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(DispatcherTest, EachOperationIsReachedWithGoodArguments) {
  for (const auto& c : testing::goodCalls()) {
    SCOPED_TRACE(c.name);
    const Outcome o = dispatcher->call(c.name, c.args);
    ASSERT_TRUE(o.ok()) << o.kind << ": " << o.message;
    c.check(o.result, fx);
  }
  // The names are compared both ways. An operation without an entry in goodCalls fails here, and
  // so does an entry whose name is no longer among the operations.
  std::vector<std::string> tested;
  for (const auto& c : testing::goodCalls()) tested.push_back(c.name);
  EXPECT_THAT(boardNames(), ::testing::UnorderedElementsAreArray(tested));
}

// Notification choices as the desktop program keeps them, minus the file.
class FakeQuiet final : public Quiet {
 public:
  QuietState quietState() override {
    calls.push_back("state");
    return state;
  }
  // Takes only "hour". Other lengths are recorded and then refused with the state untouched, which
  // gives the test an error raised by the operation itself and not by the argument rules.
  Result<QuietState> pauseFor(std::string_view length) override {
    calls.push_back("pause " + std::string(length));
    if (length != "hour") return Error::other("no pause length named \"" + std::string(length) + "\"");
    state.paused = true;
    // A fixed time, so the expected JSON can be written out in full, offset included.
    state.until = Time::parse("2026-12-15T15:05:00+01:00");
    return state;
  }
  QuietState resumeNow() override {
    calls.push_back("resume");
    state.paused = false;
    state.until.reset();
    return state;
  }
  Result<QuietState> setMuted(std::string_view repo, bool muted) override {
    calls.push_back("mute " + std::string(repo) + (muted ? " on" : " off"));
    if (muted) state.muted.push_back(std::string(repo));
    return state;
  }
  // Switching off fails here by design, to show how an error from a call with valid arguments is
  // passed on.
  Result<QuietState> setStartAtLogin(bool on) override {
    calls.push_back(on ? "start at login on" : "start at login off");
    if (!on) return Error::other("can't remove /x/autostart/dev.varko.Varko.desktop: Permission denied");
    state.startAtLogin = on;
    return state;
  }
  QuietState state;
  // One line for each call that got through, added before it can fail. An empty list therefore
  // shows that the dispatcher stopped the call earlier.
  std::vector<std::string> calls;
};

// The cases run in order on one FakeQuiet and its state carries over. The pause for an hour still
// shows in the result of Mute, and Resume then clears the pause but keeps "shop" muted. Moving a
// case changes the results expected after it.
TEST_F(DispatcherTest, NotifierOperationsReachTheQuietWithTheBoardsArgumentRules) {
  FakeQuiet quiet;
  Dispatcher withQuiet(*fx.board, &quiet, executor);
  std::vector<std::string> notifierNames;
  for (const OperationInfo& op : Dispatcher::operations()) {
    if (op.name.starts_with(kNotifierPrefix)) notifierNames.push_back(op.name);
  }
  // This matcher checks the order too, so the operations must be listed in this sequence.
  EXPECT_THAT(notifierNames, ::testing::ElementsAre("main.Notifier.Quiet", "main.Notifier.Pause",
                                                    "main.Notifier.Resume", "main.Notifier.Mute",
                                                    "main.Notifier.SetStartAtLogin"));
  // An empty kind means success. The JSON is then compared in full, while an error only has to
  // contain the given text.
  struct Case {
    std::string name, args, kind, result;  // result: the JSON on success, else a part of the message
    std::vector<std::string> calls;
  } cases[] = {
      {"main.Notifier.Quiet", "[]", "", R"({"paused":false,"until":"","muted":[]})", {"state"}},
      {"main.Notifier.Pause", R"(["hour"])", "", R"({"paused":true,"until":"2026-12-15T15:05:00+01:00","muted":[]})",
       {"pause hour"}},
      {"main.Notifier.Pause", R"(["weekend"])", "RuntimeError", "no pause length named \"weekend\"",
       {"pause weekend"}},
      {"main.Notifier.Pause", "[]", "TypeError", "takes 1 argument", {}},
      {"main.Notifier.Pause", "[1]", "TypeError", "must be a string", {}},
      {"main.Notifier.Mute", R"(["shop", true])", "", R"({"paused":true,"until":"2026-12-15T15:05:00+01:00","muted":["shop"]})",
       {"mute shop on"}},
      {"main.Notifier.Mute", R"(["shop", "yes"])", "TypeError", "argument 2 must be a boolean", {}},
      {"main.Notifier.Mute", R"(["shop"])", "TypeError", "takes 2 arguments", {}},
      {"main.Notifier.Resume", "[]", "", R"({"paused":false,"until":"","muted":["shop"]})", {"resume"}},
      {"main.Notifier.SetStartAtLogin", "[true]", "", R"({"paused":false,"until":"","muted":["shop"],"startAtLogin":true})",
       {"start at login on"}},
      {"main.Notifier.SetStartAtLogin", "[false]", "RuntimeError", "Permission denied", {"start at login off"}},
      {"main.Notifier.SetStartAtLogin", R"(["on"])", "TypeError", "must be a boolean", {}},
      {"main.Notifier.quiet", "[]", "ReferenceError", "main.Notifier.quiet", {}},
      {"main.Board.Pause", R"(["hour"])", "ReferenceError", "main.Board.Pause", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    // Only the record of calls is cleared between cases; the state stays.
    quiet.calls.clear();
    const Outcome o = withQuiet.call(c.name, c.args);
    EXPECT_EQ(o.kind, c.kind) << o.message;
    if (o.ok()) {
      EXPECT_EQ(dumpJson(o.result), c.result);
    } else {
      EXPECT_THAT(o.message, HasSubstr(c.result));
    }
    EXPECT_EQ(quiet.calls, c.calls);
  }
  // The whole-message form, without "args", and a host without a Quiet.
  EXPECT_TRUE(withQuiet.callMessage(R"({"name":"main.Notifier.Resume"})").ok());
  // Without a Quiet, the notifier names are answered as if they did not exist.
  EXPECT_EQ(dispatcher->call("main.Notifier.Quiet", "[]").kind, "ReferenceError");
}

// The names differ from real ones in capitals, a trailing space, the group or a missing prefix, so
// matching has to be exact. The message must repeat the name; for the empty name that check passes
// with any message.
TEST_F(DispatcherTest, UnknownNamesAreReferenceErrorsAndReachNothing) {
  for (const char* name : {"main.Board.refresh", "main.Board.call", "main.Board.watch", "main.Board.streamOnce",
                           "main.Board.agentID", "main.Board.remoteEvents", "main.Board.ServiceStartup",
                           "main.Board.ServiceShutdown", "main.Board.agents", "main.Board.Agents ", "main.Board.",
                           "main.Notifier.Agents", "Agents", "main.board.Agents", ""}) {
    const Outcome o = dispatcher->call(name, "[]");
    EXPECT_EQ(o.kind, "ReferenceError") << name;
    EXPECT_THAT(o.message, HasSubstr(name));
  }
  EXPECT_TRUE(fx.service.requests().empty());
}

TEST_F(DispatcherTest, WrongArgumentsAreTypeErrorsAndReachNothing) {
  struct Case {
    const char* name;
    const char* args;
    const char* message;
  };
  // Integers are judged by how they are written as well as by value: 24.0 is refused although it
  // is whole. 9223372036854775808 is one more than the largest signed 64-bit integer, and it too
  // is reported as a number, not an integer.
  const Case cases[] = {
      {"main.Board.Conflicts", R"(["24"])", "main.Board.Conflicts: argument 1 must be an integer, not a string"},
      {"main.Board.Conflicts", "[]", "main.Board.Conflicts takes 1 argument, not 0"},
      {"main.Board.Conflicts", "[24, 1]", "main.Board.Conflicts takes 1 argument, not 2"},
      {"main.Board.Conflicts", "[null]", "main.Board.Conflicts: argument 1 must be an integer, not null"},
      {"main.Board.Conflicts", "[1.5]", "main.Board.Conflicts: argument 1 must be an integer, not a number"},
      {"main.Board.Conflicts", "[24.0]", "main.Board.Conflicts: argument 1 must be an integer, not a number"},
      {"main.Board.Conflicts", "[9223372036854775808]",
       "main.Board.Conflicts: argument 1 must be an integer, not a number"},
      {"main.Board.Conflicts", "[true]", "main.Board.Conflicts: argument 1 must be an integer, not a boolean"},
      {"main.Board.SetShareActivity", R"(["true"])",
       "main.Board.SetShareActivity: argument 1 must be a boolean, not a string"},
      {"main.Board.SetShareActivity", "[1]", "main.Board.SetShareActivity: argument 1 must be a boolean, not a number"},
      {"main.Board.LocalActivity", "[5]", "main.Board.LocalActivity: argument 1 must be a string, not a number"},
      {"main.Board.Activity", "[null]", "main.Board.Activity: argument 1 must be a string, not null"},
      {"main.Board.Rules", R"([["shop"]])", "main.Board.Rules: argument 1 must be a string, not an array"},
      {"main.Board.Search", R"([{}])", "main.Board.Search: argument 1 must be a string, not an object"},
      {"main.Board.Send", R"(["s1"])", "main.Board.Send takes 2 arguments, not 1"},
      {"main.Board.Send", R"(["s1", "hi", "extra"])", "main.Board.Send takes 2 arguments, not 3"},
      {"main.Board.Send", R"(["s1", null])", "main.Board.Send: argument 2 must be a string, not null"},
      {"main.Board.Agents", "[1]", "main.Board.Agents takes 0 arguments, not 1"},
      {"main.Board.Recent", "[null]", "main.Board.Recent takes 0 arguments, not 1"},
      {"main.Board.Agents", "{}", "main.Board.Agents: arguments must be an array, not an object"},
      {"main.Board.Agents", "null", "main.Board.Agents: arguments must be an array, not null"},
  };
  for (const Case& c : cases) {
    const Outcome o = dispatcher->call(c.name, c.args);
    EXPECT_EQ(o.kind, "TypeError") << c.name << " " << c.args;
    EXPECT_EQ(o.message, c.message) << c.name << " " << c.args;
  }
  // For text that does not parse, only the kind is fixed and the wording is left open.
  EXPECT_EQ(dispatcher->call("main.Board.Agents", "[").kind, "TypeError");
  EXPECT_TRUE(fx.service.requests().empty());
  // The service lists intents apart from requests, so both are checked to show that no Send got
  // out.
  EXPECT_TRUE(fx.service.intents().empty());
}

TEST_F(DispatcherTest, OperationErrorsArriveAsRuntimeErrorsWithExactlyTheirText) {
  // Each case compares the dispatcher's message with that of the same operation called directly on
  // the board. Where text is given the wording itself is fixed as well; elsewhere the two only
  // have to agree. Without a fault, the board refuses the arguments itself.
  struct Case {
    const char* name;
    const char* args;
    std::optional<dev::Fault> fault;
    std::function<std::string(Board&)> direct;  // the same operation called directly
    const char* text = nullptr;                 // when given: the text expected
  };
  const Case cases[] = {
      {"main.Board.Send", R"(["s1", "   "])", std::nullopt,
       [](Board& b) { return b.Send("s1", "   ").error().message; }, "pick an agent and write a message"},
      {"main.Board.Send", R"(["s1", "hi"])", dev::Fault{.path = "/coordination/intent", .status = 403},
       [](Board& b) { return b.Send("s1", "hi").error().message; }, "Varko returned 403"},
      {"main.Board.Rules", R"(["shop"])", dev::Fault{.path = "/rules", .status = 500},
       [](Board& b) { return b.Rules("shop").error().message; }},
      {"main.Board.Search", R"(["commits"])", dev::Fault{.path = "/search", .malformed = true},
       [](Board& b) { return b.Search("commits").error().message; }},
      {"main.Board.ShareActivity", "[]", dev::Fault{.path = "/coordination/settings", .body = R"({"share_activity":1})"},
       [](Board& b) { return b.ShareActivity().error().message; }},
      {"main.Board.Recent", "[]", dev::Fault{.path = "/auth/whoami", .body = "{}"},
       [](Board& b) { return b.Recent().error().message; }, "Varko didn't say which agent this key is"},
  };
  for (const Case& c : cases) {
    // Faults stay set until cleared, so one case's fault would otherwise still hold in the next.
    fx.service.clearFaults();
    if (c.fault) fx.service.setFault(*c.fault);
    const Outcome o = dispatcher->call(c.name, c.args);
    EXPECT_EQ(o.kind, "RuntimeError") << c.name;
    // The direct call comes second and meets the same fault, which is why the fault must not be
    // used up by the first call.
    EXPECT_EQ(o.message, c.direct(*fx.board)) << c.name;
    // Two empty messages would be equal too.
    EXPECT_FALSE(o.message.empty());
    if (c.text) {
      EXPECT_EQ(o.message, c.text);
    }
  }
}

TEST_F(DispatcherTest, TheKeyNeverAppearsInResultsOrErrors) {
  // A wrong address and a refused key: the errors name the service, never the key.
  Board unreachable(fx.config("http://127.0.0.1:1", testing::kKey));
  Dispatcher d(unreachable, nullptr, executor);
  // The star covers every path, so the fixture's board gets a 401 whatever it asks for. The other
  // board does not reach the service at all, so the loop covers both ways of failing.
  fx.service.setFault({.path = "*", .status = 401});
  for (const auto& c : testing::goodCalls()) {
    for (Dispatcher* each : {dispatcher.get(), &d}) {
      const Outcome o = each->call(c.name, c.args);
      // Looks at the whole reply as it would be sent, so a key in a result, a kind or a message
      // would be found.
      EXPECT_THAT(dumpJson(o.wire()), Not(HasSubstr(testing::kKey))) << c.name;
    }
  }
  EXPECT_THAT(d.call("main.Board.ShareActivity", "[]").message, ::testing::StartsWith("can't reach Varko: "));
}

TEST_F(DispatcherTest, CallMessagesCarryTheNameAndArguments) {
  EXPECT_EQ(dispatcher->callMessage(R"({"name":"main.Board.Rules","args":["shop"]})").result,
            Json::parse(R"(["keep it tidy"])"));
  // Missing "args" count as an empty list. That suits Agents, which takes none, while Rules on the
  // next line fails because it needs one.
  EXPECT_TRUE(dispatcher->callMessage(R"({"name":"main.Board.Agents"})").ok());
  EXPECT_EQ(dispatcher->callMessage(R"({"name":"main.Board.Rules"})").kind, "TypeError");
  EXPECT_EQ(dispatcher->callMessage(R"({"name":"main.Board.nope","args":[]})").kind, "ReferenceError");
  // The shared decoding rules hold here too: a repeated key's last value counts, and broken
  // text or a number nobody reads does not make the message unreadable.
  EXPECT_EQ(dispatcher->callMessage(R"({"name":"main.Board.nope","args":[1],"name":"main.Board.Rules","args":["shop"]})").result,
            Json::parse(R"(["keep it tidy"])"));
  EXPECT_TRUE(dispatcher->callMessage("{\"name\":\"main.Board.Agents\",\"note\":\"\xff\\ud800\",\"n\":1e400}").ok());
  // This is 2 to the power of 64, one more than an unsigned 64-bit integer can hold. Here the
  // number is an argument, so it does matter.
  EXPECT_EQ(dispatcher->callMessage(R"({"name":"main.Board.Conflicts","args":[18446744073709551616]})").kind, "TypeError");
  // No name, a name that is not a string, messages that are not objects, text that does not parse,
  // and arguments that are not an array. All of them still get an ordinary error outcome.
  for (const char* bad : {R"({"args":[]})", R"({"name":7,"args":[]})", R"(["main.Board.Agents"])", "null", "", "{",
                          R"({"name":"main.Board.Agents","args":{}})"}) {
    EXPECT_EQ(dispatcher->callMessage(bad).kind, "TypeError") << bad;
  }
}

TEST(OutcomeWire, ResultOrErrorObject) {
  EXPECT_EQ(dumpJson(Outcome::success(Json::object()).wire()), R"({"result":{}})");
  // A null result is still written out, so a reply always has either "result" or "error".
  EXPECT_EQ(dumpJson(Outcome::success(nullptr).wire()), R"({"result":null})");
  EXPECT_EQ(dumpJson(Outcome::failure("RuntimeError", "Varko returned 500").wire()),
            R"({"error":{"kind":"RuntimeError","message":"Varko returned 500"}})");
  // Text that is not UTF-8 is replaced rather than refused, so every call gets a reply.
  EXPECT_EQ(dumpJson(Outcome::failure("RuntimeError", "bad \xFF byte").wire()),
            "{\"error\":{\"kind\":\"RuntimeError\",\"message\":\"bad \xEF\xBF\xBD byte\"}}");
}

TEST_F(DispatcherTest, PostedCallsOverlapSoASlowOneBlocksNoOther) {
  // Only the settings path is slow. Rules reads another path, so nothing but the dispatcher could
  // hold it up.
  fx.service.setFault({.path = "/coordination/settings", .delayMs = 3000});
  std::atomic<bool> slowDone{false};
  std::promise<Outcome> slow, quick;
  dispatcher->post("main.Board.ShareActivity", "[]", [&](Outcome o) {
    // Set before the promise is fulfilled. If the quick call had to wait behind this one, the flag
    // would already be true when it is checked.
    slowDone = true;
    slow.set_value(std::move(o));
  });
  ASSERT_TRUE(fx.service.waitForRequests(1, std::chrono::seconds(5)));  // the slow call is under way
  dispatcher->post("main.Board.Rules", R"(["shop"])", [&](Outcome o) { quick.set_value(std::move(o)); });
  const Outcome q = quick.get_future().get();
  EXPECT_FALSE(slowDone) << "the quick call waited for the slow one";
  EXPECT_EQ(q.result, Json::parse(R"(["keep it tidy"])"));
  // Also keeps the test from ending early: the callback refers to local variables and must have
  // run before they go.
  EXPECT_EQ(slow.get_future().get().result, true);
}

// Waits up to 10 s for `n` answers.
bool waitAnswered(const std::atomic<int>& answered, int n) {
  // 1000 rounds of 10 ms. The count is read once more after the loop, so an answer that comes
  // during the last sleep is not missed.
  for (int i = 0; i < 1000 && answered < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return answered >= n;
}

TEST_F(DispatcherTest, WritesBeyondTheServiceLaneAreAnsweredBusyAtOnceAndNeverShared) {
  // However often a page calls a slow source, two run, one waits, and the rest are told
  // at once instead of each getting a thread. Identical writes each run.
  fx.service.setFault({.path = "/coordination/settings", .delayMs = 1000});
  // The second pair is the service lane: two workers and one waiting place. Of six calls three are
  // taken and three refused.
  Executor small({1, 1}, {2, 1});
  Dispatcher d(*fx.board, nullptr, small);
  std::mutex mu;
  std::vector<Outcome> outcomes;
  std::atomic<int> answered{0};
  for (int i = 0; i < 6; ++i) {
    d.post("main.Board.SetShareActivity", "[true]", [&](Outcome o) {
      // Refused calls are answered on the posting thread and the others on workers, so the list
      // needs the lock.
      std::lock_guard lock(mu);
      outcomes.push_back(std::move(o));
      ++answered;
    });
  }
  {
    // The lock is let go before the wait below. Held any longer, it would block the callbacks that
    // the wait counts.
    std::lock_guard lock(mu);
    ASSERT_EQ(outcomes.size(), 3u) << "the refused calls are answered before post returns";
    for (const Outcome& o : outcomes) {
      EXPECT_EQ(o.kind, "Error");
      EXPECT_EQ(o.message, kBusyText);
      EXPECT_EQ(o.refusal, Refusal::busy);
    }
  }
  ASSERT_TRUE(waitAnswered(answered, 6));
  // Three requests for three accepted calls: the identical writes were not merged, and the refused
  // ones never reached the service.
  EXPECT_EQ(fx.service.requests().size(), 3u);
  std::lock_guard lock(mu);
  EXPECT_EQ(std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.ok(); }), 3);
}

TEST_F(DispatcherTest, CallsOnWhatTheProgramKeepsAnswerWhileTheServiceLaneIsFull) {
  fx.service.setFault({.path = "*", .delayMs = 2000});
  FakeQuiet quiet;
  // The service lane has two workers and two waiting places, so eight searches leave four refused.
  // The first pair serves the calls that need no service.
  Executor small({2, 4}, {2, 2});
  Dispatcher d(*fx.board, &quiet, small);
  std::atomic<int> slowAnswered{0};
  for (int i = 0; i < 8; ++i) {  // distinct searches: none shared; four are refused
    d.post("main.Board.Search", "[\"q" + std::to_string(i) + "\"]", [&](Outcome) { ++slowAnswered; });
  }
  // Makes sure both service workers are held by slow requests before the quick calls are tried.
  ASSERT_TRUE(fx.service.waitForRequests(2, std::chrono::seconds(5)));
  for (const char* name : {"main.Board.Agents", "main.Notifier.Quiet"}) {
    std::promise<Outcome> quick;
    d.post(name, "[]", [&](Outcome o) { quick.set_value(std::move(o)); });
    const Outcome o = quick.get_future().get();
    EXPECT_TRUE(o.ok()) << name << ": " << o.message;
  }
  std::promise<Outcome> local;
  d.post("main.Board.LocalActivity", R"(["s1"])", [&](Outcome o) { local.set_value(std::move(o)); });
  EXPECT_TRUE(local.get_future().get().ok());
  // The count is still the four refusals. A quick call that had waited for a service worker would
  // have let at least one slow search finish first.
  EXPECT_EQ(slowAnswered, 4) << "only the refused service calls were answered before the quick ones";
  // The callbacks count in a local variable, so all eight must be in before the test returns.
  ASSERT_TRUE(waitAnswered(slowAnswered, 8));
}

TEST_F(DispatcherTest, IdenticalReadsInFlightShareARequest) {
  // The delay keeps the first request open long enough for the other calls to find it in flight.
  fx.service.setFault({.path = "/coordination/events", .delayMs = 1000});
  std::atomic<int> answered{0};
  std::mutex mu;
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 30; ++i) {
    dispatcher->post("main.Board.Conflicts", "[24]", [&](Outcome o) {
      std::lock_guard lock(mu);
      outcomes.push_back(std::move(o));
      ++answered;
    });
  }
  ASSERT_TRUE(waitAnswered(answered, 30));
  std::size_t eventRequests = 0;
  // The comparison adds 1 for each request to the events path and 0 for others, so other requests
  // the operation makes do not count.
  for (const auto& r : fx.service.requests()) eventRequests += r.path == "/coordination/events";
  // The first call may have started before the others came: they then share the next run,
  // which waits for it.
  EXPECT_GE(eventRequests, 1u);
  EXPECT_LE(eventRequests, 2u);
  std::lock_guard lock(mu);
  // Sharing must not change what a caller gets: all 30 receive the same result, and the check
  // below makes sure it is not a shared error.
  for (const Outcome& o : outcomes) EXPECT_EQ(o.result, outcomes.front().result);
  EXPECT_TRUE(outcomes.front().ok()) << outcomes.front().message;
}

}  // namespace
}  // namespace varko::bridge
