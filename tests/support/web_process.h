// varko-web as a user runs it: a process of its own with HOME and a few variables set, its
// standard output and error in files under the home, ended by a signal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace varko::testing {

class WebProcess {
 public:
  // `env`: NAME=value lines beside HOME and PATH. The sanitizers' options are passed on.
  WebProcess(const char* binary, const std::filesystem::path& home, std::vector<std::string> env = {})
      : out_(home / "stdout"), err_(home / "stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    env.push_back("HOME=" + home.string());
    env.emplace_back("PATH=/usr/bin:/bin");
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=") || v.starts_with("TSAN_OPTIONS=")) {
        env.emplace_back(v);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary), nullptr};
    if (posix_spawn(&pid_, binary, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    spawned_ = pid_ > 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WebProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  WebProcess(const WebProcess&) = delete;
  WebProcess& operator=(const WebProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // -1 once it has ended and been waited for

  // Waits for its one line on standard output and takes the port and token from it;
  // false when it ends first or the time runs out.
  bool waitForAddress(int* port = nullptr, std::string* token = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    static const std::regex line(R"(varko-web: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))");
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      std::smatch m;
      const std::string text = stdoutText();
      if (std::regex_search(text, m, line)) {
        if (port) *port = std::stoi(m[1]);
        if (token) *token = m[2];
        return true;
      }
      if (exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Sends the signal and waits: the wait status, or nothing when it has not ended within
  // the time (it is killed at the end of the test then).
  std::optional<int> signalAndWait(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (!spawned_) return std::nullopt;
    if (pid_ > 0) kill(pid_, signal);
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (exited()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Ends it as a user would (Ctrl+C): its exit code, 128 + the signal that ended it, or -1
  // when it did not end.
  int stop() {
    const auto status = signalAndWait(SIGINT);
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }

  std::string stdoutText() const { return readAll(out_); }
  std::string stderrText() const { return readAll(err_); }

 private:
  static std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = status;
    return true;
  }

  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool spawned_ = false;
  int status_ = 0;  // the wait status once it has ended
};

}  // namespace varko::testing
