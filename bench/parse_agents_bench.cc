// parseAgents on a reply of 10,000 claims (about 2,000 sessions), against a bare
// simdjson parse of the same bytes: decoding, building the snapshot and sorting should
// cost little more than parsing alone.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/board.h"

namespace {

// The first `sessions` claims are agent claims, one per session; the rest are file claims dealt
// round the sessions in turn. With 10,000 claims and 2,000 sessions, each session gets one agent
// claim and four file claims. The fixed seed makes every run of one build parse the same bytes.
std::string generateReply(int claims, int sessions) {
  std::mt19937 rng(42);
  const char* states[] = {"working", "waiting for you", "idle"};
  const char* repos[] = {"shop", "billing", "infra", "web-app", "mobile"};
  std::string out = R"({"claims":[)";
  // snprintf cuts an entry that does not fit, which would leave broken JSON, so a longer format
  // needs a larger buffer.
  char buf[512];
  for (int i = 0; i < claims; ++i) {
    const int s = i % sessions;
    if (i) out += ',';
    if (i < sessions) {
      std::snprintf(buf, sizeof buf,
                    R"({"resource":"agents/sess-%05d","reason":"%s · %s — fix flaky test %d in checkout [zuvov %d] [host-%d]","session_id":"sess-%05d","heartbeat_at":"2026-12-15T10:%02d:%02d.%09dZ","created_at":"2026-12-15T09:00:00Z"})",
                    s, states[rng() % 3], repos[rng() % 5], i, i % 7, s % 13, s, static_cast<int>(rng() % 60),
                    static_cast<int>(rng() % 60), static_cast<int>(rng() % 1000000000));
    } else {
      // Claim 2000 is the first to come here: s is 0 again, so sess-00000 gets its first file.
      // These timestamps carry an offset of +01:00, where the agent claims use Z and fractions of
      // a second, so both forms get decoded.
      std::snprintf(buf, sizeof buf,
                    R"({"resource":"%s/src/module_%d/file_%d.go","reason":"editing [zuvov %d] [~/src/%s@laptop-%d]","session_id":"sess-%05d","heartbeat_at":"2026-12-15T10:00:00Z","created_at":"2026-12-15T09:%02d:%02d+01:00"})",
                    repos[rng() % 5], static_cast<int>(rng() % 50), i, i % 5, repos[i % 5], s % 4, s,
                    static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
    }
    out += buf;
  }
  return out + "]}";
}

// Built on the first call and then shared, so both benchmarks read the same bytes.
const std::string& reply() {
  static const std::string r = generateReply(10'000, 2'000);
  return r;
}

void BM_SimdjsonParse(benchmark::State& state) {
  // Kept outside the loop so that its buffers are reused; doc points into them and holds only
  // until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(reply()).get(doc) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMicrosecond);

// The result is destroyed at the end of each pass, so the time includes freeing the snapshot as
// well as building it.
void BM_ParseAgents(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = varko::parseAgents(reply());
    if (!parsed.ok()) state.SkipWithError("parseAgents failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ParseAgents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
