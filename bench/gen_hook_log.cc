// Writes a realistic hook log for the conflicts benchmarks:
//
//   varko-gen-hook-log OUT MEGABYTES [SEED]
//
// About 40 sessions across six repositories contend for ~2,000 files (a few of them
// far more often than the rest). Outcomes are mixed as the hooks see them in practice;
// one line in ten is of another kind (allowed edits, releases, session starts) and one
// in ~20,000 is malformed. Times rise over the 30 days that end now, with the local
// zone's offset and microseconds, so a whole-history report counts every event line.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Skewed towards small values: a few files are contested far more often.
  std::uint64_t skewed(std::uint64_t n) {
    const std::uint64_t a = below(n), b = below(n), c = below(n);
    return a < b ? (a < c ? a : c) : (b < c ? b : c);
  }
};

std::string uuid(Rng& rng) {
  char buf[40];
  const std::uint64_t a = rng.next(), b = rng.next();
  std::snprintf(buf, sizeof buf, "%08" PRIx64 "-%04" PRIx64 "-4%03" PRIx64 "-%04" PRIx64 "-%012" PRIx64,
                a >> 32, (a >> 16) & 0xffff, a & 0xfff, (b >> 48) | 0x8000, b & std::uint64_t{0xffffffffffff});
  return buf;
}

void appendTime(std::string& out, std::int64_t unixMicros, int offsetSeconds) {
  const std::time_t local = static_cast<std::time_t>(unixMicros / 1000000 + offsetSeconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[64];
  const int sign = offsetSeconds < 0 ? '-' : '+';
  const int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMicros % 1000000));
  out += buf;
  if (offsetSeconds == 0) {
    out += 'Z';
  } else {
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT MEGABYTES [SEED]\n", argv[0]);
    return 2;
  }
  const std::uint64_t target = std::strtoull(argv[2], nullptr, 10) * 1000 * 1000;
  Rng rng{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 7};
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }

  const char* repos[] = {"shop", "billing", "infra", "web-app", "mobile", "docs"};
  const char* dirs[] = {"src", "src/api", "src/cart", "src/ui/components", "internal/store", "cmd/server",
                        "tests", "scripts", "pkg/auth", "lib"};
  const char* exts[] = {".go", ".ts", ".tsx", ".py", ".md", ".yaml", ".rs"};
  std::vector<std::string> files;
  for (int i = 0; i < 2000; ++i) {
    files.push_back(std::string(repos[rng.below(6)]) + "/" + dirs[rng.below(10)] + "/" + "module_" +
                    std::to_string(i % 97) + "_" + std::to_string(i) + exts[rng.below(7)]);
  }
  std::vector<std::string> sessions;
  for (int i = 0; i < 40; ++i) sessions.push_back(uuid(rng));
  const char* tools[] = {"Edit", "Write", "MultiEdit", "NotebookEdit", "Bash"};
  const char* gitCommands[] = {"git reset --hard origin/main", "git checkout -- .", "git clean -fdx",
                               "git push --force origin HEAD", "git stash drop"};
  const char* busyDetails[] = {"rate limited: 120 requests in 60s", "too many claims in flight, retry in 5s"};
  const char* otherKinds[] = {"allow", "release", "claim", "heartbeat"};

  const std::time_t nowSec = std::time(nullptr);
  std::tm lt{};
  localtime_r(&nowSec, &lt);
  const int offset = static_cast<int>(lt.tm_gmtoff);
  // Times follow the bytes written, so they rise evenly over 30 days and end a minute
  // before now, with a little jitter as concurrent hooks give.
  const std::int64_t span = 30LL * 86400 * 1000000;
  const std::int64_t start = static_cast<std::int64_t>(nowSec) * 1000000 - span - 60 * 1000000;

  std::string out;
  out.reserve(1 << 20);
  std::uint64_t written = 0;
  while (written < target) {
    const std::int64_t t = start + static_cast<std::int64_t>(static_cast<double>(span) * written / target) +
                           static_cast<std::int64_t>(rng.below(2000000));
    const std::string& session = sessions[rng.skewed(sessions.size())];
    const std::string& file = files[rng.skewed(files.size())];
    const std::uint64_t roll = rng.below(1000);
    std::string line;
    line.reserve(400);

    if (rng.below(20000) == 0) {  // a line cut short, or a time written as a number
      line = rng.below(2) ? R"({"t":"2026-03-01T09:30:00Z","tool":"Edit","session":")" + session
                          : R"({"t":1772357400,"tool":"Edit","outcome":"deny","session":")" + session + "\"}";
      out += line;
      out += '\n';
      written += line.size() + 1;
      continue;
    }

    line += R"({"t":")";
    appendTime(line, t, offset);
    const char* tool = tools[rng.below(5)];
    line += R"(","hook":"PreToolUse","tool":")";
    line += tool;
    line += R"(","session":")";
    line += session;
    line += '"';

    const char* outcome;
    bool withHolder = true, withResource = true;
    std::string command;
    if (roll < 100) {
      outcome = otherKinds[rng.below(4)];
      withHolder = false;
    } else if (roll < 330) {
      outcome = "deny";
    } else if (roll < 520) {
      outcome = "waited";
    } else if (roll < 680) {
      outcome = "warn";
    } else if (roll < 820) {
      outcome = "shared-edit";
    } else if (roll < 900) {
      outcome = "git-deny";
      tool = "Bash";
      withHolder = false;
      withResource = false;
      command = gitCommands[rng.below(5)];
    } else {
      outcome = "busy";
      withHolder = false;
      withResource = rng.below(2) == 0;
      command = busyDetails[rng.below(2)];
    }
    std::string holder;
    if (withHolder) {
      holder = sessions[rng.skewed(sessions.size())];
      if (holder == session) holder = sessions[(rng.below(sessions.size()))];
      line += R"(,"holder":")" + holder + '"';
    }
    if (withResource) line += R"(,"resource":")" + file + '"';
    line += R"(,"outcome":")";
    line += outcome;
    line += '"';
    if (command.empty() && withHolder && rng.below(2)) {
      command = "lease held by " + holder.substr(0, 8) + " in ~/src/" + file.substr(0, file.find('/')) +
                "@laptop since " + std::to_string(rng.below(50) + 1) + "m";
    }
    if (!command.empty()) line += R"(,"command":")" + command + '"';
    line += R"(,"cwd":"/home/dev/src/)" + file.substr(0, file.find('/')) + R"(","pid":)" +
            std::to_string(1000 + rng.below(60000)) + "}";
    out += line;
    out += '\n';
    written += line.size() + 1;
    if (out.size() > (1 << 20) - 1024) {
      std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), f);
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
