// varko-web's start-up as a user meets it: whatever ~/.varko/credentials.json is (a FIFO,
// a link to an endless device, a directory, a huge file), the program starts, says once
// that it ignores the file, and Ctrl+C or SIGTERM end it at any moment, the first included.
//
// The waits below are guards against a hang, not measurements: each is far longer than
// a start takes on a loaded machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kGuard = 60s;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path makeTempDir() {
  std::string dir = (fs::temp_directory_path() / "varko-start-XXXXXX").string();
  if (!mkdtemp(dir.data())) return {};
  return dir;
}

// varko-web in its own process, HOME a directory of the test's, the service on a port
// where nothing listens (nothing here needs it).
class Web {
 public:
  explicit Web(const fs::path& home) : out_(home / "stdout"), err_(home / "stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"HOME=" + home.string(), "VARKO_API_URL=http://127.0.0.1:1",
                                    "PATH=/usr/bin:/bin"};
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=") || v.starts_with("TSAN_OPTIONS=")) {
        env.emplace_back(v);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VARKO_WEB_BIN), nullptr};
    if (posix_spawn(&pid_, VARKO_WEB_BIN, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Web() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

  bool waitForAddress() {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < until) {
      if (stdoutText().find("varko-web: http://127.0.0.1:") != std::string::npos) return true;
      if (exited()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The wait status once it has ended, or nullopt when it has not within the guard
  // (then it is killed).
  std::optional<int> signalAndWait(int signal) {
    kill(pid_, signal);
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < until) {
      if (exited()) return status_;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::string stdoutText() const { return readAll(out_); }
  std::string stderrText() const { return readAll(err_); }

 private:
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = status;
    return true;
  }

  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = 0;
};

struct FileKind {
  const char* name;
  std::function<void(const fs::path& file)> make;
};

const FileKind kKinds[] = {
    {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
    {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
    {"a directory", [](const fs::path& f) { fs::create_directory(f); }},
    {"a 100 MB file", [](const fs::path& f) {
       std::ofstream out(f, std::ios::binary);
       out << R"({"api_key":"k")";
       const std::string spaces(1 << 20, ' ');
       for (int i = 0; i < 100; ++i) out << spaces;
       out << "}";
     }},
};

TEST(StartUp, VarkoWebStartsWhateverTheCredentialsFileIsAndWarnsOnce) {
  for (const FileKind& kind : kKinds) {
    const fs::path home = makeTempDir();
    ASSERT_FALSE(home.empty());
    fs::create_directories(home / ".varko");
    const fs::path file = home / ".varko" / "credentials.json";
    kind.make(file);
    {
      Web web(home);
      ASSERT_TRUE(web.started()) << kind.name;
      ASSERT_TRUE(web.waitForAddress()) << kind.name << "\n" << web.stderrText();
      const auto status = web.signalAndWait(SIGTERM);
      ASSERT_TRUE(status.has_value()) << kind.name;
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << kind.name;
      const std::string err = web.stderrText();
      EXPECT_THAT(err, HasSubstr("WARN credentials file ignored")) << kind.name;
      EXPECT_EQ(err.find("credentials file ignored"), err.rfind("credentials file ignored")) << kind.name;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
}

TEST(StartUp, CtrlCAndSigtermEndVarkoWebFromTheFirstMoment) {
  // The FIFO made start-up hang; whatever start-up does, a signal sent at once must end
  // the program, either at once or through its orderly stop.
  for (int signal : {SIGTERM, SIGINT}) {
    const fs::path home = makeTempDir();
    ASSERT_FALSE(home.empty());
    fs::create_directories(home / ".varko");
    ASSERT_EQ(::mkfifo((home / ".varko" / "credentials.json").c_str(), 0600), 0);
    {
      Web web(home);
      ASSERT_TRUE(web.started());
      const auto status = web.signalAndWait(signal);
      ASSERT_TRUE(status.has_value()) << "still running after signal " << signal;
      const bool orderly = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
      const bool byTheSignal = WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
      EXPECT_TRUE(orderly || byTheSignal) << "signal " << signal << ", wait status " << *status;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
}

}  // namespace
