// The desktop program's pieces over fakes of the window shell: the notification texts,
// the status-bar counts and menu, the Notifier's degradations and the fan-out's order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/fanout.h"
#include "app/notify.h"
#include "app/tray.h"
#include "bridge/dispatcher.h"
#include "core/log.h"
#include "shell/data.h"

namespace varko::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Everything the fakes are asked to do, in order.
struct Journal {
  std::mutex mu;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(e));
  }
};

class FakeStatusItem final : public shell::StatusItem {
 public:
  explicit FakeStatusItem(Journal& journal) : journal_(journal) {}
  void setTemplateImage(std::string_view png) override {
    image = std::string(png);
    journal_.add("image");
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

  std::string image, label, tooltip;
  std::vector<shell::MenuEntry> menu;

 private:
  Journal& journal_;
};

class FakeApplication final : public shell::Application {
 public:
  explicit FakeApplication(Journal& journal) : journal_(journal) {}
  bool handedOver() const override { return false; }
  shell::Window& createWindow(const shell::WindowSettings&) override { std::abort(); }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::unique_ptr<shell::StatusItem> createStatusItem() override {
    auto item = std::make_unique<FakeStatusItem>(journal_);
    lastItem = item.get();
    return item;
  }
  void addAction(const std::string& name, std::function<void()> fn) override { actions[name] = std::move(fn); }
  void activateAction(const std::string& name) override { actions.at(name)(); }
  void setStartedHandler(std::function<void()>) override {}
  shell::ErrorText run() override { return std::nullopt; }
  void quit() override {}
  void emit(std::string_view event, std::string_view payload) override {
    journal_.add("emit " + std::string(event));
    emitted.emplace_back(event, payload);
  }

  std::map<std::string, std::function<void()>> actions;
  std::vector<std::pair<std::string, std::string>> emitted;
  FakeStatusItem* lastItem = nullptr;

 private:
  Journal& journal_;
};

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
    done(granted, permissionError);
  }
  shell::ErrorText post(const shell::Notification& n) override {
    journal_.add("post " + n.id);
    posted.push_back(n);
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

// Captures the structured log's lines, without their date and time.
class LogCapture {
 public:
  LogCapture() {
    setLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // "2026/12/15 13:26:50 WARN notify err=..." -> "WARN notify err=..."
      std::string text(line);
      std::size_t cut = text.find(' ', text.find(' ') + 1);
      lines_.push_back(cut == std::string::npos ? text : text.substr(cut + 1));
    });
  }
  ~LogCapture() { setLogSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

Agent agent(std::string session, std::string state, std::string repo = "", std::string task = "") {
  Agent a;
  a.session = std::move(session);
  a.state = std::move(state);
  a.repo = std::move(repo);
  a.task = std::move(task);
  return a;
}

// ---- approvalOf and waitingNotification ------------------------------------------------

TEST(ApprovalOf, OnlyAWaitingAgentsExactPrefixAsksForApproval) {
  struct Case {
    std::string state, task, want;
  } cases[] = {
      {"waiting for you", "Approve: rm -rf build", "rm -rf build"},
      {"waiting for you", "Approve: ", ""},
      {"waiting for you", "Approve:  two spaces", " two spaces"},
      {"waiting for you", "approve: rm -rf build", ""},
      {"waiting for you", "Approve:rm -rf build", ""},
      {"waiting for you", "Please Approve: x", ""},
      {"waiting for you", "", ""},
      {"working", "Approve: rm -rf build", ""},
      {"Waiting for you", "Approve: rm -rf build", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approvalOf(agent("s", c.state, "r", c.task)), c.want) << c.state << " / " << c.task;
  }
}

TEST(WaitingNotification, TitleSubtitleAndBodyForEachKindAndSystem) {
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
    EXPECT_EQ(n.id, "waiting-" + c.agent.session);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.subtitle, c.subtitle);
    EXPECT_EQ(n.body, c.body);
  }
}

// ---- status-bar item -------------------------------------------------------------------

TEST(CountState, CountsOnlyExactStates) {
  std::vector<Agent> agents = {agent("a", "working"), agent("b", "Working"), agent("c", "waiting for you"),
                               agent("d", "waiting"), agent("e", "working "), agent("f", "")};
  EXPECT_EQ(countState(agents, "working"), 1);
  EXPECT_EQ(countState(agents, "waiting for you"), 1);
  EXPECT_EQ(countState(agents, ""), 1);
  EXPECT_EQ(countState({}, "working"), 0);
}

TEST(UpdateTray, LabelIsTheWaitingCountAndTooltipBothCounts) {
  auto many = [](int n, const std::string& state) {
    std::vector<Agent> out;
    for (int i = 0; i < n; ++i) out.push_back(agent("s" + std::to_string(i), state));
    return out;
  };
  std::vector<Agent> threeAndOne = many(3, "waiting for you");
  threeAndOne.push_back(agent("w", "working"));
  std::vector<Agent> lookalikes = {agent("a", "Working"), agent("b", "waiting"), agent("c", "idle")};
  struct Case {
    std::string name;
    std::optional<std::vector<Agent>> agents;
    std::string label, tooltip;
  } cases[] = {
      {"absent list (signed out)", std::nullopt, "", "Varko: 0 working, 0 waiting for you"},
      {"no agents", std::vector<Agent>{}, "", "Varko: 0 working, 0 waiting for you"},
      {"three waiting, one working", threeAndOne, "3", "Varko: 1 working, 3 waiting for you"},
      {"twelve waiting", many(12, "waiting for you"), "12", "Varko: 0 working, 12 waiting for you"},
      {"other states count in neither", lookalikes, "", "Varko: 0 working, 0 waiting for you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeStatusItem item(journal);
    item.setLabel("7");  // what an earlier board left
    journal.entries.clear();
    updateTray(item, c.agents);
    EXPECT_THAT(journal.entries, ElementsAre("label " + c.label, "tooltip " + c.tooltip));
  }
}

TEST(NewTray, GlyphTooltipMenuAndOpenBoardAction) {
  Journal journal;
  FakeApplication app(journal);
  int shown = 0;
  std::unique_ptr<shell::StatusItem> item = newTray(app, [&] { ++shown; });
  ASSERT_EQ(item.get(), app.lastItem);
  FakeStatusItem& tray = *app.lastItem;

  EXPECT_EQ(tray.tooltip, "Varko");
  EXPECT_EQ(tray.label, "");
  // A 44x44 PNG: the signature, then the IHDR chunk's width and height.
  ASSERT_GE(tray.image.size(), 24u);
  EXPECT_EQ(tray.image.substr(1, 3), "PNG");
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(tray.image[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 44u);
  EXPECT_EQ(be32(20), 44u);
  EXPECT_EQ(tray.image, std::string(shell::data::statusBarTemplatePng()));

  ASSERT_EQ(tray.menu.size(), 3u);
  EXPECT_EQ(tray.menu[0].label, "Open board");
  EXPECT_EQ(tray.menu[0].action, kOpenBoardAction);
  EXPECT_EQ(tray.menu[0].accelerator, "");
  EXPECT_TRUE(tray.menu[1].separator);
  EXPECT_EQ(tray.menu[2].label, "Quit Varko");
  EXPECT_EQ(tray.menu[2].action, "quit");
  EXPECT_EQ(tray.menu[2].accelerator, "CmdOrCtrl+Q");

  app.activateAction(std::string(kOpenBoardAction));
  EXPECT_EQ(shown, 1);
}

// ---- Notifier --------------------------------------------------------------------------

TEST(Notifier, ServiceThatCannotStartTurnsEverythingOffWithOneWarning) {
  LogCapture log;
  Journal journal;
  auto service = std::make_shared<FakeNotifications>(journal);
  service->startError = "no notification server on the session bus";
  Notifier notifier(service);

  EXPECT_EQ(notifier.ServiceStartup(), std::nullopt);
  EXPECT_TRUE(notifier.off());
  notifier.askPermission();
  notifier.sendWaiting(agent("s1", "waiting for you", "shop", "x"));
  EXPECT_EQ(notifier.ServiceShutdown(), std::nullopt);

  EXPECT_EQ(service->permissionRequests, 0);
  EXPECT_THAT(service->posted, IsEmpty());
  EXPECT_EQ(service->stops, 0);
  EXPECT_THAT(log.lines(),
              ElementsAre("WARN notifications unavailable err=\"no notification server on the session bus\""));
}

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
  EXPECT_EQ(notifier.ServiceShutdown(), shell::ErrorText("stuck"));
  EXPECT_EQ(service->starts, 1);
  EXPECT_EQ(service->stops, 1);
}

// ---- onSnapshot ------------------------------------------------------------------------

TEST(OnSnapshot, EmitsThenQueuesTheTrayThenNotifiesInOrder) {
  Journal journal;
  FakeApplication app(journal);
  FakeStatusItem tray(journal);
  auto service = std::make_shared<FakeNotifications>(journal);
  Notifier notifier(service);
  ASSERT_EQ(notifier.ServiceStartup(), std::nullopt);
  std::vector<std::function<void()>> queued;
  OnSnapshot fanOut = onSnapshot(app, tray, notifier, [&](std::function<void()> work) {
    journal.add("queued");
    queued.push_back(std::move(work));
  });

  auto snapshot = std::make_shared<Snapshot>();
  snapshot->agents = std::vector<Agent>{agent("b", "waiting for you", "shop", "pay"),
                                        agent("a", "waiting for you", "shop", "Approve: make"),
                                        agent("w", "working", "shop", "cart")};
  snapshot->files = std::vector<FileLease>{};
  snapshot->at = Time::parse("2026-12-15T10:00:00+01:00").value();
  fanOut(snapshot, {snapshot->agents->at(0), snapshot->agents->at(1)});

  EXPECT_THAT(journal.entries, ElementsAre("emit agents", "queued", "post waiting-b", "post waiting-a"));
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(nlohmann::ordered_json::parse(app.emitted[0].second), toJson(*snapshot));

  // The queued update works on its own reference to the snapshot.
  ASSERT_EQ(queued.size(), 1u);
  snapshot.reset();
  queued[0]();
  EXPECT_EQ(tray.label, "2");
  EXPECT_EQ(tray.tooltip, "Varko: 1 working, 2 waiting for you");
}

TEST(OnSnapshot, FailedRefreshStillReachesPageAndTray) {
  Journal journal;
  FakeApplication app(journal);
  FakeStatusItem tray(journal);
  auto service = std::make_shared<FakeNotifications>(journal);
  Notifier notifier(service);
  std::vector<std::function<void()>> queued;
  OnSnapshot fanOut =
      onSnapshot(app, tray, notifier, [&](std::function<void()> work) { queued.push_back(std::move(work)); });

  auto failed = std::make_shared<Snapshot>();
  failed->agents = std::vector<Agent>{agent("w", "working")};
  failed->error = std::string(kUnreachableText);
  fanOut(failed, {});

  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(app.emitted[0].second)["error"], kUnreachableText);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(tray.tooltip, "Varko: 1 working, 0 waiting for you");
  EXPECT_THAT(service->posted, IsEmpty());
}

}  // namespace
}  // namespace varko::app

namespace varko::app {
namespace {

SnapshotPtr board(std::vector<Agent> agents, const char* at, std::string error = "") {
  auto s = std::make_shared<Snapshot>();
  s->agents = std::move(agents);
  s->files = std::vector<FileLease>{{"shop/cart.go", "a", "~/src/shop@laptop", Time::parse(at).value()}};
  s->error = std::move(error);
  s->at = Time::parse(at).value();
  return s;
}

TEST(SnapshotEncoder, EveryEncodingIsTheFreshOneWhetherReusedOrNot) {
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
  SnapshotEncoder encoder;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(encoder.encode(boards[i]), bridge::dumpJson(toJson(*boards[i]))) << "board " << i;
    }
  }
}

TEST(OnSnapshot, AnUnchangedBoardStillReachesThePageButQueuesNoTrayUpdate) {
  Journal journal;
  FakeApplication app(journal);
  FakeStatusItem tray(journal);
  auto service = std::make_shared<FakeNotifications>(journal);
  Notifier notifier(service);
  std::vector<std::function<void()>> queued;
  OnSnapshot fanOut =
      onSnapshot(app, tray, notifier, [&](std::function<void()> work) { queued.push_back(std::move(work)); });

  const std::vector<SnapshotPtr> boards = {
      board({agent("a", "working")}, "2026-12-15T10:00:00Z"),
      board({agent("a", "working")}, "2026-12-15T10:00:30Z"),
      board({agent("a", "working")}, "2026-12-15T10:01:00Z", "unreachable"),
      board({agent("a", "waiting for you")}, "2026-12-15T10:01:30Z"),
  };
  for (std::size_t i = 0; i < boards.size(); ++i) {
    fanOut(boards[i], {});
    EXPECT_EQ(queued.size(), i < 3 ? 1u : 2u) << "board " << i;
  }
  queued.back()();
  EXPECT_EQ(tray.label, "1");
  ASSERT_EQ(app.emitted.size(), boards.size());
  for (std::size_t i = 0; i < boards.size(); ++i) {
    EXPECT_EQ(nlohmann::ordered_json::parse(app.emitted[i].second), toJson(*boards[i])) << "board " << i;
  }
}

}  // namespace
}  // namespace varko::app
