// Board's conflicts report over the hook log: when it reads its clock, and a log that is
// no file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/board.h"
#include "core/conflicts.h"
#include "core/hook_log_reader.h"
#include "hook_log_fixture.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varko::testing::line;
using varko::testing::TempDir;
using varko::testing::write;

// The report's `now` is read after the hook log is: what the hooks log while the call is
// under way counts. The clock looks at the log's inotify events to tell.
TEST(BoardConflicts, BoardReadsItsClockForNowAfterTheHookLog) {
  TempDir home;
  const fs::path p = hookLogPath(home.path());
  fs::create_directories(p.parent_path());
  write(p, line("a", "deny", 0) + "\n");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, p.c_str(), IN_ACCESS), 0);
  std::vector<bool> readBefore;  // per clock reading: had the log been read by then
  bool read = false;
  BoardConfig config;
  config.api = "http://127.0.0.1:1";  // nothing listens: the report has the log alone
  config.key = "k";
  config.home = home.path();
  config.timeout = 2s;
  config.clock = [&] {
    char buf[4096];
    while (::read(watch, buf, sizeof buf) > 0) read = true;
    readBefore.push_back(read);
    return *Time::parse("2026-03-01T10:30:00Z");
  };
  Board board(config);
  Conflicts report = board.Conflicts(1);
  ::close(watch);
  EXPECT_EQ(report.total, 1);
  ASSERT_GE(readBefore.size(), 2u);
  EXPECT_FALSE(readBefore.front()) << "the window's start is read first";
  EXPECT_TRUE(readBefore.back()) << "now was read before the hook log";
}

TEST(BoardConflicts, BoardShowsTheServiceAloneWhenTheLogIsNoFile) {
  TempDir home;
  const fs::path p = hookLogPath(home.path());
  fs::create_directories(p.parent_path());
  varko::testing::makeFifo(p);
  BoardConfig config;
  config.api = "http://127.0.0.1:1";
  config.home = home.path();
  config.timeout = 2s;
  Board board(config);
  const Conflicts report = board.Conflicts(24);  // returns: the FIFO is not waited on
  EXPECT_EQ(report.total, 0);
}

}  // namespace
}  // namespace varko
