// The hook-log reader (readEvents) over a whole log.
//
// The reader fills a large buffer in chunks, moves partial lines to its front, hands
// runs of lines to one or two decoders and skips over-long lines; each of those is a
// place to lose, split or reorder a line. Two oracles:
//  - shifting every byte of the log by a padding line of spaces (no event) moves every
//    chunk edge, and must change nothing;
//  - for logs of a few lines, reading each line alone must give the same events in file
//    order, leaving out lines that don't fit in 1 MiB with their line feed.
// Every event carries one of the six conflict outcomes.
//
// Each read allocates the reader's whole 1 MiB buffer, which an ASan build pays for with
// fresh pages every time; the per-line oracle is kept to a few lines for that reason.
//
// Input: the log's bytes, where 0xFE b n stands for (n + 1) * 8 KiB bytes of b (so that
// lines around the 1 MiB limit and the reader's 256 KiB chunks are reachable).
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/hook_log_reader.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kMaxOracleLines = 3;

std::vector<varko::Event> read(std::string_view text) {
  // A stream straight over the bytes: no copy of a large log per read.
  struct View : std::streambuf {
    explicit View(std::string_view t) {
      char* p = const_cast<char*>(t.data());
      setg(p, p, p + t.size());
    }
  } buf(text);
  std::istream in(&buf);
  return varko::readEvents(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varko;
  static std::string log;  // kept between inputs (see expandInto)
  log.clear();
  fuzz::expandInto(log, std::string_view(reinterpret_cast<const char*>(data), size), 8 * 1024, 3 << 19);
  const std::vector<Event> events = read(log);

  for (const Event& e : events) {
    FUZZ_CHECK(conflictOutcomes.contains(e.outcome));
    const std::string text = toJson(e).dump();  // throws on text that isn't UTF-8
    FUZZ_CHECK(fuzz::validUtf8(text));
  }

  std::size_t shift = 0;
  for (std::size_t i = 0; i < size && i < 3; ++i) shift = shift * 251 + data[i];
  shift %= 300 * 1024;
  static std::string shifted;
  shifted.assign(shift, ' ');
  shifted += '\n';
  shifted += log;
  FUZZ_CHECK(read(shifted) == events);

  std::size_t lines = 0;
  fuzz::forEachRawLine(log, [&](fuzz::RawLine) { ++lines; });
  if (lines > kMaxOracleLines) return 0;
  std::vector<Event> expected;
  fuzz::forEachRawLine(log, [&](fuzz::RawLine line) {
    if (line.text.size() >= kMaxHookLogLine) return;  // with its line feed it can't fit
    std::vector<Event> got = read(line.text);
    FUZZ_CHECK(got.size() <= 1);
    for (Event& e : got) expected.push_back(std::move(e));
  });
  FUZZ_CHECK(events == expected);
  return 0;
}
