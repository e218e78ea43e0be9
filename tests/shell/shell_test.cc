// Unit tests of the shell's platform-neutral pieces and of the GTK backend's parts that
// need no display: asset keys, the emit script, bridge replies, accelerators, log lines,
// the main-thread queue and the bus-less single-instance lock.
#include <glib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge/events.h"
#include "core/log.h"
#include "shell/gtk/indicator_item.h"
#include "shell/gtk/instance_lock.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/web_window.h"
#include "shell/shell.h"
#include "shell/status_icons.h"
#include "support/temp_dir.h"

namespace varko::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(AssetKeyForPath, MapsPathsToTableKeys) {
  struct Case {
    std::string_view path;
    std::string key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-3f2a.js", "/assets/index-3f2a.js"},
      {"/assets/geist%20mono.woff2", "/assets/geist mono.woff2"},
      {"/a..b/c.txt", "/a..b/c.txt"},
  };
  for (const auto& c : cases) {
    auto key = assetKeyForPath(c.path);
    ASSERT_TRUE(key.has_value()) << c.path;
    EXPECT_EQ(*key, c.key) << c.path;
  }
}

TEST(AssetKeyForPath, RefusesPathsThatCouldLeaveTheTable) {
  const std::string_view refused[] = {
      "..",
      "assets/app.js",   // not rooted
      "/..",
      "/../etc/passwd",
      "/assets/../index.html",
      "/./index.html",
      "//index.html",
      "/assets/",        // a folder
      "/%2e%2e/etc/passwd",
      "/%2E%2e/etc/passwd",
      "/.%2e/etc/passwd",
      "/assets%2f..%2findex.html",
      "/assets%5c..%5cindex.html",
      "/assets\\..\\index.html",
      "/index.html%00.png",
      std::string_view("/index.html\0.png", 16),
      "/index.html%0a",
      "/bad%2",
      "/bad%zz",
  };
  for (auto path : refused) {
    EXPECT_FALSE(assetKeyForPath(path).has_value()) << path;
  }
}

// What the page receives: delivered now, or left for a bridge not set up yet.
std::string delivered(std::string_view name, std::string_view payload) {
  return "window.__varko ? window.__varko.emit(" + std::string(name) + ", " + std::string(payload) +
         ") : (window.__varkoEarly = window.__varkoEarly || []).push([" + std::string(name) + ", " +
         std::string(payload) + "])";
}

TEST(EmitScript, EncodesTheEventNameAndSplicesOneJsonValue) {
  EXPECT_EQ(emitScript("agents", R"({"agents":[],"at":"0001-01-01T00:00:00Z"})"),
            delivered(R"("agents")", R"({"agents":[],"at":"0001-01-01T00:00:00Z"})"));
  EXPECT_EQ(emitScript("agents", "null"), delivered(R"("agents")", "null"));
}

TEST(EmitScript, NeverLetsTextBecomeScript) {
  // A hostile event name stays inside its string literal.
  auto script = emitScript("x\"); alert(1); (\"\u2028", "{}");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(*script, delivered(R"("x\"); alert(1); (\"\u2028")", "{}"));
  // A payload that is not exactly one JSON value is refused, not pasted.
  for (std::string_view payload : {"", "1); alert(1", "{} , alert(1)", "{\"a\":1}) + (1",
                                   "'single'", "undefined", "{\"a\":1}//"}) {
    EXPECT_FALSE(emitScript("agents", payload).has_value()) << payload;
  }
}

TEST(HeldEvents, KeepTheLatestOfEachEventWhileThePageLoadsOrIsHidden) {
  using Scripts = std::vector<std::string>;
  HeldEvents held;
  // Nothing is loaded or shown before the first page.
  EXPECT_EQ(held.offer("agents", "a1"), std::nullopt);
  EXPECT_EQ(held.offer("focus", "f1"), std::nullopt);
  EXPECT_EQ(held.offer("agents", "a2"), std::nullopt);
  EXPECT_EQ(held.setShown(true), Scripts{});  // shown, but the document is not there yet
  EXPECT_EQ(held.setLoaded(true), (Scripts{"a2", "f1"}));
  EXPECT_EQ(held.offer("agents", "a3"), "a3");

  // Hidden: boards wait, and only the last is handed over on show.
  EXPECT_EQ(held.setShown(false), Scripts{});
  EXPECT_EQ(held.offer("agents", "a4"), std::nullopt);
  EXPECT_EQ(held.offer("agents", "a5"), std::nullopt);
  EXPECT_EQ(held.setShown(true), Scripts{"a5"});
  EXPECT_EQ(held.setShown(true), Scripts{});

  // A reload after the page's process ended.
  EXPECT_EQ(held.setLoaded(false), Scripts{});
  EXPECT_EQ(held.offer("quiet", "q1"), std::nullopt);
  EXPECT_EQ(held.setLoaded(true), Scripts{"q1"});
}

TEST(ReplyEnvelope, CarriesTheResultOrTheErrorsKindAndMessage) {
  BridgeReply::Outcome ok;
  ok.ok = true;
  ok.resultJson = R"([1,"two"])";
  EXPECT_EQ(replyEnvelope(ok), R"({"result":[1,"two"]})");
  BridgeReply::Outcome failed;
  failed.errorKind = "RuntimeError";
  failed.errorMessage = "Varko returned 500: \"x\"\n";
  EXPECT_EQ(replyEnvelope(failed), R"({"error":{"kind":"RuntimeError","message":"Varko returned 500: \"x\"\n"}})");
  // No kind reads as a plain Error; text that is not UTF-8 still makes valid JSON.
  BridgeReply::Outcome bare;
  bare.errorMessage = "lost \xff";
  EXPECT_EQ(replyEnvelope(bare), "{\"error\":{\"kind\":\"Error\",\"message\":\"lost \xEF\xBF\xBD\"}}");
}

TEST(CallsUnderWay, CancelsOneCallByItsIdAndEveryCallOfADocumentThatWent) {
  CallsUnderWay calls;
  auto first = calls.start(1);
  auto second = calls.start(2);
  auto unnamed = calls.start(0);
  calls.cancel(2);
  calls.cancel(7);  // unknown: nothing happens
  calls.cancel(0);  // no id given: only a new document cancels it
  EXPECT_FALSE(first.cancelled.stop_requested());
  EXPECT_TRUE(second.cancelled.stop_requested());
  EXPECT_FALSE(unnamed.cancelled.stop_requested());

  calls.finish(first.key);  // answered: a new document no longer concerns it
  calls.newDocument();
  EXPECT_FALSE(first.cancelled.stop_requested());
  EXPECT_TRUE(unnamed.cancelled.stop_requested());
  EXPECT_EQ(calls.size(), 0u);

  // The new document's ids start again and name only its own calls.
  auto again = calls.start(1);
  calls.cancel(1);
  EXPECT_TRUE(again.cancelled.stop_requested());
  calls.finish(unnamed.key);  // a late reply of the old document
  EXPECT_EQ(calls.size(), 1u);
}

TEST(HeldEvents, HeldWaitingEventsAreMergedBySessionNotReplaced) {
  HeldEvents held;
  auto offer = [&](std::string_view event, std::string_view payload) {
    return held.offer(event, emitScript(event, payload).value(), payload);
  };
  EXPECT_EQ(held.setLoaded(true), std::vector<std::string>{});
  EXPECT_EQ(offer("waiting", R"([{"session":"a","task":"one"},{"session":"b","task":"two"}])"), std::nullopt);
  EXPECT_EQ(offer("agents", R"({"agents":[]})"), std::nullopt);
  // b waits again on a new task, c starts waiting: a stays, b takes its later copy.
  EXPECT_EQ(offer("waiting", R"([{"session":"c","task":"three"},{"session":"b","task":"four"}])"), std::nullopt);
  const std::vector<std::string> released = held.setShown(true);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0], emitScript("waiting", R"([{"session":"a","task":"one"},{"session":"b","task":"four"},)"
                                               R"({"session":"c","task":"three"}])"));
  EXPECT_EQ(released[1], emitScript("agents", R"({"agents":[]})"));
  // Once released, the next one starts afresh; while shown it goes through at once.
  EXPECT_EQ(offer("waiting", R"([{"session":"d"}])"), emitScript("waiting", R"([{"session":"d"}])"));
}

struct Recorded {
  std::vector<BridgeReply::Outcome> outcomes;
  BridgeReply reply() {
    return BridgeReply([this](BridgeReply::Outcome o) { outcomes.push_back(std::move(o)); });
  }
};

TEST(BridgeReply, AnswersExactlyOnce) {
  Recorded r;
  {
    BridgeReply reply = r.reply();
    EXPECT_TRUE(reply.pending());
    reply.resolve("[1]");
    reply.reject("RuntimeError", "late");
    reply.resolve("[2]");
    EXPECT_FALSE(reply.pending());
  }
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_TRUE(r.outcomes[0].ok);
  EXPECT_EQ(r.outcomes[0].resultJson, "[1]");
}

TEST(BridgeReply, ADroppedReplyRejectsSoThePageNeverHangs) {
  Recorded r;
  { BridgeReply reply = r.reply(); }
  {
    // Moving hands the duty on; only the last holder answers.
    BridgeReply first = r.reply();
    BridgeReply second = std::move(first);
  }
  {
    // Overwriting a pending reply answers the overwritten call.
    BridgeReply target = r.reply();
    target = r.reply();
    target.resolve("{}");
  }
  ASSERT_EQ(r.outcomes.size(), 4u);
  for (int i : {0, 1, 2}) {
    EXPECT_FALSE(r.outcomes[i].ok);
    EXPECT_EQ(r.outcomes[i].errorKind, "Error");
    EXPECT_EQ(r.outcomes[i].errorMessage, "no reply");
  }
  EXPECT_TRUE(r.outcomes[3].ok);
}

TEST(ParseAccelerator, ReadsModifiersAndKey) {
  auto quit = parseAccelerator("CmdOrCtrl+Q");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->primary);
  EXPECT_FALSE(quit->control || quit->alt || quit->shift || quit->super);
  EXPECT_EQ(quit->key, "q");

  auto mixed = parseAccelerator("Ctrl+Shift+Alt+F5");
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->control && mixed->shift && mixed->alt);
  EXPECT_EQ(mixed->key, "f5");

  auto plus = parseAccelerator("Control++");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->key, "+");

  for (std::string_view bad : {"", "Ctrl+", "Hyper+Q", "Ctrl++Q", "Q+", "Shift"}) {
    EXPECT_FALSE(parseAccelerator(bad).has_value()) << bad;
  }
}

TEST(BodyWithSubtitle, GivesTheSubtitleALineOnlyWhenTheBodyDoesNotSayIt) {
  struct Case {
    std::string subtitle, body, want;
  } cases[] = {
      {"shop", "shop \u2014 fix the cart", "shop \u2014 fix the cart"},
      {"shop", "shop", "shop"},
      {"shop", "shop: make deploy", "shop: make deploy"},
      {"", " \u2014 fix the cart", " \u2014 fix the cart"},
      {"infra", "make deploy\nApprove on your phone or in its terminal.",
       "infra\nmake deploy\nApprove on your phone or in its terminal."},
      // Only the subtitle as a word of its own counts as said.
      {"shop", "shopping \u2014 list", "shop\nshopping \u2014 list"},
      {"shop", "", "shop\n"},
  };
  for (const auto& c : cases) {
    Notification n{"waiting-x", "x is waiting for you", c.subtitle, c.body};
    EXPECT_EQ(bodyWithSubtitle(n), c.want) << "subtitle \"" << c.subtitle << "\" body \"" << c.body << "\"";
  }
}

TEST(SymbolicIconsFor, WhereTheBarRecoloursElseTheBadge) {
  struct Case {
    const char* desktop;
    bool symbolic;
  } cases[] = {
      {"GNOME", true}, {"ubuntu:GNOME", true}, {"KDE", true},   {"XFCE", false},
      {"sway", false}, {"", false},            {"GNOME-Flashback:GNOME", true}, {"NOTGNOME", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::symbolicIconsFor(c.desktop), c.symbolic) << c.desktop;
}

// The icon at `size` pixels as GdkPixbuf draws it (the SVG loader hosts use too).
GdkPixbuf* renderIcon(const std::string& svg, int size) {
  GInputStream* in = g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(in, size, size, FALSE, nullptr, nullptr);
  g_object_unref(in);
  return pixbuf;
}

std::string pixels(GdkPixbuf* p) {
  const auto* data = gdk_pixbuf_read_pixels(p);
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<std::size_t>(gdk_pixbuf_get_rowstride(p)) * gdk_pixbuf_get_height(p));
}

TEST(StatusIcons, EveryStateHasItsOwnNameAndAPictureThatTellsItApartAtEachSize) {
  const std::vector<StatusIcon> icons = statusIcons();
  std::map<std::string, std::string> byName;
  for (const auto& icon : icons) EXPECT_TRUE(byName.emplace(icon.name, icon.svg).second) << "twice: " << icon.name;

  const std::vector<std::pair<int, StatusMark>> states = {
      {0, StatusMark::none},    {1, StatusMark::none},    {2, StatusMark::none},      {3, StatusMark::none},
      {4, StatusMark::none},    {5, StatusMark::none},    {6, StatusMark::none},      {7, StatusMark::none},
      {8, StatusMark::none},    {9, StatusMark::none},    {10, StatusMark::none},     {0, StatusMark::offline},
      {0, StatusMark::signedOut}};
  for (bool symbolic : {false, true}) {
    // Counts above nine share "9+"; a mark shows no count.
    EXPECT_EQ(statusIconName(symbolic, 12, StatusMark::none), statusIconName(symbolic, 10, StatusMark::none));
    EXPECT_EQ(statusIconName(symbolic, 3, StatusMark::offline), statusIconName(symbolic, 0, StatusMark::offline));
    EXPECT_EQ(statusIconName(symbolic, -1, StatusMark::none), statusIconName(symbolic, 0, StatusMark::none));
    for (int size : {16, 22, 32}) {
      std::set<std::string> seen;
      for (const auto& [count, mark] : states) {
        const std::string name = statusIconName(symbolic, count, mark);
        EXPECT_EQ(name.ends_with("-symbolic"), symbolic) << name;
        ASSERT_TRUE(byName.contains(name)) << "no picture for " << name;
        GdkPixbuf* drawn = renderIcon(byName[name], size);
        ASSERT_NE(drawn, nullptr) << name << " does not draw";
        EXPECT_TRUE(seen.insert(pixels(drawn)).second) << name << " looks like another state at " << size << " px";
        g_object_unref(drawn);
        // Names that lose "-" parts must never reach the app's icon, dev.varko.Varko.
        for (std::string cut = name; cut.rfind('-') != std::string::npos;) {
          cut.resize(cut.rfind('-'));
          EXPECT_NE(cut, "dev.varko.Varko") << name;
        }
      }
    }
  }
  // Bars recolour a symbolic icon's one colour; a second one would stay as it is.
  for (const auto& icon : icons) {
    if (!icon.name.ends_with("-symbolic")) continue;
    std::string rest = icon.svg;
    for (auto at = rest.find("#bebebe"); at != std::string::npos; at = rest.find("#bebebe")) rest.erase(at, 7);
    EXPECT_EQ(rest.find('#'), std::string::npos) << icon.name;
  }
}

TEST(DefaultLogSink, WritesTheProgramsOneLineRecords) {
  std::vector<std::string> lines;
  varko::LogSink previous = varko::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  defaultLogSink(LogLevel::warn, "notifications unavailable", "no server\non \"bus\"");
  defaultLogSink(LogLevel::error, "run", "plain");
  defaultLogSink(LogLevel::info, "hello", "");
  varko::setLogSink(std::move(previous));

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                            R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} WARN .*)"));
  EXPECT_THAT(lines[0], ::testing::EndsWith(R"( WARN notifications unavailable err="no server\non \"bus\"")"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" ERROR run err=plain"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" INFO hello"));
}

// The window speaks two events of the page's contract itself.
static_assert(bridge::events::restore.name == gtk::kRestoreEvent);
static_assert(bridge::page_events::state.name == gtk::kPageStateEvent);

TEST(RestDelaySeconds, TheEnvironmentWinsWhenItIsAWholeNumber) {
  for (const auto& [env, configured, want] : std::vector<std::tuple<const char*, int, int>>{
           {nullptr, 60, 60}, {"5", 60, 5}, {"0", 60, 0}, {"", 60, 60}, {"soon", 60, 60}, {"-3", 60, 60},
           {"2.5", 60, 60}, {nullptr, -1, 0}}) {
    if (env) {
      g_setenv("VARKO_REST_SECONDS", env, TRUE);
    } else {
      g_unsetenv("VARKO_REST_SECONDS");
    }
    EXPECT_EQ(gtk::restDelaySeconds(configured), want) << (env ? env : "unset");
  }
  g_unsetenv("VARKO_REST_SECONDS");
}

TEST(NavigationAllowed, OnlyOurOwnPagesAndBlank) {
  EXPECT_TRUE(gtk::navigationAllowed("varko://app/"));
  EXPECT_TRUE(gtk::navigationAllowed("varko://app/index.html#agents"));
  EXPECT_TRUE(gtk::navigationAllowed("about:blank"));
  for (const char* uri : {"varko://other/", "varko://app.evil/", "https://example.com/",
                          "http://127.0.0.1:8080/", "file:///etc/passwd", "javascript:alert(1)",
                          "about:srcdoc", "data:text/html,hi", ""}) {
    EXPECT_FALSE(gtk::navigationAllowed(uri)) << uri;
  }
  EXPECT_FALSE(gtk::navigationAllowed(nullptr));
}

// Runs the default main context until done() or two seconds pass.
template <class Done>
bool iterateUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(Dispatch, RunsQueuedWorkInOrderOnTheMainThreadAndReleasesWaitersAtTheEnd) {
  gtk::openMainQueue();
  EXPECT_TRUE(onMainThread());
  auto mainId = std::this_thread::get_id();

  std::vector<int> order;
  std::thread::id ranOn;
  std::atomic<bool> waited = false, returned = false;
  std::thread worker([&] {
    EXPECT_FALSE(onMainThread());
    for (int i = 0; i < 3; ++i) dispatch([&order, i] { order.push_back(i); });
    waited = dispatchAndWait([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  ASSERT_TRUE(iterateUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // Once the loop has ended, a waiter is released without its work running.
  std::atomic<bool> ran = false, result = true, done = false;
  std::thread late([&] {
    result = dispatchAndWait([&] { ran = true; });
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gtk::closeMainQueue();
  late.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  // Drop what the closed queue still holds.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  gtk::openMainQueue();
}

class InstanceLockTest : public ::testing::Test {
 protected:
  const testing::TempDir temp_{"varko-lock-test"};
  const std::string dir_ = temp_.str();
};

TEST_F(InstanceLockTest, ASecondLaunchHandsOverToThePrimary) {
  std::string error;
  auto primary = gtk::InstanceLock::acquire("dev.varko.Test", dir_, error);
  ASSERT_TRUE(primary) << error;
  EXPECT_EQ(primary->role(), gtk::InstanceLock::Role::primary);
  int activations = 0;
  ASSERT_EQ(primary->listen([&] { ++activations; }), std::nullopt);

  auto second = gtk::InstanceLock::acquire("dev.varko.Test", dir_, error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->role(), gtk::InstanceLock::Role::secondary);
  EXPECT_EQ(second->handOver(), std::nullopt);
  EXPECT_TRUE(iterateUntil([&] { return activations == 1; }));

  // When the primary ends, the next launch becomes primary again, over the old socket.
  primary.reset();
  second.reset();
  auto next = gtk::InstanceLock::acquire("dev.varko.Test", dir_, error);
  ASSERT_TRUE(next) << error;
  EXPECT_EQ(next->role(), gtk::InstanceLock::Role::primary);
  EXPECT_EQ(next->listen([] {}), std::nullopt);
}

TEST_F(InstanceLockTest, AHandOverWithNobodyListeningReportsIt) {
  std::string error;
  auto primary = gtk::InstanceLock::acquire("dev.varko.Test", dir_, error);
  ASSERT_TRUE(primary);
  // The primary holds the lock but is not listening (yet).
  auto second = gtk::InstanceLock::acquire("dev.varko.Test", dir_, error);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->role(), gtk::InstanceLock::Role::secondary);
  EXPECT_TRUE(second->handOver().has_value());
}

TEST_F(InstanceLockTest, RefusesAFolderOthersCanWrite) {
  std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  // An explicit folder is taken as given; the default one under /tmp is checked.
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  std::string error;
  auto lock = gtk::InstanceLock::acquire("dev.varko.Test" + std::to_string(getpid()), "", error);
  ASSERT_TRUE(lock) << error;  // falls back to /tmp/<id>-<uid>, made private
  struct stat st{};
  std::string fallback = "/tmp/dev.varko.Test" + std::to_string(getpid()) + "-" + std::to_string(getuid());
  ASSERT_EQ(stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  lock.reset();
  std::system(("rm -rf '" + fallback + "'").c_str());
}

}  // namespace
}  // namespace varko::shell
