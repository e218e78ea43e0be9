// varko-status's figures, against varko-devservice on loopback holding a board of 50
// agents:
//   - a change on the service to the new line on varko-status's standard output (median
//     of N changes): <= 5 ms; the reference, measured in the same run, is the desktop
//     program's path: the same Board and refresh loop in-process, change to onSnapshot;
//   - its resident memory while following that board: <= 12 MB; printed beside its PSS and
//     private memory, and beside the reference: bench_curl_floor (next to this program),
//     which only links and initialises libcurl;
//   - idle with the board unchanged for IDLE seconds (default 120): CPU <= 0.02 % of a
//     core and <= 10 wake-ups per minute (voluntary and involuntary context switches of
//     all its threads, from /proc), printed per thread; and no line printed meanwhile.
//
//   bench_status VARKO_STATUS [changes=100] [idle_seconds=120]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "dev_service.h"
#include "timing.h"

extern char** environ;

namespace {

using varko::bench::Clock;
using varko::dev::Json;

using varko::bench::ms;
using varko::bench::percentile;

// The timestamps are fixed, so two boards differ only in the state and task given here.
Json claim(const std::string& session, const std::string& state, const std::string& task) {
  return {{"resource", "agents/" + session},
          {"reason", state + " \u00b7 shop \u2014 " + task},
          {"session_id", session},
          {"heartbeat_at", "2026-01-02T03:04:05Z"},
          {"created_at", "2026-01-02T03:00:00Z"}};
}

// 49 agents (10 waiting, 25 working, 14 idle), each holding a file, and the bench agent,
// waiting on odd changes and working on even ones, so every change moves the count.
Json board(int change) {
  Json claims = Json::array();
  for (int i = 0; i < 49; ++i) {
    const char* state = i < 10 ? "waiting for you" : i < 35 ? "working" : "idle";
    const std::string session = "agent-" + std::to_string(i);
    claims.push_back(claim(session, state, "Approve: make test-" + std::to_string(i)));
    claims.push_back({{"resource", "shop/file-" + std::to_string(i) + ".go"},
                      {"reason", "editing [~/src/shop@laptop]"},
                      {"session_id", session},
                      {"heartbeat_at", "2026-01-02T03:04:05Z"},
                      {"created_at", "2026-01-02T03:00:00Z"}});
  }
  // Change 0 leaves 10 waiting, change 1 makes it 11 and change 2 brings it back to 10. Both
  // measuring loops in main expect exactly these two counts.
  claims.push_back(claim("bench", change % 2 ? "waiting for you" : "working", "change " + std::to_string(change)));
  return claims;
}

// A snapshot without agents gives -1, which matches neither 10 nor 11, so a wait for either count
// goes on.
int waitingOf(const varko::Snapshot& s) {
  if (!s.agents) return -1;
  int n = 0;
  for (const auto& a : *s.agents) n += a.state == "waiting for you";
  return n;
}

// varko-status with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  // Bytes received but not yet returned. One read may bring several lines or part of one, and the
  // remainder is kept here for the next call.
  std::string buffered;

  // The next line, or false after `timeout`.
  bool readLine(std::string& line, std::chrono::milliseconds timeout) {
    // Fixed once, so output that trickles in without a newline cannot stretch the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Looked at before the clock, so a line that has already arrived is returned even when the
      // time is up.
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        line = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // This also keeps a negative timeout from poll, which would take it as a wait without end.
      if (left <= 0) return false;
      pollfd p{out, POLLIN, 0};
      // A timeout or an interrupted wait goes round again, and the deadline check above decides
      // whether to stop.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(out, buf, sizeof buf);
      // End of file, as when the child has exited, ends the wait at once instead of running out
      // the timeout.
      if (n <= 0) return false;
      buffered.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Starts the program with exactly the environment given; nothing is inherited from this process.
// On failure pid stays -1, which the caller must check before reading. The caller also owns the
// read end of the pipe and has to reap the child.
Child spawn(const std::string& program, const std::vector<std::string>& env) {
  Child c;
  int fds[2];
  if (pipe(fds) != 0) return c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // These pointers lead into the strings of `env`, which must stay unchanged until posix_spawn has
  // returned.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // posix_spawn returns an error number and may leave the pid unspecified on failure, so it is set
  // back to -1.
  if (posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end stayed open, readLine would never see end of file after the
  // child's exit.
  close(fds[1]);
  c.out = fds[0];
  return c;
}

// A file that cannot be opened gives an empty string, which statusField then reports as -1.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the number after "name:" at the start of a line. The leading newline in the search keeps
// "voluntary_ctxt_switches" from matching inside "nonvoluntary_ctxt_switches"; it also means a
// field on the very first line is not found. For "\nVmRSS:\t9216 kB" the offset is 5 + 2, past the
// newline, name and colon, and atol skips the tab and stops at the unit, giving 9216.
long statusField(const std::string& status, const std::string& name) {
  const auto at = status.find("\n" + name + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 2);
}

struct ThreadUse {
  std::string name;
  long long cpuNs = 0;  // time on a CPU (schedstat), finer than the clock ticks of stat
  long switches = 0;  // voluntary + involuntary
};

// A reading of the running totals of each thread, keyed by thread id. The totals count from the
// thread's start, so main takes one reading before the idle period and one after and subtracts.
std::map<int, ThreadUse> threadsOf(pid_t pid) {
  std::map<int, ThreadUse> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string t = dir + "/" + e->d_name;
    const std::string stat = readFile(t + "/stat");
    // A thread's name may itself contain spaces or parentheses, so the fields are counted from the
    // last closing one.
    const auto close = stat.rfind(')');
    // A thread that ended after readdir listed it gives an empty text here and is left out.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    if (f.size() < 13) continue;
    ThreadUse u;
    u.name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    // The first number in schedstat is the time spent running, in nanoseconds; atoll stops at the
    // space after it.
    u.cpuNs = std::atoll(readFile(t + "/schedstat").c_str());
    const std::string status = readFile(t + "/status");
    u.switches = statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    out[std::atoi(e->d_name)] = u;
  }
  closedir(d);
  return out;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_status VARKO_STATUS [changes=100] [idle_seconds=120]\n");
    return 2;
  }
  const std::string program = argv[1];
  // At least one change, because percentile needs a sample; text that is not a number reads as 0
  // and so becomes 1.
  const int changes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int idleSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 120;

  varko::dev::DevService svc({.key = "k-bench"});
  if (svc.start() < 0) {
    std::fprintf(stderr, "bench_status: the dev service did not start\n");
    return 1;
  }
  // Put before any client connects, so the first snapshot already shows 10 waiting.
  svc.putClaims(board(0));

  // Reference: the desktop program's path, the Board and refresh loop in-process.
  std::vector<double> reference;
  {
    varko::BoardConfig config;
    config.api = svc.baseUrl();
    config.key = svc.key();
    varko::Board b(config);
    std::mutex mu;
    std::condition_variable cv;
    // seen and seenAt are written by the loop's thread and read by this one, both under mu.
    int seen = -1;
    Clock::time_point seenAt;
    // Declared after the board, mutex and condition variable it uses, so it is destroyed first:
    // its destructor asks for a stop and joins while they still exist, on the early returns too.
    std::jthread loop([&](std::stop_token stop) {
      varko::poll(
          b,
          [&](varko::SnapshotPtr s, std::vector<varko::Agent>) {
            std::lock_guard lock(mu);
            seen = waitingOf(*s);
            // Stamped inside the callback, so the time this thread takes to wake up is not
            // counted.
            seenAt = Clock::now();
            cv.notify_all();
          },
          stop);
    });
    // Waits for an exact count. This works because neighbouring changes never share one, so the
    // count left by the previous change cannot satisfy the wait.
    auto waitFor = [&](int waiting) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen == waiting; });
    };
    if (!svc.waitForStreams(1, std::chrono::seconds(5)) || !waitFor(10)) {
      std::fprintf(stderr, "bench_status: the reference loop did not come up\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i <= changes; ++i) {
      const auto t0 = Clock::now();
      svc.putClaims(board(i));
      if (!waitFor(i % 2 ? 11 : 10)) {
        std::fprintf(stderr, "bench_status: reference change %d never arrived\n", i);
        return 1;
      }
      std::lock_guard lock(mu);
      reference.push_back(ms(seenAt - t0));
    }
    loop.request_stop();
  }
  // Back to 10 waiting. After an odd number of changes the board stands at 11, and change 1 of the
  // next run would then not move the count.
  svc.putClaims(board(0));

  // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
  char home[] = "/tmp/varko-bench-status-XXXXXX";
  if (!mkdtemp(home)) return 1;
  // The child's whole environment. HOME and XDG_CONFIG_HOME point into the new directory, so the
  // user's own settings do not affect the figures.
  std::vector<std::string> env{std::string("HOME=") + home, std::string("XDG_CONFIG_HOME=") + home + "/config",
                               "VARKO_API_URL=" + svc.baseUrl(), "VARKO_API_KEY=k-bench", "PATH=/usr/bin:/bin"};
  for (const char* keep : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  Child status = spawn(program, env);
  std::string line;
  if (status.pid < 0 || !status.readLine(line, std::chrono::seconds(10)) ||
      !svc.waitForStreams(1, std::chrono::seconds(10))) {
    std::fprintf(stderr, "bench_status: varko-status did not come up\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the stream's "ready" settle
  // Takes whatever was printed at start-up until 100 ms pass without a line; a leftover line would
  // otherwise be taken for the answer to change 1.
  while (status.readLine(line, std::chrono::milliseconds(100))) {
  }

  std::vector<double> latency;
  for (int i = 1; i <= changes; ++i) {
    const auto t0 = Clock::now();
    svc.putClaims(board(i));
    if (!status.readLine(line, std::chrono::seconds(5))) {
      std::fprintf(stderr, "bench_status: change %d printed no line\n", i);
      return 1;
    }
    // Unlike the reference, this includes the way through the pipe and the wake-up of this
    // process.
    latency.push_back(ms(Clock::now() - t0));
    // Checking the count ties the line to its change: an extra line left from the change before
    // would carry the other number and end the run.
    const std::string want = std::string("{\"text\":\"") + (i % 2 ? "11" : "10") + "\"";
    if (!line.starts_with(want)) {
      std::fprintf(stderr, "bench_status: change %d printed %s\n", i, line.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read after all the changes, so the figures include whatever memory handling them has left in
  // use. The fields are in kB, hence the division by 1024.
  const std::string procStatus = readFile("/proc/" + std::to_string(status.pid) + "/status");
  const double rssMb = static_cast<double>(statusField(procStatus, "VmRSS")) / 1024.0;
  const double hwmMb = static_cast<double>(statusField(procStatus, "VmHWM")) / 1024.0;
  const std::string rollup = readFile("/proc/" + std::to_string(status.pid) + "/smaps_rollup");
  const double pssMb = static_cast<double>(statusField(rollup, "Pss")) / 1024.0;
  const double privateMb =
      static_cast<double>(statusField(rollup, "Private_Clean") + statusField(rollup, "Private_Dirty")) / 1024.0;
  const double anonMb = static_cast<double>(statusField(procStatus, "RssAnon")) / 1024.0;
  // Stays -1 when the helper cannot be run or prints no number. It is only printed as a reference
  // and decides no verdict.
  double floorMb = -1;
  {
    char self[4096];
    // readlink adds no terminating null, so the string below is built from the length it returns.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      std::string floor(self, static_cast<std::size_t>(n));
      // Keeps the directory and swaps the name: /x/bench_status becomes /x/bench_curl_floor.
      floor = floor.substr(0, floor.rfind('/') + 1) + "bench_curl_floor";
      if (FILE* p = popen(floor.c_str(), "r")) {
        long kb = -1;
        if (std::fscanf(p, "%ld", &kb) == 1) floorMb = static_cast<double>(kb) / 1024.0;
        pclose(p);
      }
    }
  }

  // Idle: the board stays as it is.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto before = threadsOf(status.pid);
  const auto idleStart = Clock::now();
  // This call is the idle period itself: with nothing printed it blocks until the time is up, and
  // a line ends it early.
  const bool printed = status.readLine(line, std::chrono::seconds(idleSeconds));
  // The rates divide by the time that really passed, so they also hold when a line cut the wait
  // short.
  const double idleS = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const auto after = threadsOf(status.pid);
  long long cpuNs = 0;
  long switches = 0;
  std::vector<std::string> perThread;
  for (const auto& [tid, a] : after) {
    auto b = before.find(tid);
    // A thread that started during the idle period has no earlier reading and counts from zero.
    // One with 3 switches before and 9 after 120 s has 6 wake-ups, or 3.0 a minute.
    const long long t = a.cpuNs - (b == before.end() ? 0 : b->second.cpuNs);
    const long w = a.switches - (b == before.end() ? 0 : b->second.switches);
    cpuNs += t;
    switches += w;
    char buf[160];
    std::snprintf(buf, sizeof buf, "    %-7d %-16s %8.2f ms %5ld wake-ups (%.1f/min)", tid, a.name.c_str(),
                  static_cast<double>(t) / 1e6, w, static_cast<double>(w) * 60 / idleS);
    perThread.push_back(buf);
  }
  kill(status.pid, SIGTERM);
  int st = 0;
  // The child has to be gone before its home is deleted, or it could still write there.
  waitpid(status.pid, &st, 0);
  std::string rm = std::string("rm -rf ") + home;
  [[maybe_unused]] int rc = std::system(rm.c_str());

  // Nanoseconds to a share of one core: 12 ms of CPU time over 120 s is 0.01 %.
  const double cpuPct = 100.0 * static_cast<double>(cpuNs) / 1e9 / idleS;
  const double wakeMin = static_cast<double>(switches) * 60 / idleS;
  const double median = percentile(latency, 0.5), refMedian = percentile(reference, 0.5);
  std::printf("varko-status change -> line, %d changes on loopback: median %.2f ms, p95 %.2f ms; "
              "reference, the desktop program's change -> onSnapshot: median %.2f ms, p95 %.2f ms   target <= 5   %s\n",
              changes, median, percentile(latency, 0.95), refMedian, percentile(reference, 0.95), verdict(median <= 5));
  std::printf("varko-status resident memory following 50 agents: %.1f MB (peak %.1f MB; its own data %.1f MB, "
              "PSS %.1f MB, private %.1f MB); reference, libcurl initialised alone: %.1f MB   target <= 12   %s\n",
              rssMb, hwmMb, anonMb, pssMb, privateMb, floorMb, verdict(rssMb <= 12));
  std::printf("varko-status idle %.0f s, no change: CPU %.4f %% of a core   target <= 0.02   %s\n", idleS, cpuPct,
              verdict(cpuPct <= 0.02));
  std::printf("varko-status idle wake-ups: %.1f per minute   target <= 10   %s\n", wakeMin, verdict(wakeMin <= 10));
  std::printf("  per thread (wake-ups = voluntary + involuntary context switches):\n");
  for (const auto& l : perThread) std::printf("%s\n", l.c_str());
  // A line printed while idle fails the run with status 1, whereas a missed target is only
  // reported.
  if (printed) {
    std::printf("  a line was printed while idle: %s\n", line.c_str());
    return 1;
  }
  return 0;
}
