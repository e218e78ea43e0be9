// Reading the hook log (readEvents): line by line, across read chunks, and the lines
// that are skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "conflicts_fixture.h"
#include "core/hook_log_reader.h"

namespace varko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
using varko::testing::T;

// The string stream hands over bytes unchanged, so a carriage return or a broken UTF-8 byte in a
// case reaches readEvents as written.
std::vector<Event> read(const std::string& text) {
  std::istringstream in(text);
  return readEvents(in);
}


// Each case is read three ways: alone, between two good lines, and joined with all the other cases
// in one file. The last two show that a skipped line takes no neighbour with it.
TEST(ReadEvents, LineByLine) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Event> want;  // nullopt: the line is skipped
  };
  Event full;
  full.t = T("2026-03-01T09:30:00.123456789+01:00");
  full.tool = "Edit";
  full.session = "s1";
  full.holder = "h1";
  full.resource = "shop/cart.go";
  full.outcome = "deny";
  full.command = "sed -i x";
  // Only the outcome is set, so comparing with this event also checks that every other field, the
  // time included, kept its default.
  Event bare;
  bare.outcome = "busy";
  Event folded = full;
  folded.outcome = "waited";

  const Case cases[] = {
      {"every field", R"({"t":"2026-03-01T09:30:00.123456789+01:00","tool":"Edit","session":"s1",)"
                      R"("holder":"h1","resource":"shop/cart.go","outcome":"deny","command":"sed -i x"})",
       full},
      {"keys regardless of case, others ignored",
       R"({"T":"2026-03-01T09:30:00.123456789+01:00","TOOL":"Edit","Session":"s1","hOlder":"h1",)"
       R"("Resource":"shop/cart.go","OUTCOME":"waited","Command":"sed -i x","pid":7,"extra":{"a":[1]}})",
       folded},
      {"no t is the zero time, nulls leave fields", R"({"outcome":"busy","tool":null,"t":null})", bare},
      {"the last of two matching keys wins", R"({"outcome":"allow","Outcome":"busy"})", bare},
      {"look-alike keys ignored, escaped ones match",
       R"({"outcome":"deny","0UTCOME":"warn","outcomes":"warn","outcome\u0000":"warn","OUT\u0043OME":"busy"})", bare},
      {"carriage return dropped", "{\"outcome\":\"busy\"}\r", bare},
      {"empty line", "", std::nullopt},
      {"not JSON", "{\"outcome\":\"deny\"", std::nullopt},
      {"trailing garbage", "{\"outcome\":\"deny\"} x", std::nullopt},
      {"t as a number", R"({"t":1700000000,"outcome":"deny"})", std::nullopt},
      {"t not RFC 3339", R"({"t":"2026-03-01 09:30:00","outcome":"deny"})", std::nullopt},
      {"text field of the wrong type", R"({"session":["s1"],"outcome":"deny"})", std::nullopt},
      {"not an object", R"(["deny"])", std::nullopt},
      {"other outcome", R"({"outcome":"allow"})", std::nullopt},
      {"outcome compared with case", R"({"outcome":"Deny"})", std::nullopt},
      {"no outcome", R"({"session":"s1"})", std::nullopt},
      {"null line", "null", std::nullopt},
      {"a string line", R"("deny")", std::nullopt},
      {"whitespace around the object", " \t{\"outcome\":\"busy\"} \t", bare},
      {"whitespace only", " \t ", std::nullopt},
      {"two objects on one line", R"({"outcome":"deny"} {"outcome":"busy"})", std::nullopt},
      {"a closing brace too many", R"({"outcome":"busy"}})", std::nullopt},
      {"a raw tab inside a string", "{\"outcome\":\"busy\",\"tool\":\"a\tb\"}", std::nullopt},
      // Odd values keep the line: broken text is replaced, numbers nobody reads are skipped.
      {"a path that is not UTF-8", "{\"outcome\":\"busy\",\"resource\":\"a\xff\",\"tool\":\"\\udc00\"}",
       [] {
         Event e;
         e.outcome = "busy";
         // The stray byte 0xff becomes U+FFFD, which is EF BF BD in UTF-8. The lone surrogate
         // escape in "tool" ends up as the same character.
         e.resource = "a\xEF\xBF\xBD";
         e.tool = "\xEF\xBF\xBD";
         return e;
       }()},
      {"numbers that do not fit, under other keys", R"({"outcome":"busy","pid":1e400,"n":123456789012345678901234567890})",
       bare},
      {"the last of two outcomes wins", R"({"outcome":"deny","outcome":"busy"})", bare},
      {"a time with more than nine fraction digits", R"({"t":"2026-03-01T09:30:00.1234567899+01:00","outcome":"busy"})",
       [] {
         Event e;
         e.outcome = "busy";
         // Digits after the ninth are cut off, not rounded: .1234567899 gives .123456789, where
         // rounding would give .123456790.
         e.t = T("2026-03-01T09:30:00.123456789+01:00");
         return e;
       }()},
      // Lines that only make sense together are still taken one by one.
      {"an object spread over two lines", "{\"outcome\":\n\"busy\"}", std::nullopt},
      {"an unfinished object, then a whole one", "{\"outcome\":\"deny\",\n{\"outcome\":\"busy\"}", bare},
  };
  // Both neighbours have an outcome that is kept, and their sessions tell them apart, so a lost or
  // swapped neighbour shows up by name.
  const std::string before = R"({"outcome":"warn","session":"before"})";
  const std::string after = R"({"outcome":"warn","session":"after"})";
  std::string file;
  std::vector<Event> wantAll;
  for (const auto& c : cases) {
    std::vector<Event> want;
    // A case yields at most one event, even the ones that hold two physical lines.
    if (c.want) want.push_back(*c.want);
    EXPECT_EQ(read(c.line + "\n"), want) << c.name;
    // Between good lines, as most lines of a log are.
    std::vector<Event> got = read(before + "\n" + c.line + "\n" + after + "\n");
    // This has to stop the test on a mismatch, because front(), back() and got[1] below need the
    // elements to be there. A skipped line leaves 2 events, a kept one 3.
    ASSERT_EQ(got.size(), want.size() + 2) << c.name;
    EXPECT_EQ(got.front().session, "before") << c.name;
    EXPECT_EQ(got.back().session, "after") << c.name;
    if (c.want) {
      EXPECT_EQ(got[1], *c.want) << c.name;
    }
    // Cases with a line feed inside are joined as they are, so their halves are also read as
    // separate lines here.
    file += c.line + "\n";
    wantAll.insert(wantAll.end(), want.begin(), want.end());
  }
  // All together: skipped lines never disturb the lines around them.
  EXPECT_EQ(read(file), wantAll);
}

TEST(ReadEvents, EveryConflictOutcomeIsRead) {
  std::string file;
  // One line is built for each entry of conflictOutcomes, while the expected names are written out
  // below. Adding, removing or reordering an entry therefore fails here until the list is changed
  // too.
  for (std::string_view outcome : conflictOutcomes) file += R"({"outcome":")" + std::string(outcome) + "\"}\n";
  std::vector<std::string> got;
  for (const Event& e : read(file)) got.push_back(e.outcome);
  EXPECT_THAT(got, ElementsAre("deny", "waited", "warn", "shared-edit", "git-deny", "busy"));
}

TEST(ReadEvents, LastLineNeedsNoLineFeed) {
  auto got = read("{\"outcome\":\"warn\",\"session\":\"a\"}\n{\"outcome\":\"busy\",\"session\":\"b\"}");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].session, "b");
}

// A line of `size` bytes (before its line feed) that is a valid event of session `s`.
std::string lineOfSize(std::size_t size, std::string_view s) {
  // The part before the padding takes 42 bytes plus the session name.
  std::string head = R"({"outcome":"deny","session":")" + std::string(s) + R"(","command":")";
  // The 2 is for the closing quote and brace. With size 60 and session "a" the head is 43 bytes,
  // so 15 x's follow. A size below head.size() + 2 would wrap around, as the arithmetic is
  // unsigned.
  std::string line = head + std::string(size - head.size() - 2, 'x') + "\"}";
  // An ASSERT cannot be used here, since it returns without a value and this function returns a
  // string.
  EXPECT_EQ(line.size(), size);
  return line;
}

TEST(ReadEvents, OverlongLineIsSkippedAndReadingGoesOn) {
  const std::size_t fits = kMaxHookLogLine - 1;  // with its line feed, exactly the limit
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> sessions;
  };
  // The limit counts the line feed even where the file ends without one: a last line of
  // kMaxHookLogLine bytes is skipped, and one byte less is kept. The line of three times the limit
  // checks that the rest of an over-long line is dropped up to its line feed.
  const Case cases[] = {
      {"longest line that fits",
       lineOfSize(60, "a") + "\n" + lineOfSize(fits, "b") + "\n" + lineOfSize(60, "c") + "\n", {"a", "b", "c"}},
      {"one byte too long",
       lineOfSize(60, "a") + "\n" + lineOfSize(fits + 1, "b") + "\n" + lineOfSize(60, "c") + "\n", {"a", "c"}},
      {"far too long, twice",
       lineOfSize(3 * kMaxHookLogLine, "b") + "\n" + lineOfSize(60, "c") + "\n" +
           lineOfSize(kMaxHookLogLine + 7, "d") + "\n" + lineOfSize(60, "e"),
       {"c", "e"}},
      {"too long at the end without a line feed",
       lineOfSize(60, "a") + "\n" + lineOfSize(fits + 1, "b"), {"a"}},
      {"longest last line without a line feed", lineOfSize(60, "a") + "\n" + lineOfSize(fits, "b"), {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The session letters tell which lines came through and in what order.
    for (const Event& e : read(c.file)) got.push_back(e.session);
    EXPECT_EQ(got, c.sessions) << c.name;
  }
}

TEST(ReadEvents, LinesAcrossReadChunksKeepFileOrder) {
  // Lines of many lengths, so that line ends fall on every side of the read chunks.
  std::string file;
  std::vector<std::string> want;
  for (int i = 0; i < 20000; ++i) {
    const std::string s = std::to_string(i);
    file += lineOfSize(60 + static_cast<std::size_t>(i * 7919 % 600), s) + (i % 3 ? "\n" : "\r\n");
    want.push_back(s);
  }
  std::vector<std::string> got;
  for (const Event& e : read(file)) got.push_back(e.session);
  // Comparing the whole list catches a line lost, read twice or out of order at a chunk edge.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace varko
