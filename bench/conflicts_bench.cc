// Measures the conflicts report's hot path on a hook log written by varko-gen-hook-log.
//
//   bench_conflicts figures LOG [ROUNDS]
//       Every figure with its target, measured in this one run on LOG (read once first,
//       so that it is in the page cache): readEvents against `wc -l` and against a jq
//       filter of the same lines, and the peak memory of the whole report (measured in a
//       fresh child process, so memory freed earlier here cannot hide in the baseline).
//   bench_conflicts scan LOG [ROUNDS] [streamed]
//       readEvents over LOG, best of ROUNDS (default 5), as the list the report
//       functions take (and buildConflicts over that list) and as the streamed scan the
//       Board's report uses; with "streamed", the streamed scan alone (for profiling).
//   bench_conflicts report LOG [HOURS] [lists]
//       Board::Conflicts(HOURS) (default 0: the whole history) with LOG as the hook log and
//       2,000 events served by the dev service on 127.0.0.1: time, and peak memory above
//       the process's baseline taken just before the report. With "lists" the report is
//       built the long way instead (readEvents, remoteEvents, mergeEvents, buildConflicts
//       over whole lists), for comparison.
//
//   bench_conflicts incremental LOG [ROUNDS]
//       The report's local part as the Board runs it (HookLog::read, then the builder
//       over 2,000 service events and the kept events): the first report (a full read),
//       a repeated one over the unchanged log, and one after a day's worth (1/30) of the
//       log was appended, against reading just those appended bytes with readEvents.
//
//       With PERF_CTL_FIFO set to the control FIFO of `perf record -D -1 --control
//       fifo:PATH`, perf records the report after growth alone.
//
// report and incremental serve BENCH_SERVICE_EVENTS events (default 2,000) from the dev
// service: 0 shows what the service's share of a report costs.
//
// scan, report and incremental print one "name=value" per line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/board.h"
#include "core/conflicts.h"
#include "core/conflicts_builder.h"
#include "core/hook_log.h"
#include "dev_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A field of /proc/self/status in KiB, e.g. "VmRSS" or "VmHWM".
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Makes VmHWM start again from the current resident size.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

int scan(const char* path, int rounds, bool streamedOnly) {
  double bestList = 1e9, bestStream = 1e9, bestBuild = 1e9;
  std::size_t events = 0, streamed = 0;
  for (int i = 0; i < rounds; ++i) {
    if (!streamedOnly) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        std::perror(path);
        return 1;
      }
      const auto t0 = Clock::now();
      std::vector<varko::Event> list = varko::readEvents(in);
      bestList = std::min(bestList, seconds(Clock::now() - t0));
      events = list.size();
      const auto t1 = Clock::now();
      varko::Conflicts r = varko::buildConflicts(list, {}, varko::Time::now(), varko::conflictsWindow(0));
      bestBuild = std::min(bestBuild, seconds(Clock::now() - t1));
      if (r.total != static_cast<std::int64_t>(list.size())) std::fprintf(stderr, "total %jd\n", static_cast<std::intmax_t>(r.total));
    }
    {
      std::ifstream in(path, std::ios::binary);
      std::size_t n = 0;
      const auto t0 = Clock::now();
      varko::readEvents(in, [&n](const varko::Event&) { ++n; });
      bestStream = std::min(bestStream, seconds(Clock::now() - t0));
      streamed = n;
    }
  }
  std::printf("bytes=%ju\n", static_cast<std::uintmax_t>(fs::file_size(path)));
  std::printf("events=%zu\n", events);
  std::printf("read_events_list_s=%.6f\n", bestList);
  std::printf("read_events_streamed_s=%.6f\n", bestStream);
  std::printf("build_conflicts_s=%.6f\n", bestBuild);
  return streamedOnly || events == streamed ? 0 : 1;
}

int serviceEventCount() {
  const char* n = std::getenv("BENCH_SERVICE_EVENTS");
  return n ? std::atoi(n) : 2000;
}

varko::dev::Json remoteEvents(int n) {
  // Realistic service history: the last two hours, a few sessions, details as the
  // service writes them.
  auto events = varko::dev::Json::array();
  const std::int64_t now = varko::Time::now().unixSeconds();
  const char* outcomes[] = {"deny", "waited", "warn", "shared-edit", "busy", "git-deny"};
  for (int i = 0; i < n; ++i) {
    const varko::Time t = varko::Time::fromUnix(now - 7200 + i * 7200 / n, 0);
    const std::string session = "remote-" + std::to_string(i % 12);
    const std::string holder = "remote-" + std::to_string((i * 7 + 3) % 12);
    events.push_back({{"t", t.format()},
                      {"tool", "Edit"},
                      {"session", session},
                      {"holder", holder},
                      {"resource", "shop/src/cart/file_" + std::to_string(i % 150) + ".ts"},
                      {"outcome", outcomes[i % 6]},
                      {"detail", "lease held by " + holder + " on ~/src/shop@laptop"}});
  }
  return events;
}

int report(const char* path, std::int64_t hours, bool lists) {
  varko::dev::DevService service(varko::dev::DevService::Options{.key = "bench-key"});
  if (service.start() <= 0) {
    std::fprintf(stderr, "dev service did not start\n");
    return 1;
  }
  service.putEvents(remoteEvents(serviceEventCount()));
  service.putClaims(varko::dev::Json::parse(R"([
    {"resource":"shop/src/cart/file_1.ts","reason":"editing","session_id":"remote-10",
     "heartbeat_at":"2026-03-01T10:00:00Z","created_at":"2026-03-01T10:00:00Z"}])"));

  const fs::path home = fs::temp_directory_path() / ("varko-bench-home-" + std::to_string(::getpid()));
  fs::create_directories(home / ".varko" / "hooks");
  fs::create_symlink(fs::absolute(path), varko::hookLogPath(home));

  varko::BoardConfig config;
  config.api = service.baseUrl();
  config.key = "bench-key";
  config.home = home;
  varko::Board board(config);
  board.refresh();

  // The service's part alone, for reference: the request and its decoding.
  const auto f0 = Clock::now();
  const std::size_t fetched = board.remoteEvents(board.now().plus(-varko::conflictsWindow(hours))).value().size();
  const double fetch = seconds(Clock::now() - f0);

  const long baseline = statusKiB("VmRSS");
  const bool peakReset = resetPeak();
  const auto t0 = Clock::now();
  varko::Conflicts r;
  if (lists) {
    const std::int64_t h = hours;
    const varko::Duration window = varko::conflictsWindow(h);
    std::ifstream in(varko::hookLogPath(home), std::ios::binary);
    std::vector<varko::Event> local = varko::readEvents(in);
    auto remote = board.remoteEvents(board.now().plus(-window));
    std::vector<varko::Event> all = remote.ok() ? varko::mergeEvents(*remote, local) : local;
    varko::SnapshotPtr snapshot = board.Agents();
    r = varko::buildConflicts(all, snapshot->files ? *snapshot->files : std::vector<varko::FileLease>{},
                              board.now(), window);
  } else {
    r = board.Conflicts(hours);
  }
  const double took = seconds(Clock::now() - t0);
  const long peak = statusKiB("VmHWM");
  const long kept = statusKiB("VmRSS");  // the Board keeps the hook log's events
  const std::string json = varko::toJson(r).dump();
  fs::remove_all(home);

  std::printf("peak_reset=%d\n", peakReset ? 1 : 0);
  std::printf("baseline_kib=%ld\n", baseline);
  std::printf("peak_kib=%ld\n", peak);
  std::printf("peak_above_baseline_mib=%.1f\n", static_cast<double>(peak - baseline) / 1024.0);
  std::printf("kept_above_baseline_mib=%.1f\n", static_cast<double>(kept - baseline) / 1024.0);
  std::printf("report_s=%.6f\n", took);
  std::printf("remote_fetch_s=%.6f remote_events=%zu\n", fetch, fetched);
  std::printf("total=%jd\n", static_cast<std::intmax_t>(r.total));
  std::printf("recent=%zu hot_files=%zu pairs=%zu blocked_now=%zu json_bytes=%zu\n", r.recent.size(),
              r.hotFiles.size(), r.pairs.size(), r.blockedNow.size(), json.size());
  return r.total > 0 ? 0 : 1;
}

// The local part of Board::Conflicts over `hookLog`, with `remote` as the service's events.
varko::Conflicts localReport(varko::HookLog& hookLog, const fs::path& path, const std::vector<varko::Event>& remote) {
  std::optional<varko::Time> earliest;
  for (const varko::Event& e : remote) {
    if (!earliest || e.t < *earliest) earliest = e.t;
  }
  varko::Conflicts report;
  hookLog.read(path, [&](const varko::HookLogEvents* local) {
    varko::ConflictsBuilder builder({}, varko::Time::now(), varko::conflictsWindow(0));
    for (const varko::Event& e : remote) builder.add(e);
    if (local) builder.add(*local, earliest);
    report = std::move(builder).finish();
  });
  return report;
}

double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The calling thread's processor time so far.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// This process's processor time so far, all threads, user and system.
double selfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpuSeconds(u);
}

// Turns perf's recording on or off when PERF_CTL_FIFO names its control FIFO; the pause
// lets perf act on the command before the measured work starts or ends.
void perfCtl(const char* cmd) {
  static const char* fifo = std::getenv("PERF_CTL_FIFO");
  if (!fifo) return;
  std::ofstream(fifo) << cmd << "\n" << std::flush;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int incremental(const char* path, int rounds) {
  varko::dev::DevService service(varko::dev::DevService::Options{.key = "bench-key"});
  if (service.start() <= 0) return 1;
  service.putEvents(remoteEvents(serviceEventCount()));
  varko::BoardConfig config;
  config.api = service.baseUrl();
  config.key = "bench-key";
  varko::Board board(config);
  const std::vector<varko::Event> remote = board.remoteEvents(varko::Time::now().plus(-varko::conflictsWindow(0))).value();

  // The log without its last 30th (cut after a line feed), and that 30th apart.
  std::string all;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    all = out.str();
  }
  const std::size_t cut = all.find('\n', all.size() - all.size() / 30) + 1;
  const std::string appended = all.substr(cut);
  const fs::path grown = fs::temp_directory_path() / ("varko-bench-grown-" + std::to_string(::getpid()));

  // Processor time as well as wall time: on a busy machine the wall clock mostly
  // measures the neighbours.
  double first = 1e9, repeated = 1e9, afterGrowth = 1e9, appendedAlone = 1e9;
  double repeatedCpu = 1e9, afterGrowthCpu = 1e9, appendedAloneCpu = 1e9, afterGrowthCaller = 1e9;
  std::int64_t total = 0;
  for (int i = 0; i < rounds; ++i) {
    {
      std::ofstream(grown, std::ios::binary | std::ios::trunc).write(all.data(), static_cast<std::streamsize>(cut));
    }
    varko::HookLog hookLog;
    auto t0 = Clock::now();
    localReport(hookLog, grown, remote);
    first = std::min(first, seconds(Clock::now() - t0));
    for (int j = 0; j < 5; ++j) {
      const double c0 = selfCpuSeconds();
      t0 = Clock::now();
      localReport(hookLog, grown, remote);
      repeated = std::min(repeated, seconds(Clock::now() - t0));
      repeatedCpu = std::min(repeatedCpu, selfCpuSeconds() - c0);
    }
    {
      std::ofstream(grown, std::ios::binary | std::ios::app).write(appended.data(), static_cast<std::streamsize>(appended.size()));
    }
    perfCtl("enable");
    double c0 = selfCpuSeconds();
    const double caller0 = threadCpuSeconds();
    t0 = Clock::now();
    total = localReport(hookLog, grown, remote).total;
    afterGrowth = std::min(afterGrowth, seconds(Clock::now() - t0));
    afterGrowthCpu = std::min(afterGrowthCpu, selfCpuSeconds() - c0);
    afterGrowthCaller = std::min(afterGrowthCaller, threadCpuSeconds() - caller0);
    perfCtl("disable");

    std::istringstream in(appended);
    std::size_t n = 0;
    c0 = selfCpuSeconds();
    t0 = Clock::now();
    varko::readEvents(in, [&n](const varko::Event&) { ++n; });
    appendedAlone = std::min(appendedAlone, seconds(Clock::now() - t0));
    appendedAloneCpu = std::min(appendedAloneCpu, selfCpuSeconds() - c0);
  }
  fs::remove(grown);
  std::printf("first_report_s=%.6f\n", first);
  std::printf("repeated_report_s=%.6f repeated_report_cpu_s=%.6f\n", repeated, repeatedCpu);
  std::printf("grown_report_s=%.6f grown_report_cpu_s=%.6f grown_report_caller_cpu_s=%.6f\n", afterGrowth,
              afterGrowthCpu, afterGrowthCaller);
  std::printf("appended_read_s=%.6f appended_read_cpu_s=%.6f appended_bytes=%zu\n", appendedAlone,
              appendedAloneCpu, appended.size());
  std::printf("incremental_total=%jd\n", static_cast<std::intmax_t>(total));
  return total > 0 ? 0 : 1;
}

// Runs argv with its standard output written to `out`; returns the wall time in
// seconds, or a negative value when the program could not run or failed. `cpu`, when
// given, receives the program's processor time.
double timeProgram(const std::vector<std::string>& args, const char* out, double* cpu = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const auto t0 = Clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double took = seconds(Clock::now() - t0);
  if (cpu) *cpu = cpuSeconds(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// The name=value lines another run of this program printed.
std::map<std::string, std::string> runSelf(const std::vector<std::string>& args) {
  const std::string out = fs::temp_directory_path() / ("varko-bench-" + std::to_string(::getpid()) + ".out");
  std::vector<std::string> all = {fs::read_symlink("/proc/self/exe").string()};
  all.insert(all.end(), args.begin(), args.end());
  std::map<std::string, std::string> values;
  if (timeProgram(all, out.c_str()) < 0) return values;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (auto eq = word.find('='); eq != std::string::npos) values[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  fs::remove(out);
  return values;
}

std::size_t countLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

int figures(const char* path, int rounds) {
  {
    std::ifstream warm(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (warm.read(buf.data(), static_cast<std::streamsize>(buf.size())) || warm.gcount() > 0) {
    }
  }
  const double mb = static_cast<double>(fs::file_size(path)) / 1e6;
  double wc = 1e9, streamed = 1e9, list = 1e9, wcCpu = 1e9, streamedCpu = 1e9;
  std::size_t events = 0;
  // Interleaved, best of each: the machine's load shifts during the run.
  for (int i = 0; i < rounds; ++i) {
    double cpu = 0;
    const double w = timeProgram({"wc", "-l", path}, "/dev/null", &cpu);
    if (w < 0) {
      std::fprintf(stderr, "wc -l failed\n");
      return 1;
    }
    wc = std::min(wc, w);
    wcCpu = std::min(wcCpu, cpu);
    {
      std::ifstream in(path, std::ios::binary);
      std::size_t n = 0;
      const double c0 = selfCpuSeconds();
      const auto t0 = Clock::now();
      varko::readEvents(in, [&n](const varko::Event&) { ++n; });
      streamed = std::min(streamed, seconds(Clock::now() - t0));
      streamedCpu = std::min(streamedCpu, selfCpuSeconds() - c0);
      events = n;
    }
    {
      std::ifstream in(path, std::ios::binary);
      const auto t0 = Clock::now();
      std::vector<varko::Event> all = varko::readEvents(in);
      list = std::min(list, seconds(Clock::now() - t0));
    }
  }

  const std::string jqOut = fs::temp_directory_path() / ("varko-bench-jq-" + std::to_string(::getpid()));
  const double jq = timeProgram(
      {"jq", "-cR",
       R"(fromjson? | select(type == "object" and (.t == null or (.t | type) == "string") and (.outcome | IN("deny","waited","warn","shared-edit","git-deny","busy"))))",
       path},
      jqOut.c_str());
  const std::size_t jqLines = countLines(jqOut);
  fs::remove(jqOut);

  auto report = runSelf({"report", path, "0"});
  auto reportLists = runSelf({"report", path, "0", "lists"});
  auto kept = runSelf({"incremental", path, "3"});
  auto num = [](std::map<std::string, std::string>& m, const char* k) {
    return m.count(k) ? std::atof(m[k].c_str()) : -1.0;
  };

  std::printf("hook log: %s, %.1f MB, %zu events; best of %d rounds, interleaved\n\n", path, mb, events, rounds);
  std::printf("%-58s %10s %10s\n", "figure", "measured", "target");
  std::printf("%-58s %9.2fx %10s\n", "readEvents time / wc -l time (streamed, as the report)", streamed / wc,
              "<= 3");
  std::printf("%-58s %9.2fx %10s\n", "  the same, building the whole list of events", list / wc, "");
  std::printf("%-58s %9.2fx %10s\n", "  processor time instead (both threads' work added up)", streamedCpu / wcCpu, "");
  std::printf("%-58s %9.1fx %10s\n", "readEvents throughput / jq filter throughput", jq > 0 ? jq / streamed : -1.0,
              ">= 20");
  std::printf("%-58s %9.1fx %10s\n", "  the same, building the whole list of events", jq > 0 ? jq / list : -1.0, "");
  std::printf("%-58s %7.1f MiB %6s MiB\n", "report peak memory above baseline (whole history)",
              num(report, "peak_above_baseline_mib"), "<= 64");
  std::printf("%-58s %7.1f MiB %10s\n", "  the same, built from whole lists", num(reportLists, "peak_above_baseline_mib"),
              "");
  std::printf("%-58s %7.1f MiB %6s MiB\n", "kept hook log after the report, above baseline", num(report, "kept_above_baseline_mib"),
              "<= 64");
  const double repeatedMs = num(kept, "repeated_report_s") * 1000;
  std::printf("%-58s %8.2f ms %7s ms  (full read %.0f ms)\n", "repeated report, log unchanged (local part)", repeatedMs,
              "<= 5", num(kept, "first_report_s") * 1000);
  std::printf("%-58s %8.2f ms %10s\n", "  the same in processor time", num(kept, "repeated_report_cpu_s") * 1000, "");
  std::printf("%-58s %9.2fx %10s\n", "report after a day (1/30) appended / reading those bytes",
              num(kept, "grown_report_s") / num(kept, "appended_read_s"), "<= 2");
  std::printf("%-58s %9.2fx %10s\n", "  the same in processor time",
              num(kept, "grown_report_cpu_s") / num(kept, "appended_read_cpu_s"), "");
  std::printf("%-58s %8.2f ms %10s\n", "  the calling thread's processor time in that report",
              num(kept, "grown_report_caller_cpu_s") * 1000, "");
  std::printf("%-58s %8.1f ms %10s\n", "  today's full read (first report, local part)", num(kept, "first_report_s") * 1000, "");
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("\nload average %.2f on %u processors during the run\n", load[0], std::thread::hardware_concurrency());
  std::printf("reference times: wc -l %.3f s, readEvents %.3f s (%.0f MB/s), list %.3f s, jq %.2f s (%zu lines; "
              "readEvents %zu)\n",
              wc, streamed, mb / streamed, list, jq, jqLines, events);
  std::printf("report: %.3f s (of which the service's 2,000 events alone take %.3f s), total %s; from lists: "
              "%.3f s; peak reset %s\n",
              num(report, "report_s"), num(report, "remote_fetch_s"),
              report.count("total") ? report["total"].c_str() : "?", num(reportLists, "report_s"),
              report.count("peak_reset") && report["peak_reset"] == "1" ? "yes" : "NO (figure is the process peak)");
  return jqLines == events ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "figures" && argc > 2) return figures(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
  if (mode == "scan" && argc > 2) {
    return scan(argv[2], argc > 3 ? std::atoi(argv[3]) : 5, argc > 4 && std::string(argv[4]) == "streamed");
  }
  if (mode == "incremental" && argc > 2) return incremental(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
  if (mode == "report" && argc > 2) {
    return report(argv[2], argc > 3 ? std::atoll(argv[3]) : 0, argc > 4 && std::string(argv[4]) == "lists");
  }
  std::fprintf(stderr, "usage: %s figures LOG [ROUNDS] | scan LOG [ROUNDS] [streamed] | report LOG [HOURS] [lists] | "
               "incremental LOG [ROUNDS]\n",
               argv[0]);
  return 2;
}
