// The hook log kept between reports (HookLog): what a later read picks up as the file
// changes under it, and files that are not files.
#include "core/hook_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "growing_file.h"
#include "hook_log_fixture.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varko::testing::fresh;
using varko::testing::line;
using varko::testing::SpecialFile;
using varko::testing::TempDir;
using varko::testing::write;

std::vector<Event> kept(HookLog& log, const fs::path& p, bool* readable = nullptr) {
  std::vector<Event> out;
  bool ok = false;
  log.read(p, [&](const HookLogEvents* events) {
    ok = events != nullptr;
    if (!events) return;
    for (std::size_t i = 0; i < events->size(); ++i) out.push_back(events->event(i));
  });
  if (readable) *readable = ok;
  return out;
}

std::vector<std::string> sessions(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.session);
  return out;
}

// However the file changes between two reads, the second read gives what a fresh read
// of the file gives then, and the first what a fresh read gave before the change.
TEST(HookLog, EachReadMatchesAFreshReadOfTheFileAsItIsThen) {
  struct Case {
    const char* name;
    std::string before;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> after;  // sessions of the second read
  };
  const std::string a = line("a") + "\n", b = line("b") + "\n";
  const Case cases[] = {
      {"lines appended", a, [&](const fs::path& p) { write(p, b + line("c") + "\n", std::ios::app); },
       {"a", "b", "c"}},
      {"a line cut at the end, then finished", a + line("b").substr(0, 20),
       [&](const fs::path& p) { write(p, line("b").substr(20) + "\n", std::ios::app); }, {"a", "b"}},
      {"a last line without a line feed, then more", a + line("b"),
       [&](const fs::path& p) { write(p, "\n" + line("c"), std::ios::app); }, {"a", "b", "c"}},
      {"nothing changed", a + b, [](const fs::path&) {}, {"a", "b"}},
      {"truncated", a + b, [&](const fs::path& p) { fs::resize_file(p, a.size()); }, {"a"}},
      {"truncated, then written past the old end", a + b,
       [&](const fs::path& p) {
         std::ofstream out(p, std::ios::binary | std::ios::in | std::ios::out);  // same inode
         out.seekp(0);
         out << line("x") << "\n" << line("y") << "\n" << line("z") << "\n";
       },
       {"x", "y", "z"}},
      {"replaced by a new file", a + b,
       [&](const fs::path& p) {
         write(p.string() + ".new", line("n") + "\n" + a + b);
         fs::rename(p.string() + ".new", p);
       },
       {"n", "a", "b"}},
      {"rotated", a + b,
       [&](const fs::path& p) {
         fs::rename(p, p.string() + ".1");
         write(p, line("r") + "\n");
       },
       {"r"}},
      {"removed, then written again", a,
       [&](const fs::path& p) {
         fs::remove(p);
         write(p, b);
       },
       {"b"}},
      {"an over-long line between reads", a,
       [&](const fs::path& p) {
         write(p, std::string(kMaxHookLogLine + 10, 'x') + "\n" + b, std::ios::app);
       },
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path p = dir.path() / "log.jsonl";
    write(p, c.before);
    HookLog log;
    EXPECT_EQ(kept(log, p), fresh(p));
    c.change(p);
    const std::vector<Event> second = kept(log, p);
    EXPECT_EQ(second, fresh(p));
    EXPECT_EQ(sessions(second), c.after);
    EXPECT_EQ(kept(log, p), second) << "a third read of the unchanged file";
  }
}

TEST(HookLog, AnythingButARegularFileCannotBeRead) {
  const SpecialFile cases[] = {
      {"missing", [](const fs::path&) {}},
      varko::testing::kFifo,          // without a writer, a blocking open would wait for ever
      varko::testing::kLinkToDevZero,  // never ends and never fails
      varko::testing::kDirectory,
  };
  for (const SpecialFile& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path p = dir.path() / "log.jsonl";
    HookLog log;
    // Kept events of a readable file are not shown once it is no file.
    write(p, line("a") + "\n");
    ASSERT_EQ(kept(log, p).size(), 1u);
    fs::remove(p);
    c.make(p);
    bool readable = true;
    EXPECT_TRUE(kept(log, p, &readable).empty());
    EXPECT_FALSE(readable);
    // And a link to a regular file is read as that file.
    fs::remove_all(p);
    write(dir.path() / "real.jsonl", line("b") + "\n");
    fs::create_symlink(dir.path() / "real.jsonl", p);
    EXPECT_EQ(sessions(kept(log, p)), std::vector<std::string>{"b"});
  }
}

// A log that grows while it is read: the read stops at the size the file had when it
// began, and the next read picks up the rest, nothing twice.
TEST(HookLog, AFileGrowingDuringTheReadIsNotChased) {
  TempDir dir;
  const fs::path p = dir.path() / "log.jsonl";
  std::string start;
  while (start.size() < (4 << 20)) start += line("w", "warn") + "\n";
  write(p, start);
  std::string chunk;
  while (chunk.size() < (1 << 20)) chunk += line("grown") + "\n";
  HookLog log;
  std::vector<Event> first;
  {
    varko::testing::GrowOnRead grow(p, chunk);
    first = kept(log, p);
  }
  std::vector<Event> atStart;
  {
    std::istringstream s(start);
    atStart = readEvents(s);
  }
  EXPECT_EQ(first, atStart) << "lines appended during the read were read";
  EXPECT_EQ(kept(log, p), fresh(p));
}

// Several reports at once over one HookLog while the hooks append: each sees the file as
// it was at some moment, whole lines only, in order (run under TSan, this is the check on
// the shared state).
TEST(HookLog, ReadsFromSeveralThreadsWhileTheLogGrows) {
  TempDir dir;
  const fs::path p = dir.path() / "log.jsonl";
  write(p, "");
  HookLog log;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    for (int i = 0; i < 3000; ++i) out << line(std::to_string(i)) << "\n" << std::flush;
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::vector<std::string> got = sessions(kept(log, p));
        for (std::size_t i = 0; i < got.size(); ++i) {
          if (got[i] != std::to_string(i)) ++bad;
        }
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(kept(log, p).size(), 3000u);
}

}  // namespace
}  // namespace varko
