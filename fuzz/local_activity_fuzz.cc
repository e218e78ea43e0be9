// The local-activity file read through Board::LocalActivity, the page's own road to it.
//
// Input: the session asked for, a line feed, then the file's bytes, where 0xFE b n
// stands for (n + 1) * 4 KiB bytes of b (so lines around the 64 KiB limit are reachable).
// The file sits in a scratch home directory, in memory when /dev/shm exists.
//
// Properties: the call fails exactly when some line does not fit in 64 KiB with its line
// feed; otherwise every line returned is of the session, has a time and an accepted kind,
// the list is newest first and at most 50 long, and (for short files) it holds the same
// lines as reading each line of the file alone would give.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/activity.h"
#include "core/board.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path home;
  fs::path file;
  std::unique_ptr<varko::Board> board;

  Scratch() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string dir = (base / "varko-fuzz-activity-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    home = dir;
    fs::create_directories(home / ".varko" / "hooks");
    file = home / ".varko" / "hooks" / "activity.jsonl";
    varko::BoardConfig config;
    config.api = "";  // never used: LocalActivity reads only the file
    config.home = home;
    board = std::make_unique<varko::Board>(config);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  auto read(std::string_view session, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    return board->LocalActivity(session);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

bool before(const varko::LocalActivityLine& a, const varko::LocalActivityLine& b) {
  return std::tie(a.t, a.kind, a.tool, a.session) < std::tie(b.t, b.kind, b.tool, b.session);
}

bool accepted(const std::string& kind) {
  return std::find(varko::kLocalActivityKinds.begin(), varko::kLocalActivityKinds.end(), kind) !=
         varko::kLocalActivityKinds.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varko;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view session = nl == std::string_view::npos ? input : input.substr(0, nl);
  static std::string text;  // kept between inputs (see expandInto)
  text.clear();
  if (nl != std::string_view::npos) fuzz::expandInto(text, input.substr(nl + 1), 4 * 1024, 256 * 1024);

  bool tooLong = false;
  std::vector<std::string_view> lines;
  fuzz::forEachRawLine(text, [&](fuzz::RawLine line) {
    if (line.text.size() >= kMaxActivityLineBytes) tooLong = true;
    lines.push_back(line.text);
  });

  auto got = scratch().read(session, text);
  FUZZ_CHECK(got.ok() != tooLong);
  if (!got.ok()) return 0;
  const std::vector<LocalActivityLine> result = got->value_or(std::vector<LocalActivityLine>{});
  FUZZ_CHECK(result.size() <= kLocalActivityLimit);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const LocalActivityLine& l = result[i];
    FUZZ_CHECK(l.session == session);
    FUZZ_CHECK(!l.t.isZero());
    FUZZ_CHECK(accepted(l.kind));
    FUZZ_CHECK(i == 0 || result[i - 1].t >= l.t);
    FUZZ_CHECK(fuzz::validUtf8(toJson(l).dump()));
  }

  if (lines.size() > 16) return 0;
  // Each line alone: what qualifies there must be what the whole file returns.
  std::vector<LocalActivityLine> alone;
  for (std::string_view line : lines) {
    static std::string lineAlone;
    lineAlone.assign(line);
    lineAlone += '\n';
    auto one = scratch().read(session, lineAlone);
    FUZZ_CHECK(one.ok());
    if (*one) {
      FUZZ_CHECK((*one)->size() == 1);
      alone.push_back((**one)[0]);
    }
  }
  // Without a qualifying line the list is absent (null for the page), not empty.
  FUZZ_CHECK(got->has_value() == !alone.empty());
  std::sort(alone.begin(), alone.end(), [](const auto& a, const auto& b) { return before(b, a); });
  std::vector<LocalActivityLine> sorted = result;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return before(b, a); });
  if (alone.size() <= kLocalActivityLimit) {
    FUZZ_CHECK(sorted == alone);
  } else {
    // Lines with the same time may be cut in any order; the times kept must agree.
    FUZZ_CHECK(sorted.size() == kLocalActivityLimit);
    for (std::size_t i = 0; i < sorted.size(); ++i) FUZZ_CHECK(sorted[i].t == alone[i].t);
  }
  return 0;
}
