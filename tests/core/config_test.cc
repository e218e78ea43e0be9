// The board's configuration: the environment, the credentials file and the checks made
// at start.
#include "core/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/board.h"
#include "core/log.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how loadBoardConfig settles the key and the service address from an environment lookup, a
// credentials file under a home directory and a built-in default, and what it logs when it refuses
// or doubts one of them. A case that needs a file builds its own temporary home, so nothing
// written for one row reaches the next. Where warnings matter, a LogLines is created before the
// load, because it captures only what is logged while it lives. In the tables a nullptr column
// selects the quiet outcome: no file, no refusal or no warning.
class TempHome : public testing::TempDir {
 public:
  TempHome() : TempDir("varko-home") {}
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // caller loads it.
  void writeCredentials(std::string_view text) const {
    fs::create_directories(path() / ".varko");
    std::ofstream(path() / ".varko" / "credentials.json") << text;
  }
};

TEST(LoadBoard, PrecedenceOfEnvironmentFileAndDefault) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* file;  // nullptr: no file
    std::string key, api;
  };
  const std::string def(kDefaultApi);
  // The "///" row shows the order of steps: the variable is not empty, so it is chosen over the
  // default, and stripping its slashes afterwards leaves an empty address. The malformed row shows
  // that a file which fails to parse gives nothing at all, even though its api_key pair was
  // complete before the text broke off.
  const Case cases[] = {
      {"nothing anywhere", {}, nullptr, "", def},
      {"environment wins", {{"VARKO_API_KEY", "env-k"}, {"VARKO_API_URL", "http://env"}},
       R"({"api_key":"file-k","api_url":"http://file"})", "env-k", "http://env"},
      {"empty variable counts as unset", {{"VARKO_API_KEY", ""}, {"VARKO_API_URL", ""}},
       R"({"api_key":"file-k","api_url":"http://file"})", "file-k", "http://file"},
      {"file keys without regard to case", {}, R"({"API_KEY":"k","Api_Url":"http://f/"})", "k", "http://f"},
      {"all trailing slashes go", {{"VARKO_API_URL", "http://h//"}}, nullptr, "", "http://h"},
      {"default keeps no slash", {{"VARKO_API_URL", "///"}}, nullptr, "", ""},
      {"malformed file ignored", {}, R"({"api_key":"k",)", "", def},
      {"non-text api_key keeps api_url", {}, R"({"api_key":42,"api_url":"http://f"})", "", "http://f"},
      {"key used exactly as found", {{"VARKO_API_KEY", " k "}}, nullptr, " k ", def},
      {"other keys ignored", {}, R"({"user":"me","api_key":"k"})", "k", def},
      {"top-level null file", {}, "null", "", def},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.file) home.writeCredentials(c.file);
    // A missing name gives an empty string, the same as a variable set to nothing, so the loader
    // cannot tell the two apart.
    auto env = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    BoardConfig config = loadBoardConfig(env, home.path());
    EXPECT_EQ(config.key, c.key) << c.name;
    EXPECT_EQ(config.api, c.api) << c.name;
  }
}

// The log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    // The sink keeps a pointer to this object and copies each line, since a string_view does not
    // own its text. The destructor has to unset the sink, or a later log line would be added to a
    // destroyed vector.
    setLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogLines() { setLogSink(nullptr); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Takes the map by value and moves it into the lambda, so the lookup owns its data and can be
// built from a temporary.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// A key that is "{"api_key":"k"}" padded with spaces to `size` bytes.
std::string credentialsOfSize(std::size_t size) {
  // The text is 15 bytes long and JSON allows trailing spaces, so the padded file still parses and
  // only its size can get it refused. A size below 15 would cut the object short.
  std::string text = R"({"api_key":"k"})";
  text.resize(size, ' ');
  return text;
}

TEST(LoadBoard, ACredentialsFileThatIsNoSmallRegularFileIsIgnoredWithOneWarning) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    const char* reason;  // nullptr: read as usual
  };
  // The size limit is inclusive: 65536 bytes are read, 65537 are refused. For links it is the
  // target that is judged, so one to a regular file is read as usual.
  const Case cases[] = {
      {testing::kFifo.name, testing::kFifo.make, "not a regular file"},
      {testing::kLinkToDevZero.name, testing::kLinkToDevZero.make, "not a regular file"},
      {testing::kDirectory.name, testing::kDirectory.make, "not a regular file"},
      {"over 64 KiB", [](const fs::path& f) { std::ofstream(f) << credentialsOfSize(64 * 1024 + 1); },
       "larger than 64 KiB"},
      {"exactly 64 KiB", [](const fs::path& f) { std::ofstream(f) << credentialsOfSize(64 * 1024); }, nullptr},
      {"a link to a regular file", [](const fs::path& f) {
         std::ofstream(f.parent_path() / "real.json") << R"({"api_key":"k"})";
         fs::create_symlink(f.parent_path() / "real.json", f);
       }, nullptr},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path file = home.path() / ".varko" / "credentials.json";
    // Only the parent directory is made here, because make puts the FIFO, link, directory or file
    // at the path itself.
    fs::create_directories(file.parent_path());
    c.make(file);
    // A writer that appears later must not be waited for: the FIFO's reader, if it
    // blocked in open, would get this key.
    std::jthread writer;
    if (fs::is_fifo(file)) {
      // With the default action, a write to a FIFO whose reader has gone would end the whole test
      // process; ignored, the write just fails.
      std::signal(SIGPIPE, SIG_IGN);  // the reader may close just before the write
      // The jthread's destructor requests a stop and joins, so the loop ends even if nobody opens
      // the FIFO. It is declared after home and is therefore gone before the temporary directory
      // is.
      writer = std::jthread([file](std::stop_token stop) {
        while (!stop.stop_requested()) {
          // A non-blocking open for writing fails while no reader has the FIFO open, so a valid
          // descriptor means that something is reading it.
          const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            const std::string text = R"({"api_key":"from-the-fifo"})";
            ssize_t ignored = ::write(fd, text.data(), text.size());
            (void)ignored;
            ::close(fd);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    LogLines log;
    BoardConfig config = loadBoardConfig(envOf({}), home.path());
    if (!c.reason) {
      EXPECT_EQ(config.key, "k") << c.name;
      EXPECT_THAT(log.lines(), ::testing::IsEmpty()) << c.name;
      continue;
    }
    EXPECT_EQ(config.key, "") << c.name;
    EXPECT_EQ(config.api, kDefaultApi) << c.name;
    // An assertion, since the checks below index the first line; a failure ends the whole test and
    // not just this row.
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_THAT(log.lines()[0], HasSubstr(" WARN credentials file ignored")) << c.name;
    EXPECT_THAT(log.lines()[0], HasSubstr(file.string())) << c.name;
    EXPECT_THAT(log.lines()[0], HasSubstr(c.reason)) << c.name;
    // The environment's key still counts.
    EXPECT_EQ(loadBoardConfig(envOf({{"VARKO_API_KEY", "env-k"}}), home.path()).key, "env-k") << c.name;
  }
}

TEST(LoadBoard, AKeyWithAControlCharacterIsRefusedNamingItsSourceNeverTheKey) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* file;
    const char* source;  // nullptr: accepted
  };
  const Case cases[] = {
      {"CR LF from the environment", {{"VARKO_API_KEY", "secret-1\r\nX-Injected: 1"}}, R"({"api_key":"file-k"})",
       "source=VARKO_API_KEY"},
      {"a line feed from the file", {}, R"({"api_key":"secret-1\n"})", "credentials.json"},
      {"a tab", {{"VARKO_API_KEY", "secret-1\tx"}}, nullptr, "source=VARKO_API_KEY"},
      {"DEL", {{"VARKO_API_KEY", "secret-1\x7f"}}, nullptr, "source=VARKO_API_KEY"},
      {"NUL escaped in the file", {}, R"({"api_key":"secret-1\u0000"})", "credentials.json"},
      {"spaces and non-ASCII are kept", {{"VARKO_API_KEY", " secret-1 \u00e9 "}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.file) home.writeCredentials(c.file);
    LogLines log;
    BoardConfig config = loadBoardConfig(envOf(c.env), home.path());
    if (!c.source) {
      // An accepted row must set VARKO_API_KEY, because at() throws when the name is missing.
      EXPECT_EQ(config.key, c.env.at("VARKO_API_KEY")) << c.name;
      EXPECT_THAT(log.lines(), ::testing::IsEmpty()) << c.name;
      continue;
    }
    EXPECT_EQ(config.key, "") << c.name;  // signed out, no fallback to another source
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_THAT(log.lines()[0], HasSubstr(" WARN key refused")) << c.name;
    EXPECT_THAT(log.lines()[0], HasSubstr(c.source)) << c.name;
    // Each refused key contains "secret-1", so this one check covers all of those rows.
    EXPECT_THAT(log.lines()[0], ::testing::Not(HasSubstr("secret-1"))) << c.name;
  }
}

TEST(LoadBoard, PlainHttpToAnotherHostGetsOneWarningNamingOnlyTheHost) {
  struct Case {
    const char* api;
    const char* host;  // nullptr: no warning
  };
  const Case cases[] = {
      {"http://example.com", "host=example.com"},
      {"http://10.0.0.7:8080/v1", "host=10.0.0.7"},
      {"https://example.com", nullptr},
      {"http://127.0.0.1:8080", nullptr},
      {"http://127.1.2.3", nullptr},
      {"http://localhost:9", nullptr},
      {"http://[::1]:9", nullptr},
  };
  for (const auto& c : cases) {
    LogLines log;
    BoardConfig config = loadBoardConfig(envOf({{"VARKO_API_URL", c.api}}), fs::path());
    EXPECT_FALSE(config.api.empty()) << c.api;  // the address is still used
    if (!c.host) {
      EXPECT_THAT(log.lines(), ::testing::IsEmpty()) << c.api;
      continue;
    }
    ASSERT_EQ(log.lines().size(), 1u) << c.api;
    EXPECT_THAT(log.lines()[0], HasSubstr(" WARN plain http")) << c.api;
    EXPECT_THAT(log.lines()[0], HasSubstr(c.host)) << c.api;
  }
}

TEST(LoadBoard, NoHomeDirectoryMeansNoFile) {
  // Joined to an empty path, .varko/credentials.json would be relative to the working directory,
  // so an empty home has to mean that no file is looked for.
  BoardConfig config = loadBoardConfig([](const char*) { return std::string(); }, fs::path());
  EXPECT_EQ(config.key, "");
  EXPECT_EQ(config.api, kDefaultApi);
}

TEST(FirstNonEmpty, ReturnsFirstNonEmptyOrEmpty) {
  EXPECT_EQ(firstNonEmpty({"", "b", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

}  // namespace
}  // namespace varko
