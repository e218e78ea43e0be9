// A few simulated minutes of the dev service's demo fleet, read back through the Board:
// everything the fleet produces must decode the way the page will ask for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/activity.h"
#include "core/board.h"
#include "core/conflicts.h"
#include "core/hook_log_reader.h"
#include "dev_service.h"
#include "core/memory.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the demo service in-process on a simulated clock and reads its fleet back through a real
// Board. SetUp starts the service, then builds a Board on its URL, key, home directory and clock;
// each test moves time on with advanceDemo and asks the Board what it sees. The two share the
// temporary home, so the Board's local reads find what the service wrote there. The Board has to
// go before the service, because its clock calls into it.
class DemoFleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::DevService::Options o;
    o.demo = true;
    o.home = home_.str();
    // Seed and start time are fixed, so the minimum counts checked below do not meet a different
    // fleet on each run.
    o.seed = 7;
    o.demoStart = std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 9h);
    service_ = std::make_unique<dev::DevService>(o);
    // The port and key are read from the running service below, so a failed start ends the set-up
    // here.
    ASSERT_GT(service_->start(), 0);

    BoardConfig c;
    c.api = service_->baseUrl();
    c.key = service_->key();
    c.home = home_.path();
    c.timeout = 5s;
    dev::DevService* service = service_.get();
    // The Board takes its time from the simulation, so ages and windows agree with the fleet's
    // timestamps whatever the real date is. The lambda holds a plain pointer and does not keep the
    // service alive.
    c.clock = [service] {
      return Time::fromUnix(service->demoNow().time_since_epoch().count(), 0);
    };
    board_ = std::make_unique<Board>(std::move(c));
  }
  void TearDown() override {
    board_.reset();
    service_.reset();
  }

  // Declared first and so destroyed last: the directory outlives both users of it.
  const testing::TempDir home_{"varko-demo"};
  std::unique_ptr<dev::DevService> service_;
  std::unique_ptr<Board> board_;
};

TEST_F(DemoFleetTest, EverythingItProducesDecodesThroughTheBoard) {
  // Time moves before the refresh, so the snapshot holds five minutes of fleet activity and not
  // just the starting state.
  service_->advanceDemo(5min);

  SnapshotPtr snap = board_->refresh();
  ASSERT_EQ(snap->error, "");
  ASSERT_TRUE(snap->agents && snap->files);
  EXPECT_GE(snap->agents->size(), 5u);
  // A set, so agents in the same repo count once; the rules are later asked for once per repo.
  std::set<std::string> repos;
  for (const Agent& a : *snap->agents) {
    repos.insert(a.repo);
    EXPECT_THAT(a.state, Not(IsEmpty())) << a.session;
    EXPECT_FALSE(a.since.isZero()) << a.session;
  }
  EXPECT_GE(repos.size(), 3u);

  auto remote = board_->remoteEvents(Time());
  ASSERT_TRUE(remote.ok()) << remote.error().message;
  EXPECT_THAT(*remote, Not(IsEmpty()));
  // The log is also decoded straight from its file, apart from what the Board makes of it.
  std::ifstream hookLog(hookLogPath(home_.path()));
  EXPECT_THAT(readEvents(hookLog), Not(IsEmpty()));
  EXPECT_GT(board_->Conflicts(0).total, 0);

  // An agent may have no activity of either kind, but a failed read is an error for each of them;
  // one non-empty list of each kind is enough.
  bool anyLocal = false, anyShared = false;
  for (const Agent& a : *snap->agents) {
    auto local = board_->LocalActivity(a.session);
    ASSERT_TRUE(local.ok()) << local.error().message;
    anyLocal = anyLocal || (local->has_value() && !(*local)->empty());
    auto shared = board_->Activity(a.session);
    ASSERT_TRUE(shared.ok()) << shared.error().message;
    anyShared = anyShared || (shared->has_value() && !(*shared)->empty());
  }
  EXPECT_TRUE(anyLocal);
  EXPECT_TRUE(anyShared);
  auto share = board_->ShareActivity();
  ASSERT_TRUE(share.ok()) << share.error().message;

  auto recent = board_->Recent();
  ASSERT_TRUE(recent.ok()) << recent.error().message;
  EXPECT_THAT(*recent, Not(IsEmpty()));
  // Summed over the repos, so one without rules is fine as long as another has some.
  std::size_t rules = 0;
  for (const std::string& repo : repos) {
    auto r = board_->Rules(repo);
    ASSERT_TRUE(r.ok()) << r.error().message;
    rules += r->size();
  }
  EXPECT_GT(rules, 0u);
  // Searching for the start of a memory that exists means there is something to find; content
  // shorter than 12 characters is used whole.
  auto found = board_->Search((*recent)[0].content.substr(0, 12));
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_THAT(*found, Not(IsEmpty()));
}

TEST_F(DemoFleetTest, MessageComesBackAsAReplyInSharedActivity) {
  SnapshotPtr snap = board_->refresh();
  ASSERT_TRUE(snap->agents && !snap->agents->empty());
  const std::string session = snap->agents->front().session;

  // Sent with spaces around it, while the search below uses the bare text, so it matches whether
  // or not they are kept.
  ASSERT_TRUE(board_->Send(session, "  please run the tests first ").ok());
  // The reply comes from the simulated fleet, so its clock has to move between sending and
  // reading.
  service_->advanceDemo(30s);
  auto shared = board_->Activity(session);
  ASSERT_TRUE(shared.ok()) << shared.error().message;
  ASSERT_TRUE(shared->has_value());
  bool replied = false;
  for (const ActivityLine& line : **shared) {
    if (line.text.find("please run the tests first") != std::string::npos) replied = true;
  }
  EXPECT_TRUE(replied);
}

}  // namespace
}  // namespace varko
