// The change stream's line reader (LineReader) and announcement test, fed in chunks.
//
// Input: the first byte picks the line limit (even: the stream's own 64 KiB; odd: a
// small limit, byte >> 1, to reach the boundary often). The rest is the stream's bytes,
// where 0xFD ends a chunk (the reader is fed chunk by chunk, as the network hands them
// over) and 0xFE b n stands for (n + 1) * 4 KiB bytes of b.
//
// Oracle: the whole stream split at line feeds. The reader must hand on exactly the lines
// before the first one longer than the limit (carriage return before the line feed
// dropped), refuse the chunk holding that line and everything after it, and on a clean
// end hand on a last unterminated line. Wherever the chunks are cut, the announcements
// are the lines that are exactly "event: change" or "event: ready".
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "core/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varko;
  if (size == 0) return 0;
  const std::size_t limit = data[0] % 2 == 0 ? kMaxStreamLine : data[0] >> 1;

  // Room for a few lines around the 64 KiB limit, and no more: bigger streams only slow
  // the search down.
  constexpr std::size_t kBudget = 160 * 1024;
  // Kept between inputs (see expandInto). A chunk is a range of `whole`.
  static std::string whole;
  static std::vector<std::pair<std::size_t, std::size_t>> chunks;
  whole.clear();
  chunks.clear();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || static_cast<unsigned char>(rest[i]) == 0xFD) {
      const std::size_t from = whole.size();
      fuzz::expandInto(whole, rest.substr(start, i - start), 4 * 1024, kBudget);
      chunks.emplace_back(from, whole.size() - from);
      start = i + 1;
    }
  }

  // The oracle first, as views into the whole stream, so the reader's lines are checked
  // as they come without copies.
  static std::vector<std::string_view> want;
  want.clear();
  bool overlong = false;
  std::size_t at = 0;  // where the next line starts
  fuzz::forEachRawLine(whole, [&](fuzz::RawLine line) {
    if (overlong) return;
    if (line.text.size() > limit) {
      overlong = true;
      return;
    }
    want.push_back(fuzz::withoutCr(line.text));
    at += line.text.size() + 1;
  });

  std::size_t delivered = 0;
  LineReader reader(limit, [&](std::string_view line) {
    FUZZ_CHECK(delivered < want.size() && line == want[delivered]);
    FUZZ_CHECK(isChangeAnnouncement(line) == (line == "event: change" || line == "event: ready"));
    ++delivered;
  });
  bool refused = false;
  std::size_t accepted = 0;      // bytes of the chunks accepted before the refusal
  std::size_t refusedChunk = 0;  // size of the chunk that was refused
  for (const auto& [from, length] : chunks) {
    const bool ok = reader.feed(std::string_view(whole).substr(from, length));
    FUZZ_CHECK(!refused || !ok);  // a spent reader stays spent
    if (!ok && !refused) refusedChunk = length;
    if (!ok) refused = true;
    if (!refused) accepted += length;
  }
  if (!refused) reader.finish();

  FUZZ_CHECK(delivered == want.size());
  FUZZ_CHECK(refused == overlong);
  if (overlong) {
    // Refused in the very chunk that carries the line's first byte beyond the limit.
    const std::size_t firstTooMany = at + limit;
    FUZZ_CHECK(accepted <= firstTooMany && firstTooMany < accepted + refusedChunk);
  }
  return 0;
}
