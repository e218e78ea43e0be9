// The desktop program's pieces over fakes of the window shell: the notification texts,
// the status-bar counts and menu, the Notifier's degradations and the fan-out's order,
// and the notification choices (pause, muted repositories) as the menu and the page see them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/fanout.h"
#include "app/notify.h"
#include "app/quiet_settings.h"
#include "app/tray.h"
#include "bridge/dispatcher.h"
#include "core/log.h"
#include "core/stream.h"
#include "shell/data.h"
#include "support/pause_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace varko::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Everything the fakes are asked to do, in order.
struct Journal {
  // Taken by add() alone. The tests read and clear entries directly, so a test that drives the
  // fakes from another thread must have that thread finished before it looks.
  std::mutex mu;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(e));
  }
};

// Keeps the last value of each setter in a public field, for checks of the final state, and writes
// most calls to the shared journal, for checks of their order. Storing the opening handler leaves
// no journal entry.
class FakeStatusItem final : public shell::StatusItem {
 public:
  explicit FakeStatusItem(Journal& journal) : journal_(journal) {}
  void setTemplateImage(std::string_view png) override {
    image = std::string(png);
    journal_.add("image");
  }
  void setBadge(int waiting, shell::StatusMark mark) override {
    // The picture is reduced to one string in which the mark wins over the number: three waiting
    // while offline gives "offline", and with any mark other than the two named here it gives "3".
    badge = mark == shell::StatusMark::offline     ? "offline"
            : mark == shell::StatusMark::signedOut ? "signed out"
                                                   : std::to_string(waiting);
    journal_.add("badge " + badge);
  }
  void setLabel(std::string_view text) override {
    label = std::string(text);
    journal_.add("label " + label);
  }
  void setTooltip(std::string_view text) override {
    tooltip = std::string(text);
    journal_.add("tooltip " + tooltip);
  }
  void setMenu(std::vector<shell::MenuEntry> entries) override {
    menu = std::move(entries);
    journal_.add("menu");
  }
  void setMenuOpeningHandler(std::function<void()> onOpening) override { menuOpening = std::move(onOpening); }
  std::function<void()> menuOpening;

  std::string image, badge, label, tooltip;
  std::vector<shell::MenuEntry> menu;

 private:
  // A reference, so the journal must outlive the item. Fixtures declare the journal first for that
  // reason.
  Journal& journal_;
};

// Stands in for the window shell: actions are kept by name so a test can trigger them, and page
// events are kept with their payloads in the order they were sent.
class FakeApplication final : public shell::Application {
 public:
  explicit FakeApplication(Journal& journal) : journal_(journal) {}
  bool handedOver() const override { return false; }
  // The signature demands a reference and there is no window to return, so a test that reaches
  // this call stops at once instead of going on with a bad reference.
  shell::Window& createWindow(const shell::WindowSettings&) override { std::abort(); }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::unique_ptr<shell::StatusItem> createStatusItem() override {
    auto item = std::make_unique<FakeStatusItem>(journal_);
    // Ownership goes to the caller; this pointer merely observes, and is valid as long as the
    // caller keeps the item.
    lastItem = item.get();
    return item;
  }
  void addAction(const std::string& name, std::function<void()> fn) override { actions[name] = std::move(fn); }
  // at() throws for a name that was not registered, so a missing or misspelt registration fails
  // the test instead of passing as a click without effect.
  void activateAction(const std::string& name) override { actions.at(name)(); }
  void setStartedHandler(std::function<void()>) override {}
  shell::ErrorText run() override { return std::nullopt; }
  void quit() override {}
  void emit(std::string_view event, std::string_view payload) override {
    // The journal gets the event name without the payload, so order checks stay short; the payload
    // is kept in emitted for the tests that compare content.
    journal_.add("emit " + std::string(event));
    emitted.emplace_back(event, payload);
  }

  std::map<std::string, std::function<void()>> actions;
  std::vector<std::pair<std::string, std::string>> emitted;
  FakeStatusItem* lastItem = nullptr;

 private:
  Journal& journal_;
};

// A notification service whose results are set beforehand through public fields. Error fields left
// empty mean success, and the counters show how often each step was asked for.
class FakeNotifications final : public shell::NotificationService {
 public:
  explicit FakeNotifications(Journal& journal) : journal_(journal) {}
  shell::ErrorText start() override {
    ++starts;
    return startError;
  }
  shell::ErrorText stop() override {
    ++stops;
    return stopError;
  }
  void requestAuthorization(std::function<void(bool, shell::ErrorText)> done) override {
    ++permissionRequests;
    // Answers before returning, so whatever the caller does with the outcome has happened by the
    // time its own call is over. No waiting is needed in the tests.
    done(granted, permissionError);
  }
  shell::ErrorText post(const shell::Notification& n) override {
    journal_.add("post " + n.id);
    // Recorded before the result is chosen, so a post that fails still appears in posted. The size
    // of posted therefore counts attempts, not deliveries.
    posted.push_back(n);
    // Each post uses up one prepared result from the front, and once none are left posts succeed.
    // With {"server went away", nullopt} the first post fails and the second goes through.
    if (postErrors.empty()) return std::nullopt;
    shell::ErrorText e = postErrors.front();
    postErrors.pop_front();
    return e;
  }
  void setResponseHandler(std::function<void(const std::string&)>) override {}

  shell::ErrorText startError, stopError, permissionError;
  bool granted = true;
  std::deque<shell::ErrorText> postErrors;
  int starts = 0, stops = 0, permissionRequests = 0;
  std::vector<shell::Notification> posted;

 private:
  Journal& journal_;
};

using testing::LogCapture;

// Builds an agent from the four fields these tests depend on; everything else keeps its default.
// The state is free text, so lookalike states can be passed as easily as real ones.
Agent agent(std::string session, std::string state, std::string repo = "", std::string task = "") {
  Agent a;
  a.session = std::move(session);
  a.state = std::move(state);
  a.repo = std::move(repo);
  a.task = std::move(task);
  return a;
}

// ---- waitingNotification ------------------------------------------------------------

TEST(WaitingNotification, TitleSubtitleAndBodyForEachKindAndSystem) {
  // The command from the task without its "Approve: " prefix, then the fixed hint on a second
  // line. The Windows case with a repository puts "shop: " in front of this same text.
  const std::string approveBody = "go test ./...\nApprove on your phone or in its terminal.";
  struct Case {
    Agent agent;
    std::string os, title, subtitle, body;
  } cases[] = {
      // Plain waiting: the repository and the task.
      {agent("s1", "waiting for you", "shop", "fix the cart"), "linux", "s1 is waiting for you", "shop",
       "shop \u2014 fix the cart"},
      {agent("s1", "waiting for you", "shop", ""), "linux", "s1 is waiting for you", "shop", "shop"},
      {agent("s1", "waiting for you", "", "fix the cart"), "darwin", "s1 is waiting for you", "",
       " \u2014 fix the cart"},
      {agent("s1", "waiting for you", "", ""), "windows", "s1 is waiting for you", "", ""},
      // Lookalikes of an approval stay plain.
      {agent("s1", "waiting for you", "shop", "approve: go test"), "windows", "s1 is waiting for you", "shop",
       "shop \u2014 approve: go test"},
      {agent("s1", "waiting for you", "shop", "Approve: "), "linux", "s1 is waiting for you", "shop",
       "shop \u2014 Approve: "},
      // Approval: the repository leads the body on Windows only.
      {agent("s2", "waiting for you", "shop", "Approve: go test ./..."), "darwin", "s2 asks to run", "shop",
       approveBody},
      {agent("s2", "waiting for you", "shop", "Approve: go test ./..."), "linux", "s2 asks to run", "shop",
       approveBody},
      {agent("s2", "waiting for you", "shop", "Approve: go test ./..."), "windows", "s2 asks to run", "shop",
       "shop: " + approveBody},
      {agent("s2", "waiting for you", "", "Approve: go test ./..."), "windows", "s2 asks to run", "", approveBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os + " " + c.agent.repo + " / " + c.agent.task);
    shell::Notification n = waitingNotification(c.agent, c.os);
    // The id is built from the session alone, whatever the system or the kind of wait, so a plain
    // wait and an approval of the same agent share one id.
    EXPECT_EQ(n.id, "waiting-" + c.agent.session);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.subtitle, c.subtitle);
    EXPECT_EQ(n.body, c.body);
  }
}

// ---- status-bar item -------------------------------------------------------------------

TEST(UpdateTray, LabelIsTheWaitingCountTooltipBothCountsAndThePictureTheCountOrWhyItIsNotFresh) {
  auto many = [](int n, const std::string& state) {
    std::vector<Agent> out;
    for (int i = 0; i < n; ++i) out.push_back(agent("s" + std::to_string(i), state));
    return out;
  };
  // Three waiting and one working, so that swapped counts would show: the label must be 3 and the
  // tooltip must say 1 working, 3 waiting.
  std::vector<Agent> threeAndOne = many(3, "waiting for you");
  threeAndOne.push_back(agent("w", "working"));
  // States are matched whole and with their case: "Working" is not "working", and "waiting" is not
  // "waiting for you". None of the three may add to a count.
  std::vector<Agent> lookalikes = {agent("a", "Working"), agent("b", "waiting"), agent("c", "idle")};
  // Two minutes before now on the same day; the tooltip is expected to name just the hour and
  // minute, 11:00, without a date.
  const Time since = Time::parse("2026-12-15T11:00:00+01:00").value();
  const Time now = Time::parse("2026-12-15T11:02:00+01:00").value();
  struct Case {
    std::string name;
    std::optional<std::vector<Agent>> agents;
    ConnectionState connection;
    // The end of the pause as finished text, such as "until 14:05"; empty means not paused. It is
    // appended to the tooltip as given, while the label says no more than "paused".
    std::string pause;
    std::string badge, label, tooltip;
  } cases[] = {
      {"absent list", std::nullopt, {}, "", "0", "", "Varko: 0 working, 0 waiting for you"},
      {"no agents", std::vector<Agent>{}, {}, "", "0", "", "Varko: 0 working, 0 waiting for you"},
      {"three waiting, one working", threeAndOne, {}, "", "3", "3", "Varko: 1 working, 3 waiting for you"},
      {"twelve waiting", many(12, "waiting for you"), {}, "", "12", "12", "Varko: 0 working, 12 waiting for you"},
      {"other states count in neither", lookalikes, {}, "", "0", "", "Varko: 0 working, 0 waiting for you"},
      // Not fresh: the label keeps the last good count, the picture shows why instead.
      {"offline", threeAndOne, {Connection::offline, since}, "", "offline", "3",
       "Varko: 1 working, 3 waiting for you \u00b7 can't reach Varko since 11:00"},
      {"offline and paused: the connection before the pause", threeAndOne, {Connection::offline, since},
       "until 14:05", "offline", "3 \u00b7 paused",
       "Varko: 1 working, 3 waiting for you \u00b7 can't reach Varko since 11:00 \u00b7 notifications paused until 14:05"},
      {"key refused", threeAndOne, {Connection::keyRefused, since}, "", "signed out", "3",
       "Varko: 1 working, 3 waiting for you \u00b7 key refused"},
      {"signed out", std::nullopt, {Connection::signedOut, since}, "", "signed out", "",
       "Varko: 0 working, 0 waiting for you \u00b7 signed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeStatusItem item(journal);
    item.setLabel("7");  // what an earlier board left
    // Drops the entry that presetting the label has just made, so that what follows holds nothing
    // but the calls made by updateTray.
    journal.entries.clear();
    updateTray(item, c.agents, c.pause, c.connection, now);
    // An exact list: three calls in this order and no others. It also shows that an empty label is
    // still sent, which is what removes the old "7" when nobody waits.
    EXPECT_THAT(journal.entries, ElementsAre("badge " + c.badge, "label " + c.label, "tooltip " + c.tooltip));
  }
}

TEST(NewTray, GlyphTooltipMenuAndOpenBoardAction) {
  Journal journal;
  FakeApplication app(journal);
  int shown = 0;
  TrayActions actions;
  actions.showBoard = [&] { ++shown; };
  std::unique_ptr<Tray> item = newTray(app, actions);
  // Checked before lastItem is dereferenced below. It proves that the tray wraps the item which
  // the application created, not one made elsewhere.
  ASSERT_EQ(&item->item(), app.lastItem);
  FakeStatusItem& tray = *app.lastItem;

  EXPECT_EQ(tray.tooltip, "Varko");
  EXPECT_EQ(tray.label, "");
  // A 44x44 PNG: the signature, then the IHDR chunk's width and height.
  ASSERT_GE(tray.image.size(), 24u);
  EXPECT_EQ(tray.image.substr(1, 3), "PNG");
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Reads four bytes, highest first. The cast to unsigned char matters because a plain char may
    // be signed, and a byte above 127 would then spill ones into the upper bits. The bytes 0, 0,
    // 0, 44 give 44.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(tray.image[at + i]);
    return v;
  };
  // Offset 16 is the 8 signature bytes plus the 4-byte length and 4-byte type of the first chunk;
  // the height follows at 20. The size check of 24 covers both reads.
  EXPECT_EQ(be32(16), 44u);
  EXPECT_EQ(be32(20), 44u);
  EXPECT_EQ(tray.image, std::string(shell::data::statusBarTemplatePng()));

  // No agents yet: the pause entry, then the two commands in their order.
  ASSERT_EQ(tray.menu.size(), 5u);
  EXPECT_EQ(tray.menu[0].label, "Pause notifications");
  EXPECT_TRUE(tray.menu[1].separator);
  EXPECT_EQ(tray.menu[2].label, "Open board");
  // The entry carries an action name instead of a callback, so it works only if the same name is
  // registered with the application; the activation at the end of the test covers that half.
  EXPECT_EQ(tray.menu[2].action, kOpenBoardAction);
  EXPECT_EQ(tray.menu[2].accelerator, "");
  EXPECT_TRUE(tray.menu[3].separator);
  EXPECT_EQ(tray.menu[4].label, "Quit Varko");
  EXPECT_EQ(tray.menu[4].action, "quit");
  EXPECT_EQ(tray.menu[4].accelerator, "CmdOrCtrl+Q");

  app.activateAction(std::string(kOpenBoardAction));
  EXPECT_EQ(shown, 1);
}

// ---- the menu's waiting agents -------------------------------------------------------------

// The labels of a menu, with "---" for separators and submenus in brackets.
std::vector<std::string> labels(const std::vector<shell::MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) {
    if (e.separator) {
      out.push_back("---");
      continue;
    }
    std::string l = e.enabled ? e.label : "(" + e.label + ")";
    // checked is optional: without a value the entry is no check item and gets no box, whereas a
    // value of false gives an empty box.
    if (e.checked) l = (*e.checked ? "[x] " : "[ ] ") + l;
    if (!e.submenu.empty()) {
      l += " [";
      // Each submenu entry is followed by a bar, the last one included, which is why the expected
      // texts end in "|]".
      for (const auto& sub : labels(e.submenu)) l += sub + "|";
      l += "]";
    }
    out.push_back(l);
  }
  return out;
}

// Runs the menu entry with this label.
void click(const std::vector<shell::MenuEntry>& menu, const std::string& label) {
  for (const auto& e : menu) {
    // The first entry with this label and a callback runs, and the search ends there. An entry
    // whose label matches but which has no callback is passed over.
    if (e.label == label && e.onClick) return e.onClick();
    if (!e.submenu.empty()) {
      for (const auto& sub : e.submenu) {
        // Looks one level down. The callback is called without a check, so a matching submenu
        // entry without one throws rather than being skipped.
        if (sub.label == label) return sub.onClick();
      }
    }
  }
  // Marks the test as failed but does not stop it, so later expectations still run and may fail as
  // a consequence of the missing entry.
  ADD_FAILURE() << "no menu entry " << label;
}

// A tray over a fake item, with every action recorded in a field. The callbacks capture this, so a
// fixture must stay where it was built and not be copied.
struct MenuFixture {
  explicit MenuFixture(Time now = Time::now()) : now(now) {}
  // The tray's clock reads this field at each call, so a test moves time by assigning to it. It
  // sets no timer: the tray shows a new time at its next update.
  Time now;
  Journal journal;
  std::vector<std::string> opened;
  int boards = 0;
  std::vector<PauseLength> pauses;
  int resumes = 0;
  // Declared after the fields it depends on: building it already uses the journal, and as the last
  // member it is destroyed before the fields its callbacks write to.
  Tray tray{std::make_unique<FakeStatusItem>(journal),
            {.showBoard = [this] { ++boards; },
             .openAgent = [this](const std::string& s) { opened.push_back(s); },
             .pause = [this](PauseLength l) { pauses.push_back(l); },
             .resume = [this] { ++resumes; },
             .startAtLogin = nullptr},
            [this] { return now; }};
  // The cast is valid because the tray was built around a FakeStatusItem just above.
  FakeStatusItem& item() { return static_cast<FakeStatusItem&>(tray.item()); }
};

TEST(TrayMenu, ListsWaitingAgentsNewestWaitFirstAboveTheCommandsAndFollowsEachRefresh) {
  MenuFixture fx;
  // The board lists the latest heartbeat first.
  fx.tray.showAgents(std::vector<Agent>{agent("a", "waiting for you", "shop", "one"),
                                        agent("w", "working", "shop", "busy"),
                                        agent("b", "waiting for you", "shop", "Approve: make")});
  // The working agent is left out, and the approval shows its command alone: "Approve: make"
  // becomes "make". Both waits were first seen in the same refresh, so a and b keep the board's
  // order.
  EXPECT_THAT(labels(fx.item().menu),
              ElementsAre("a \u2014 one", "b \u2014 make", "---",
                          "Pause notifications [For 1 hour|Until tomorrow 08:00|Until resumed|]", "---",
                          "Open board", "---", "Quit Varko"));

  // c starts waiting later, though the board lists it last: it comes first.
  fx.tray.showAgents(std::vector<Agent>{agent("a", "waiting for you", "shop", "one"),
                                        agent("b", "waiting for you", "shop", "Approve: make"),
                                        agent("c", "waiting for you", "docs", "two")});
  EXPECT_THAT(labels(fx.item().menu),
              ::testing::IsSupersetOf({"c \u2014 two", "a \u2014 one", "b \u2014 make"}));
  // The superset check above ignores order, so the position of the newcomer and of the older wait
  // behind it is checked separately.
  EXPECT_EQ(labels(fx.item().menu)[0], "c \u2014 two");
  EXPECT_EQ(labels(fx.item().menu)[1], "a \u2014 one");

  click(fx.item().menu, "a \u2014 one");
  // The click hands over the session, "a", and not the label with its task.
  EXPECT_THAT(fx.opened, ElementsAre("a"));

  // The same list again leaves the menu as it is.
  fx.journal.entries.clear();
  fx.tray.showAgents(std::vector<Agent>{agent("a", "waiting for you", "shop", "one"),
                                        agent("b", "waiting for you", "shop", "Approve: make"),
                                        agent("c", "waiting for you", "docs", "two")});
  // The status calls are repeated on each refresh, but "menu" is absent: an unchanged list does
  // not have the menu built again.
  EXPECT_THAT(fx.journal.entries, ElementsAre("badge 3", "label 3", "tooltip Varko: 0 working, 3 waiting for you"));

  // Nobody waits any more, or the user is signed out: only the commands remain.
  for (auto agents : {std::optional<std::vector<Agent>>(std::vector<Agent>{agent("a", "working")}),
                      std::optional<std::vector<Agent>>()}) {
    fx.tray.showAgents(agents);
    EXPECT_THAT(labels(fx.item().menu), ElementsAre("Pause notifications [For 1 hour|Until tomorrow 08:00|Until resumed|]",
                                                    "---", "Open board", "---", "Quit Varko"));
  }
}

TEST(TrayMenu, AtMostEightAgentsThenHowManyMore) {
  MenuFixture fx;
  std::vector<Agent> agents;
  // Eleven waits, s0 to s10: eight are listed at positions 0 to 7, and the remaining three become
  // the entry at position 8. Without a task the label is just the session.
  for (int i = 0; i < 11; ++i) agents.push_back(agent("s" + std::to_string(i), "waiting for you"));
  fx.tray.showAgents(agents);
  std::vector<std::string> got = labels(fx.item().menu);
  // The reads below go up to index 9, so a shorter menu must stop the test here.
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(got[7], "s7");
  EXPECT_EQ(got[8], "\u2026 and 3 more");
  EXPECT_EQ(got[9], "---");
  // The summary entry stands for several agents, so it opens the board and no agent in particular.
  click(fx.item().menu, "\u2026 and 3 more");
  EXPECT_EQ(fx.boards, 1);
  EXPECT_THAT(fx.opened, IsEmpty());
}

TEST(TrayMenu, StartAtLoginIsACheckItemBelowThePauseThatShowsWhatCameOfEachRequest) {
  Journal journal;
  std::vector<bool> asked;
  TrayActions actions;
  actions.startAtLogin = [&](bool on) { asked.push_back(on); };
  Tray tray(std::make_unique<FakeStatusItem>(journal), actions);
  auto& item = static_cast<FakeStatusItem&>(tray.item());
  EXPECT_THAT(labels(item.menu), ElementsAre("Pause notifications [For 1 hour|Until tomorrow 08:00|Until resumed|]",
                                             "[ ] Start at login", "---", "Open board", "---", "Quit Varko"));
  // From an unticked entry the click asks for true. The box does not change by itself; it follows
  // showStartAtLogin, which reports what came of the request.
  click(item.menu, "Start at login");
  EXPECT_THAT(asked, ElementsAre(true));
  // It failed: the menu is built again with the entry as it was, for hosts that ticked it.
  journal.entries.clear();
  tray.showStartAtLogin(false);
  // The value was false before and is false again, yet the menu must be sent; skipping an
  // unchanged value here would leave a wrong tick on such hosts.
  EXPECT_THAT(journal.entries, ::testing::Contains("menu"));
  EXPECT_EQ(labels(item.menu)[1], "[ ] Start at login");
  tray.showStartAtLogin(true);
  EXPECT_EQ(labels(item.menu)[1], "[x] Start at login");
  click(item.menu, "Start at login");
  // The second click started from a ticked entry, so it asks for the opposite, false.
  EXPECT_THAT(asked, ElementsAre(true, false));
  // Without the action (a host that can't start at login) there is no entry.
  Tray plain(std::make_unique<FakeStatusItem>(journal), {});
  EXPECT_THAT(labels(static_cast<FakeStatusItem&>(plain.item()).menu), ::testing::Not(::testing::Contains("[ ] Start at login")));
}

// ---- pause: the menu, the item and the end of a pause -----------------------------------

using varko::testing::LocalZone;
using varko::testing::at;
using varko::testing::kBerlin;
using varko::testing::pausedUntil;
using varko::testing::pausedUntilResumed;

TEST(TrayPause, ItemAndMenuSayPausedUntilWhenAndTheMenuResumes) {
  // The expected texts are Berlin clock times and depend on where midnight falls, so the zone is
  // fixed before any of them is computed.
  LocalZone zone(kBerlin);
  const Time now = at("2026-12-15T13:05:00+01:00");
  Settings resumed;
  Settings hour = pausedUntil("2026-12-15T14:05:00+01:00");
  // The distance in calendar days chooses the wording. An end on the same day shows just the time,
  // one on the next day says "tomorrow", and one five days ahead shows its full date.
  Settings tomorrow = pausedUntil("2026-12-16T08:00:00+01:00");
  Settings later = pausedUntil("2026-12-20T08:00:00+01:00");
  Settings indefinite = pausedUntilResumed();
  // Ends at exactly now, the boundary case: the end itself no longer belongs to the pause, so the
  // expected texts are the same as with no pause at all.
  Settings ended = pausedUntil("2026-12-15T13:05:00+01:00");
  struct Case {
    Settings settings;
    std::string text, label, tooltip;
  } cases[] = {
      {resumed, "", "1", "Varko: 0 working, 1 waiting for you"},
      {ended, "", "1", "Varko: 0 working, 1 waiting for you"},
      {hour, "until 14:05", "1 \u00b7 paused", "Varko: 0 working, 1 waiting for you \u00b7 notifications paused until 14:05"},
      {tomorrow, "until tomorrow 08:00", "1 \u00b7 paused",
       "Varko: 0 working, 1 waiting for you \u00b7 notifications paused until tomorrow 08:00"},
      {later, "until 2026-12-20 08:00", "1 \u00b7 paused",
       "Varko: 0 working, 1 waiting for you \u00b7 notifications paused until 2026-12-20 08:00"},
      {indefinite, "until resumed", "1 \u00b7 paused",
       "Varko: 0 working, 1 waiting for you \u00b7 notifications paused until resumed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pauseText(c.settings, now), c.text);
    MenuFixture fx(now);
    fx.tray.showAgents(std::vector<Agent>{agent("a", "waiting for you")});
    // Given after the agents, so showQuiet has to rewrite the label and tooltip itself, using the
    // counts from the last showAgents.
    fx.tray.showQuiet(c.settings);
    EXPECT_EQ(fx.item().label, c.label);
    EXPECT_EQ(fx.item().tooltip, c.tooltip);
    // Without a running pause there is no "Resume notifications" entry to look for or click.
    if (c.text.empty()) continue;
    EXPECT_THAT(labels(fx.item().menu), ElementsAre("a", "---", "(Notifications paused " + c.text + ")",
                                                    "Resume notifications", "---", "Open board", "---", "Quit Varko"));
    click(fx.item().menu, "Resume notifications");
    EXPECT_EQ(fx.resumes, 1);
  }

  // Before the first refresh there are no counts, but a pause read at start shows.
  MenuFixture fx(now);
  fx.tray.showQuiet(indefinite);
  // With no counts the label is the bare word, without the dot that separates it from a number.
  EXPECT_EQ(fx.item().label, "paused");
  EXPECT_EQ(fx.item().tooltip, "Varko \u00b7 notifications paused until resumed");
  fx.tray.showQuiet(resumed);
  // The three lengths are offered again once the pause is lifted; they sit in the submenu, where
  // click() finds them by label.
  click(fx.item().menu, "Until tomorrow 08:00");
  click(fx.item().menu, "For 1 hour");
  EXPECT_THAT(fx.pauses, ElementsAre(PauseLength::tomorrow, PauseLength::hour));

  // Each refresh says the end anew: past midnight "tomorrow" is today, and a pause that
  // has ended is gone.
  const std::vector<Agent> one = {agent("a", "waiting for you")};
  fx.now = at("2026-12-15T23:50:00+01:00");
  fx.tray.showQuiet(tomorrow);
  // The end is 08:00 on the 16th and the clock says 23:50 on the 15th, so the text still says
  // tomorrow.
  fx.tray.showAgents(one);
  EXPECT_THAT(fx.item().tooltip, ::testing::EndsWith("paused until tomorrow 08:00"));
  fx.now = at("2026-12-16T00:10:00+01:00");
  // Nothing but the clock has moved, to 00:10, and no new settings were given. The text must
  // therefore be worked out from the stored end at each refresh, not kept as a string.
  fx.tray.showAgents(one);
  EXPECT_THAT(fx.item().tooltip, ::testing::EndsWith("paused until 08:00"));
  fx.now = at("2026-12-16T08:00:00+01:00");
  // At 08:00 sharp the pause is over. The agents are unchanged, but the menu has to be built
  // again, since "Resume notifications" must give way to the pause entry.
  fx.tray.showAgents(one);
  EXPECT_EQ(fx.item().tooltip, "Varko: 0 working, 1 waiting for you");
  EXPECT_EQ(labels(fx.item().menu)[2], "Pause notifications [For 1 hour|Until tomorrow 08:00|Until resumed|]");
}

// ---- the page's view of the choices -----------------------------------------------------

TEST(QuietSettings, ThePageSeesWhenAPauseEndsOnlyForAPauseThatEnds) {
  Time now = at("2026-12-15T13:05:00+01:00");
  // The clock is a lambda reading now by reference, so advancing the variable below moves the
  // store's time without any sleeping.
  auto store = std::make_shared<SettingsStore>("", [&] { return now; });
  LogCapture log;  // no folder: "settings not saved"
  QuietSettings quiet(store);

  auto hour = quiet.pauseFor("hour");
  ASSERT_TRUE(hour.ok());
  EXPECT_TRUE(hour->paused);
  EXPECT_EQ(hour->until, at("2026-12-15T14:05:00+01:00"));
  now = now.plus(std::chrono::hours(1));  // on time
  // The state is judged against the clock when asked: exactly one hour later the pause is gone,
  // with no call to end it, and its end time is no longer reported.
  EXPECT_FALSE(quiet.quietState().paused);
  EXPECT_EQ(quiet.quietState().until, std::nullopt);

  auto forever = quiet.pauseFor("resumed");
  ASSERT_TRUE(forever.ok());
  EXPECT_TRUE(forever->paused);
  // Paused without an end time is how the page recognises a pause that lasts until resumed; the
  // pause flag and the end have to be read together.
  EXPECT_EQ(forever->until, std::nullopt);
  EXPECT_FALSE(quiet.resumeNow().paused);

  // An unknown length and an empty repository name come back as errors, not as a pause or mute
  // with some default.
  EXPECT_FALSE(quiet.pauseFor("fortnight").ok());
  EXPECT_FALSE(quiet.setMuted("", true).ok());
  EXPECT_THAT(quiet.setMuted("shop", true)->muted, ElementsAre("shop"));
}

// ---- notifications while paused or muted -------------------------------------------------

TEST(QuietNotifications, PausedAndMutedAgentsAreNotAnnouncedAndAPauseEndingAnnouncesOnlyLaterWaits) {
  Time now = at("2026-12-15T13:05:00+01:00");
  SettingsStore store("", [&] { return now; });
  LogCapture log;
  Journal journal;
  FakeApplication app(journal);
  Tray tray(std::make_unique<FakeStatusItem>(journal), {});
  auto service = std::make_shared<FakeNotifications>(journal);
  Notifier notifier(service);
  // The store is asked about each agent at the moment of announcing, so later changes of pause or
  // mute count at once. The lambda holds the store by reference; the store is declared earlier and
  // so outlives the notifier.
  notifier.setSilencer([&](const Agent& a) { return store.silences(a); });
  ASSERT_EQ(notifier.ServiceStartup(), std::nullopt);
  // The work meant for the tray runs immediately here instead of being queued, so the label can be
  // checked straight after a refresh.
  OnSnapshot fanOut = onSnapshot(app, tray, notifier, [](std::function<void()> work) { work(); });

  // What the refresh loop hands on: the snapshot and its newly waiting agents.
  std::vector<Agent> previous;
  auto refresh = [&](std::vector<Agent> agents) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->agents = agents;
    // The comparison is with the list of the last refresh, and that list moves on during a pause
    // too. A wait that began while paused is thus already known when the pause ends, and is not
    // announced late.
    fanOut(snapshot, newlyWaiting(previous, agents));
    previous = agents;
  };
  auto posted = [&] {
    std::vector<std::string> ids;
    for (const auto& n : service->posted) ids.push_back(n.id);
    return ids;
  };

  store.mute("infra", true);
  store.pause(PauseLength::hour);
  refresh({agent("a", "waiting for you", "shop", "one")});
  EXPECT_THAT(posted(), IsEmpty());
  // The board, the page's news of the wait and the counts go on while paused.
  ASSERT_EQ(app.emitted.size(), 2u);
  EXPECT_EQ(app.emitted[0].first, "agents");
  EXPECT_EQ(app.emitted[1].first, "waiting");
  // The label has no "paused" because this test gives the pause to the store and not to the tray;
  // the tray learns of one through showQuiet.
  EXPECT_EQ(static_cast<FakeStatusItem&>(tray.item()).label, "1");

  now = now.plus(std::chrono::hours(1));
  refresh({agent("a", "waiting for you", "shop", "one"), agent("b", "waiting for you", "docs", "two"),
           agent("m", "waiting for you", "infra", "three")});
  // Of the three waiting agents, a was already waiting in the previous refresh and m belongs to
  // the muted infra, which leaves b.
  EXPECT_THAT(posted(), ElementsAre("waiting-b"));
  // Nothing was logged for the agents left out.
  for (const auto& line : log.lines()) EXPECT_THAT(line, HasSubstr("settings not saved"));
}

// ---- Notifier --------------------------------------------------------------------------

TEST(Notifier, ServiceThatCannotStartTurnsEverythingOffWithOneWarning) {
  LogCapture log;
  Journal journal;
  auto service = std::make_shared<FakeNotifications>(journal);
  service->startError = "no notification server on the session bus";
  Notifier notifier(service);

  // The failure to start is not passed on: the result is success, and the notifier turns itself
  // off, so missing notifications need not keep the program from running.
  EXPECT_EQ(notifier.ServiceStartup(), std::nullopt);
  EXPECT_TRUE(notifier.off());
  notifier.askPermission();
  notifier.sendWaiting(agent("s1", "waiting for you", "shop", "x"));
  EXPECT_EQ(notifier.ServiceShutdown(), std::nullopt);

  EXPECT_EQ(service->permissionRequests, 0);
  EXPECT_THAT(service->posted, IsEmpty());
  // A service that did not start must not be stopped either, so shutdown returns success without
  // touching it.
  EXPECT_EQ(service->stops, 0);
  EXPECT_THAT(log.lines(),
              ElementsAre("WARN notifications unavailable err=\"no notification server on the session bus\""));
}

// An error counts even when permission was granted, as the last case shows, and a refusal without
// an error still gives one warning, with an empty text.
TEST(Notifier, PermissionOutcomes) {
  struct Case {
    bool granted;
    shell::ErrorText error;
    std::vector<std::string> want;
  } cases[] = {
      {true, std::nullopt, {}},
      {false, std::nullopt, {"WARN notifications not allowed err=\"\""}},
      {false, "request failed", {"WARN notifications not allowed err=\"request failed\""}},
      {true, "request failed", {"WARN notifications not allowed err=\"request failed\""}},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the comparison below sees the lines of this case alone.
    LogCapture log;
    Journal journal;
    auto service = std::make_shared<FakeNotifications>(journal);
    service->granted = c.granted;
    service->permissionError = c.error;
    Notifier notifier(service);
    ASSERT_EQ(notifier.ServiceStartup(), std::nullopt);
    notifier.askPermission();
    EXPECT_EQ(log.lines(), c.want) << c.granted;
    // Declined or not, waiting agents are still notified.
    notifier.sendWaiting(agent("s1", "waiting for you", "shop", "x"));
    EXPECT_EQ(service->posted.size(), 1u);
    // A refusal is weaker than a failed start: it is logged, but the notifier stays on and keeps
    // posting.
    EXPECT_FALSE(notifier.off());
  }
}

TEST(Notifier, FailedPostIsLoggedAndTheNextAgentStillNotified) {
  LogCapture log;
  Journal journal;
  auto service = std::make_shared<FakeNotifications>(journal);
  service->postErrors = {shell::ErrorText("server went away"), std::nullopt};
  Notifier notifier(service);
  ASSERT_EQ(notifier.ServiceStartup(), std::nullopt);

  notifier.sendWaiting(agent("a", "waiting for you", "shop", "Approve: make"));
  notifier.sendWaiting(agent("b", "waiting for you", "shop", ""));

  // Two attempts were made, the failed one included. One lost post neither turns the notifier off
  // nor is tried again.
  ASSERT_EQ(service->posted.size(), 2u);
  EXPECT_EQ(service->posted[0].title, "a asks to run");
  EXPECT_EQ(service->posted[0].body, "make\nApprove on your phone or in its terminal.");
  EXPECT_EQ(service->posted[1].id, "waiting-b");
  EXPECT_THAT(log.lines(), ElementsAre("WARN notify err=\"server went away\""));
}

TEST(Notifier, ShutdownStopsTheServiceAndPassesItsResultOn) {
  Journal journal;
  auto service = std::make_shared<FakeNotifications>(journal);
  service->stopError = "stuck";
  Notifier notifier(service);
  ASSERT_EQ(notifier.ServiceStartup(), std::nullopt);
  // Unlike a failed start, a failed stop is returned to the caller.
  EXPECT_EQ(notifier.ServiceShutdown(), shell::ErrorText("stuck"));
  EXPECT_EQ(service->starts, 1);
  EXPECT_EQ(service->stops, 1);
}

// ---- onSnapshot ------------------------------------------------------------------------

// onSnapshot over fakes of the page, the status-bar item and the notification service;
// the tray's updates wait in `queued` until the test runs them.
struct FanOut {
  Journal journal;
  FakeApplication app{journal};
  Tray trayItem{std::make_unique<FakeStatusItem>(journal), {},
                [] { return Time::parse("2026-12-15T10:05:00+01:00").value(); }};
  // A second name for the item inside trayItem, which owns it, so that tests can read its fields
  // without a cast.
  FakeStatusItem& tray = static_cast<FakeStatusItem&>(trayItem.item());
  std::shared_ptr<FakeNotifications> service = std::make_shared<FakeNotifications>(journal);
  Notifier notifier{service};
  std::vector<std::function<void()>> queued;
  OnSnapshot fanOut = onSnapshot(app, trayItem, notifier, [this](std::function<void()> work) {
    // Marks the moment of queuing in the journal, so the order of the hand-over relative to events
    // and posts can be checked even though the work itself has not run.
    journal.add("queued");
    queued.push_back(std::move(work));
  });
};

TEST(OnSnapshot, EmitsThenQueuesTheTrayThenNotifiesInOrder) {
  FanOut fx;
  // Binds by position to the fields of the fixture, so adding, removing or reordering a member
  // there means changing this line in each test that has it.
  auto& [journal, app, trayItem, tray, service, notifier, queued, fanOut] = fx;
  // Building the tray has already made entries; they are dropped so that the exact list below
  // begins with the fan-out.
  journal.entries.clear();
  ASSERT_EQ(notifier.ServiceStartup(), std::nullopt);

  auto snapshot = std::make_shared<Snapshot>();
  snapshot->agents = std::vector<Agent>{agent("b", "waiting for you", "shop", "pay"),
                                        agent("a", "waiting for you", "shop", "Approve: make"),
                                        agent("w", "working", "shop", "cart")};
  snapshot->files = std::vector<FileLease>{};
  snapshot->at = Time::parse("2026-12-15T10:00:00+01:00").value();
  fanOut(snapshot, {snapshot->agents->at(0), snapshot->agents->at(1)});

  // No badge, label or tooltip entry appears, so the item was not touched directly, just queued.
  // The posts follow the order of the newly waiting list: b, then a.
  EXPECT_THAT(journal.entries,
              ElementsAre("emit agents", "emit waiting", "queued", "post waiting-b", "post waiting-a"));
  ASSERT_EQ(app.emitted.size(), 2u);
  EXPECT_EQ(nlohmann::ordered_json::parse(app.emitted[0].second), toJson(*snapshot));
  // The newly waiting agents, encoded as the board encodes them.
  const auto board = nlohmann::ordered_json::parse(app.emitted[0].second);
  EXPECT_EQ(nlohmann::ordered_json::parse(app.emitted[1].second),
            nlohmann::ordered_json::array({board["agents"][0], board["agents"][1]}));

  // The queued update works on its own reference to the snapshot.
  ASSERT_EQ(queued.size(), 1u);
  // Gives up the test's own reference before the work runs; if the work had kept a plain pointer
  // or reference, it would now read a destroyed snapshot.
  snapshot.reset();
  queued[0]();
  EXPECT_EQ(tray.label, "2");
  EXPECT_EQ(tray.tooltip, "Varko: 1 working, 2 waiting for you");
}

TEST(OnSnapshot, TheConnectionStateReachesThePageAndTheTrayWhenItChanges) {
  FanOut fx;
  auto& [journal, app, trayItem, tray, service, notifier, queued, fanOut] = fx;
  // Hides the at() used by the pause tests. Every snapshot has the same two agents, so whatever
  // changes from step to step comes from the error and the time.
  auto at = [](const char* time, std::string error) {
    auto s = std::make_shared<Snapshot>();
    s->agents = std::vector<Agent>{agent("w", "working"), agent("a", "waiting for you")};
    s->error = std::move(error);
    s->at = Time::parse(time).value();
    return s;
  };
  struct Step {
    SnapshotPtr snapshot;
    std::vector<std::string> events;  // emitted besides `agents`
    std::string badge, tooltip;       // after the queued work ran; empty: nothing queued
  };
  const std::string counts = "Varko: 1 working, 1 waiting for you";
  // The second failure in a row makes the state offline, dated from the first: failures at
  // 10:00:30 and 10:01:00 give since 10:00:30, which the tooltip shows as 10:00. A single good
  // refresh brings it back to fresh.
  const Step steps[] = {
      {at("2026-12-15T10:00:00+01:00", ""), {}, "1", counts},
      // One failure between good refreshes is a blip: nothing changes.
      {at("2026-12-15T10:00:30+01:00", std::string(kUnreachableText)), {}, "", ""},
      {at("2026-12-15T10:01:00+01:00", std::string(kUnreachableText)),
       {R"({"state":"offline","since":"2026-12-15T10:00:30+01:00"})"},
       "offline", counts + " \u00b7 can't reach Varko since 10:00"},
      // Said again while not fresh, for a page that has reloaded meanwhile.
      {at("2026-12-15T10:01:30+01:00", std::string(kUnreachableText)),
       {R"({"state":"offline","since":"2026-12-15T10:00:30+01:00"})"}, "", ""},
      {at("2026-12-15T10:02:00+01:00", ""), {R"({"state":"fresh","since":""})"}, "1", counts},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // Events and queued work are cleared for each step, but the fixture is kept, since the fan-out
    // has to remember earlier failures for the steps to mean anything.
    app.emitted.clear();
    queued.clear();
    fanOut(steps[i].snapshot, {});
    ASSERT_GE(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].first, "agents");
    std::vector<std::string> events;
    for (std::size_t e = 1; e < app.emitted.size(); ++e) {
      EXPECT_EQ(app.emitted[e].first, "connection");
      events.push_back(app.emitted[e].second);
    }
    EXPECT_EQ(events, steps[i].events);
    // An empty badge in the table means that the tray has nothing new to show. In the fourth step
    // the page is told again that it is offline, while the tray already says so and gets no
    // update.
    ASSERT_EQ(queued.size(), steps[i].badge.empty() ? 0u : 1u);
    if (queued.empty()) continue;
    queued[0]();
    EXPECT_EQ(tray.badge, steps[i].badge);
    // The count stays at 1 through the offline step: the last known agents are still counted, and
    // the picture alone carries the loss of connection.
    EXPECT_EQ(tray.label, "1");
    EXPECT_EQ(tray.tooltip, steps[i].tooltip);
  }
  EXPECT_THAT(service->posted, IsEmpty());
}

}  // namespace
}  // namespace varko::app

namespace varko::app {
namespace {

// Makes a snapshot with the given agents and one fixed file lease. The lease carries the same time
// as the snapshot, so two boards with different times differ in the lease as well.
SnapshotPtr board(std::vector<Agent> agents, const char* at, std::string error = "") {
  auto s = std::make_shared<Snapshot>();
  s->agents = std::move(agents);
  s->files = std::vector<FileLease>{{"shop/cart.go", "a", "~/src/shop@laptop", Time::parse(at).value()}};
  s->error = std::move(error);
  s->at = Time::parse(at).value();
  return s;
}

TEST(SnapshotEncoder, EveryEncodingIsTheFreshOneWhetherReusedOrNot) {
  // No agent list and no file list, as opposed to the empty agent list of the last board; the two
  // cases may encode differently and are both covered.
  auto absent = std::make_shared<Snapshot>();
  absent->signedOut = true;
  absent->at = Time::parse("2026-12-15T10:03:00Z").value();
  const std::vector<SnapshotPtr> boards = {
      board({agent("a", "working", "shop", "cart")}, "2026-12-15T10:00:00Z"),
      board({agent("a", "working", "shop", "cart")}, "2026-12-15T10:00:30Z"),  // only the time moved
      board({agent("a", "waiting for you", "shop", "cart")}, "2026-12-15T10:01:00Z"),
      board({agent("a", "waiting for you", "shop", "cart")}, "2026-12-15T10:01:30Z", "unreachable"),
      board({agent("a", "waiting for you", "shop", "cart")}, "2026-12-15T10:02:00Z"),
      absent,
      std::make_shared<Snapshot>(),
      board({}, "2026-12-15T10:04:00Z"),
  };
  // One encoder for the whole sequence, so a piece wrongly kept from the previous board would show
  // up in the next. Neighbouring boards differ in the time alone, the state, the error or the
  // lists.
  SnapshotEncoder encoder;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    // The second round encodes the very same snapshot again, where reuse is most likely, and must
    // give the same text.
    for (int twice = 0; twice < 2; ++twice) {
      // Compares the finished text, not parsed values, so the order of the fields and the
      // formatting have to agree too.
      EXPECT_EQ(encoder.encode(boards[i]), bridge::dumpJson(toJson(*boards[i]))) << "board " << i;
    }
  }
}

TEST(OnSnapshot, AnUnchangedBoardStillReachesThePageButQueuesNoTrayUpdate) {
  FanOut fx;
  auto& [journal, app, trayItem, tray, service, notifier, queued, fanOut] = fx;

  const std::vector<SnapshotPtr> boards = {
      board({agent("a", "working")}, "2026-12-15T10:00:00Z"),
      board({agent("a", "working")}, "2026-12-15T10:00:30Z"),
      board({agent("a", "working")}, "2026-12-15T10:01:00Z", "unreachable"),
      board({agent("a", "waiting for you")}, "2026-12-15T10:01:30Z"),
  };
  for (std::size_t i = 0; i < boards.size(); ++i) {
    fanOut(boards[i], {});
    // The first board queues one update. The second brings a new time and the third a single
    // error, with the same agent state, so the count stays at 1; the fourth, where a starts
    // waiting, makes it 2. No queued work runs in between, so the decision cannot depend on it.
    EXPECT_EQ(queued.size(), i < 3 ? 1u : 2u) << "board " << i;
  }
  queued.back()();
  EXPECT_EQ(tray.label, "1");
  // One event for each board and nothing else: the single error is not announced as a change of
  // connection, and the empty list of newly waiting agents sends no event.
  ASSERT_EQ(app.emitted.size(), boards.size());
  for (std::size_t i = 0; i < boards.size(); ++i) {
    EXPECT_EQ(nlohmann::ordered_json::parse(app.emitted[i].second), toJson(*boards[i])) << "board " << i;
  }
}

}  // namespace
}  // namespace varko::app
