// Where a running varko-web says it can be reached: written private, read only when it
// names a plain loopback address of a process that still runs, removed only by its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/web_address.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

class WebAddressTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir.str() + "/varko");
    std::ofstream(webAddressPath()) << text;
  }
  // A process id that no longer runs.
  static long endedPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
  }

  const testing::TempDir dir{"varko-web-address"};
};

TEST_F(WebAddressTest, WrittenPrivateReadBackAndRemovedOnlyByItsOwnProcess) {
  const std::string url = "http://127.0.0.1:8765/#token=0123abcd";
  ASSERT_TRUE(writeWebAddress(url).ok());
  struct stat st {};
  ASSERT_EQ(stat(webAddressPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.str() + "/varko").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto read = readWebAddress();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, url);
  EXPECT_EQ(read->pid, static_cast<long>(getpid()));
  removeWebAddress();
  EXPECT_FALSE(std::filesystem::exists(webAddressPath()));

  // Another varko-web's file stays.
  write(R"({"url": "http://127.0.0.1:1/#token=ab", "pid": 1})");
  removeWebAddress();
  EXPECT_TRUE(std::filesystem::exists(webAddressPath()));
}

TEST_F(WebAddressTest, OnlyAPlainLoopbackAddressOfARunningProcessCounts) {
  const std::string me = std::to_string(getpid());
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"url": "http://127.0.0.1:8765/#token=ab", "pid": )" + me + "}", true},
      {R"({"url": "http://127.0.0.1:8765/#token=ab", "pid": )" + std::to_string(endedPid()) + "}", false},
      {R"({"url": "http://example.com:8765/#token=ab", "pid": )" + me + "}", false},
      {R"({"url": "http://127.0.0.1:8765/\"><script>", "pid": )" + me + "}", false},
      {R"({"url": "http://127.0.0.1:8765/#token=ab"})", false},
      {R"({"url": 5, "pid": )" + me + "}", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(readWebAddress().has_value(), c.ok) << c.text;
  }
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(writeWebAddress("http://127.0.0.1:1/").ok());  // nowhere to say it: nothing
  EXPECT_FALSE(readWebAddress());
}

}  // namespace
}  // namespace varko
