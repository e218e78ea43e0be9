// Event sources (hook log, service reply, merge) and the conflicts report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "core/conflicts.h"
#include "core/hook_log.h"

namespace varko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Follows conflict events from their sources to the finished report. readEvents takes hook log
// text line by line, parseRemoteEvents decodes the service's reply, mergeEvents joins the two
// lists, buildConflicts reduces the result to counts and lists for a time window, and toJson
// writes it out. T and E keep times and events short; T marks the test as failed on bad text but
// returns the zero time, so the caller carries on. The report tests use kNow, noon at +01:00, as
// the present, so an event at 11:30+01:00 is half an hour old.
Time T(std::string_view text) {
  auto t = Time::parse(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Time());
}

// The outcome defaults to deny and the tool is always Edit. The command stays empty, so tests that
// need one set it afterwards.
Event E(std::string_view t, std::string session, std::string holder, std::string resource,
        std::string outcome = "deny") {
  Event e;
  e.t = T(t);
  e.tool = "Edit";
  e.session = std::move(session);
  e.holder = std::move(holder);
  e.resource = std::move(resource);
  e.outcome = std::move(outcome);
  return e;
}

// Lets tests pass log text directly; the stream only has to live until readEvents returns its
// vector.
std::vector<Event> read(const std::string& text) {
  std::istringstream in(text);
  return readEvents(in);
}

// ---- readEvents ----

TEST(ReadEvents, LineByLine) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Event> want;  // nullopt: the line is skipped
  };
  Event full;
  // All nine fraction digits are used, so a reader that kept only milliseconds or microseconds
  // would fail the comparison.
  full.t = T("2026-03-01T09:30:00.123456789+01:00");
  full.tool = "Edit";
  full.session = "s1";
  full.holder = "h1";
  full.resource = "shop/cart.go";
  full.outcome = "deny";
  full.command = "sed -i x";
  // Has an outcome and nothing else, with t at the zero time. It is the expected event for the
  // rows in which only the outcome is read.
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
         e.resource = "a\xEF\xBF\xBD";
         e.tool = "\xEF\xBF\xBD";
         return e;
       }()},
      {"numbers that do not fit, under other keys", R"({"outcome":"busy","pid":1e400,"n":123456789012345678901234567890})",
       bare},
      {"the last of two outcomes wins", R"({"outcome":"deny","outcome":"busy"})", bare},
      {"a time with more than nine fraction digits", R"({"t":"2026-03-01T09:30:00.1234567899+01:00","outcome":"busy"})",
       [] {
         // Digits after the ninth are cut, not rounded: .1234567899 becomes .123456789, where
         // rounding would give .123456790.
         Event e;
         e.outcome = "busy";
         e.t = T("2026-03-01T09:30:00.123456789+01:00");
         return e;
       }()},
      // Lines that only make sense together are still taken one by one.
      {"an object spread over two lines", "{\"outcome\":\n\"busy\"}", std::nullopt},
      {"an unfinished object, then a whole one", "{\"outcome\":\"deny\",\n{\"outcome\":\"busy\"}", bare},
  };
  // The two neighbours carry sessions that no row uses, so the checks can tell them from the event
  // between them.
  const std::string before = R"({"outcome":"warn","session":"before"})";
  const std::string after = R"({"outcome":"warn","session":"after"})";
  std::string file;
  std::vector<Event> wantAll;
  // Each row is read alone, then between two good lines, and finally as part of one file made of
  // all the rows. A row may contain a line feed of its own: the unfinished object followed by a
  // whole one is two lines, of which the second gives the one expected event.
  for (const auto& c : cases) {
    std::vector<Event> want;
    if (c.want) want.push_back(*c.want);
    EXPECT_EQ(read(c.line + "\n"), want) << c.name;
    // Between good lines, as most lines of a log are.
    std::vector<Event> got = read(before + "\n" + c.line + "\n" + after + "\n");
    // Stops here on a wrong count, because front, back and got[1] below need those elements to
    // exist.
    ASSERT_EQ(got.size(), want.size() + 2) << c.name;
    EXPECT_EQ(got.front().session, "before") << c.name;
    EXPECT_EQ(got.back().session, "after") << c.name;
    if (c.want) {
      EXPECT_EQ(got[1], *c.want) << c.name;
    }
    file += c.line + "\n";
    wantAll.insert(wantAll.end(), want.begin(), want.end());
  }
  // All together: skipped lines never disturb the lines around them.
  EXPECT_EQ(read(file), wantAll);
}

TEST(ReadEvents, EveryConflictOutcomeIsRead) {
  std::string file;
  // One line is written for each word in conflictOutcomes. The literal list below pins the words
  // and their order, so a word added there fails this test until it is added here too.
  for (std::string_view outcome : conflictOutcomes) file += R"({"outcome":")" + std::string(outcome) + "\"}\n";
  std::vector<std::string> got;
  for (const Event& e : read(file)) got.push_back(e.outcome);
  EXPECT_THAT(got, ElementsAre("deny", "waited", "warn", "shared-edit", "git-deny", "busy"));
}

TEST(ReadEvents, LastLineNeedsNoLineFeed) {
  // The second line ends with the text itself, so a reader that finished a line only at a line
  // feed would lose session b.
  auto got = read("{\"outcome\":\"warn\",\"session\":\"a\"}\n{\"outcome\":\"busy\",\"session\":\"b\"}");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].session, "b");
}

// A line of `size` bytes (before its line feed) that is a valid event of session `s`.
std::string lineOfSize(std::size_t size, std::string_view s) {
  std::string head = R"({"outcome":"deny","session":")" + std::string(s) + R"(","command":")";
  // The 2 stands for the closing quote and brace. With a one-letter session the head is 43 bytes,
  // so a size of 60 gets 15 x's. The size must be at least the head plus 2, since the subtraction
  // is unsigned and would wrap to a huge number.
  std::string line = head + std::string(size - head.size() - 2, 'x') + "\"}";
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
  // The same limit holds for a last line without a line feed: at fits + 1 bytes it is exactly
  // kMaxHookLogLine long and is still skipped. After an overlong line reading resumes behind that
  // line's own line feed, so the line after it is kept even when the skipped one was three times
  // the limit.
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
    // 7919 shares no factor with 600, so the lengths run through every value from 60 to 659 before
    // repeating. Every third line ends in a carriage return and line feed, which puts both kinds
    // of ending at many offsets.
    file += lineOfSize(60 + static_cast<std::size_t>(i * 7919 % 600), s) + (i % 3 ? "\n" : "\r\n");
    want.push_back(s);
  }
  std::vector<std::string> got;
  for (const Event& e : read(file)) got.push_back(e.session);
  EXPECT_EQ(got, want);
}

// ---- Event JSON ----

TEST(EventJson, OmitsEmptyHolderResourceAndCommand) {
  // The time has trailing zeros in its fraction to show that they are dropped, while the +01:00
  // offset is kept instead of being turned into UTC.
  Event e = E("2026-03-01T09:30:00.120000000+01:00", "s1", "", "", "busy");
  EXPECT_EQ(toJson(e).dump(), R"({"t":"2026-03-01T09:30:00.12+01:00","tool":"Edit","session":"s1","outcome":"busy"})");
  e.holder = "h";
  e.resource = "r";
  e.command = "c";
  // Emptied on purpose: tool is written even when it has no text, while the three fields set above
  // appear only because they now have some.
  e.tool = "";
  EXPECT_EQ(toJson(e).dump(),
            R"({"t":"2026-03-01T09:30:00.12+01:00","tool":"","session":"s1","holder":"h","resource":"r",)"
            R"("outcome":"busy","command":"c"})");
}

// ---- The service's events ----

TEST(ParseRemoteEvents, DetailBecomesTheCommand) {
  // The four events cover detail beside command in either order, command without detail, and
  // detail in capitals followed by a null one. Only detail feeds the command, so the third event
  // has none, and the null leaves d4 in place.
  auto got = parseRemoteEvents(R"({"events":[
    {"t":"2026-03-01T10:00:00Z","session":"s1","outcome":"deny","command":"c1","detail":"d1"},
    {"detail":"d2","Command":"c2","outcome":"released"},
    {"t":"2026-03-01T10:00:00-05:00","command":"c3","outcome":"deny","other":1},
    {"DETAIL":"d4","outcome":"whatever","detail":null}]})");
  // The result must hold a value before it is dereferenced below, so a failed decode stops the
  // test here and prints its message.
  ASSERT_TRUE(got.ok()) << got.error().message;
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].command, "d1");
  EXPECT_EQ((*got)[1].command, "d2");
  EXPECT_EQ((*got)[1].outcome, "released");  // outcomes outside the six pass through
  EXPECT_EQ((*got)[2].command, "");
  EXPECT_EQ((*got)[2].t.format(), "2026-03-01T10:00:00-05:00");
  EXPECT_EQ((*got)[3].command, "d4");
}

TEST(ParseRemoteEvents, EmptyAndMalformedReplies) {
  struct Case {
    const char* reply;
    bool ok;
  };
  // An absent list is an empty one, whether the key is missing, its value is null or the whole
  // reply is null. One bad field, such as a numeric t, fails the reply as a whole, unlike the hook
  // log, where it costs only its own line.
  const Case cases[] = {
      {"{}", true},
      {R"({"events":null})", true},
      {"null", true},
      {R"({"events":[]})", true},
      {R"({"events":{}})", false},
      {R"({"events":[{"t":5}]})", false},
      {R"({"events":[{"detail":1}]})", false},
      {R"({"events":[)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = parseRemoteEvents(c.reply);
    EXPECT_EQ(got.ok(), c.ok) << c.reply;
    if (got.ok()) {
      EXPECT_THAT(*got, IsEmpty()) << c.reply;
    } else {
      EXPECT_EQ(got.error().kind, ErrorKind::decode) << c.reply;
    }
  }
}

// ---- mergeEvents ----

TEST(MergeEvents, LocalEventsBeforeTheEarliestRemoteOneFollowTheRemoteList) {
  const std::vector<Event> remote = {E("2026-03-01T10:00:00Z", "r1", "", ""), E("2026-03-01T09:00:00Z", "r2", "", "")};
  // The earliest remote event is at 09:00Z, and only local events strictly before it are kept. So
  // l1 stays, l2 at that very instant goes, and l3 goes as well.
  const std::vector<Event> local = {E("2026-03-01T08:59:00Z", "l1", "", ""), E("2026-03-01T09:00:00Z", "l2", "", ""),
                                    E("2026-03-01T09:30:00Z", "l3", "", "")};
  std::vector<std::string> got;
  for (const Event& e : mergeEvents(remote, local)) got.push_back(e.session);
  EXPECT_THAT(got, ElementsAre("r1", "r2", "l1"));

  // Offsets do not matter, instants do: 09:00Z is 10:00+01:00.
  const std::vector<Event> remoteShifted = {E("2026-03-01T10:00:00+01:00", "r", "", "")};
  // The two are r and l1. Comparing the written clock times would put all three local events
  // before 10:00 and give four.
  EXPECT_EQ(mergeEvents(remoteShifted, local).size(), 2u);

  const std::vector<Event> old = {E("1999-01-01T00:00:00Z", "x", "", ""), E("2030-01-01T00:00:00Z", "y", "", "")};
  // Without remote events there is no cut-off, so the local list comes back whole and in its own
  // order.
  EXPECT_EQ(mergeEvents({}, old), old);
}

// ---- buildConflicts ----

const Time kNow = T("2026-03-01T12:00:00+01:00");

TEST(BuildConflicts, WindowEdges) {
  struct Case {
    const char* name;
    Time t;
    bool inside;
  };
  // The window includes both of its ends; one nanosecond beyond either of them is outside.
  const Time since = kNow.plus(-1h);
  const Case cases[] = {
      {"exactly the start", since, true},
      {"a nanosecond before the start", since.plus(-1ns), false},
      {"exactly now", kNow, true},
      {"a nanosecond after now", kNow.plus(1ns), false},
      {"the zero time", Time(), false},
  };
  for (const auto& c : cases) {
    // The date is a placeholder that the next line replaces. Session, holder and resource are all
    // filled in, so an event inside the window shows up in each list checked below.
    Event e = E("2026-01-01T00:00:00Z", "s", "h", "f", "deny");
    e.t = c.t;
    Conflicts r = buildConflicts(std::vector{e}, {}, kNow, 1h);
    EXPECT_EQ(r.total, c.inside ? 1 : 0) << c.name;
    EXPECT_EQ(r.recent.size(), c.inside ? 1u : 0u) << c.name;
    EXPECT_EQ(r.hotFiles.size(), c.inside ? 1u : 0u) << c.name;
    EXPECT_EQ(r.pairs.size(), c.inside ? 1u : 0u) << c.name;
    EXPECT_EQ(r.byOutcome.size(), c.inside ? 1u : 0u) << c.name;
  }
  // The start of the window is reported even when there are no events.
  EXPECT_EQ(buildConflicts({}, {}, kNow, 1h).since, since);
}

TEST(BuildConflicts, WhatBlocksRightNow) {
  // h leases shop/cart.go and x leases shop/other.go, so each name can also be tried against the
  // file it does not hold.
  const std::vector<FileLease> leases = {{"shop/cart.go", "h", "", Time()}, {"shop/other.go", "x", "", Time()}};
  struct Case {
    const char* name;
    Duration age;
    std::string outcome, holder, resource;
    bool blocked;
  };
  // To block, an event has to be a deny or busy less than five minutes old, and a named holder
  // must still lease that very resource. At 4:59 the age is 299 seconds and it blocks; at 300 it
  // no longer does. Without a holder the leases are not consulted.
  const Case cases[] = {
      {"deny 4:59 old, holder still leases it", 4min + 59s, "deny", "h", "shop/cart.go", true},
      {"deny exactly 5 minutes old", 5min, "deny", "h", "shop/cart.go", false},
      {"busy without holder, whatever the leases", 1min, "busy", "", "shop/none.go", true},
      {"deny whose holder let go", 1min, "deny", "h", "shop/other.go", false},
      {"deny of a holder leasing another file", 1min, "deny", "x", "shop/cart.go", false},
      {"waited is never blocking", 1min, "waited", "h", "shop/cart.go", false},
      {"deny with neither resource nor holder", 1min, "deny", "", "", true},
      {"busy exactly now", 0s, "busy", "h", "shop/cart.go", true},
  };
  for (const auto& c : cases) {
    Event e = E("2026-01-01T00:00:00Z", "s", c.holder, c.resource, c.outcome);
    e.t = kNow.plus(-c.age);
    Conflicts r = buildConflicts(std::vector{e}, leases, kNow, 24h);
    EXPECT_EQ(r.total, 1) << c.name;  // counted whether blocking or not
    EXPECT_EQ(r.recent.size(), 1u) << c.name;
    EXPECT_EQ(r.blockedNow.size(), c.blocked ? 1u : 0u) << c.name;
  }
}

TEST(BuildConflicts, OneBlockedEntryPerSessionAndResourceTheLaterInList) {
  Event first = E("2026-03-01T11:59:00+01:00", "s", "", "f", "deny");
  first.command = "first";
  Event second = E("2026-03-01T11:58:00+01:00", "s", "", "f", "busy");  // older, but later in the list
  second.command = "second";
  Event otherFile = E("2026-03-01T11:57:00+01:00", "s", "", "g", "deny");
  Event otherSession = E("2026-03-01T11:59:30+01:00", "t", "", "f", "deny");
  // No event names a holder and the oldest is three minutes old, so all four could block. The
  // first two share session and resource, and the later in the list replaces the earlier even
  // though its time is older. The three that remain are then sorted by time: 11:59:30, 11:58 and
  // 11:57.
  Conflicts r = buildConflicts(std::vector{first, second, otherFile, otherSession}, {}, kNow, 1h);
  ASSERT_EQ(r.blockedNow.size(), 3u);
  EXPECT_EQ(r.blockedNow[0], otherSession);  // newest first
  EXPECT_EQ(r.blockedNow[1], second);
  EXPECT_EQ(r.blockedNow[2], otherFile);
}

TEST(BuildConflicts, HotFilesAndPairs) {
  const std::vector<Event> events = {
      E("2026-03-01T11:00:00+01:00", "S1", "H", "F"),
      E("2026-03-01T11:30:00+01:00", "S2", "H", "F", "waited"),
      E("2026-03-01T11:10:00+01:00", "S1", "H", "F"),  // older than the newest: Last stays
      E("2026-03-01T11:05:00+01:00", "S3", "S3", "G"),  // own holder: hot file, no pair
      E("2026-03-01T11:06:00+01:00", "S4", "H", ""),    // no resource: pair, no hot file
      E("2026-03-01T11:07:00+01:00", "", "H", "K"),     // no session: still a pair
      E("2026-03-01T11:08:00+01:00", "", "", "N"),      // nobody named: sessions null
  };
  Conflicts r = buildConflicts(events, {}, kNow, 2h);
  EXPECT_EQ(r.total, 7);
  ASSERT_EQ(r.hotFiles.size(), 4u);
  // F collects three events, and its last time is 11:30 from the second of them, not 11:10 from
  // the third. Names are kept in order of first appearance without repeats: S1 and H, then S2. The
  // files with one event each follow in byte order.
  EXPECT_EQ(r.hotFiles[0], (HotFile{"F", 3, T("2026-03-01T11:30:00+01:00"), {"S1", "H", "S2"}}));
  EXPECT_EQ(r.hotFiles[1], (HotFile{"G", 1, T("2026-03-01T11:05:00+01:00"), {"S3"}}));
  EXPECT_EQ(r.hotFiles[2], (HotFile{"K", 1, T("2026-03-01T11:07:00+01:00"), {"H"}}));
  EXPECT_EQ(r.hotFiles[3].resource, "N");
  // A file with no session or holder to name gets null here, not an empty array.
  EXPECT_EQ(toJson(r.hotFiles[3])["sessions"], nullptr);
  // S1 met H twice and comes first. The others have one each and are ordered by sender and holder
  // joined together: H, S2H, S4H.
  EXPECT_THAT(r.pairs, ElementsAre(Pair{"S1", "H", 2}, Pair{"", "H", 1}, Pair{"S2", "H", 1}, Pair{"S4", "H", 1}));
  EXPECT_EQ(r.byOutcome, (decltype(r.byOutcome){{"deny", 6}, {"waited", 1}}));
}

TEST(BuildConflicts, PairsTieOnFromFollowedByTo) {
  // "ab"+"c" and "a"+"bd": joined "abc" < "abd", although "a" < "ab" as senders.
  const std::vector<Event> events = {E("2026-03-01T11:00:00Z", "a", "bd", ""), E("2026-03-01T11:00:00Z", "ab", "c", "")};
  Conflicts r = buildConflicts(events, {}, kNow, 2h);
  EXPECT_THAT(r.pairs, ElementsAre(Pair{"ab", "c", 1}, Pair{"a", "bd", 1}));
}

TEST(BuildConflicts, RecentIsTheNewestHundredAndHotFilesTheTopTwenty) {
  std::vector<Event> events;
  for (int i = 0; i < 150; ++i) {
    // Resource r00..r24; resource k gets k+1 events where possible, so counts differ.
    char name[8];
    // Padding to two digits makes byte order agree with number order, so r09 sorts before r10.
    std::snprintf(name, sizeof name, "r%02d", i % 25);
    Event e = E("2026-01-01T00:00:00Z", "s" + std::to_string(i), "", name, "warn");
    // 37 shares no factor with 150, so the 150 events fall on 150 different minutes, from 0 to 149
    // before kNow.
    e.t = kNow.plus(-std::chrono::minutes((i * 37) % 150));  // a shuffled order of distinct times
    events.push_back(e);
  }
  Conflicts r = buildConflicts(events, {}, kNow, 24h);
  EXPECT_EQ(r.total, 150);
  ASSERT_EQ(r.recent.size(), 100u);
  for (std::size_t i = 0; i < r.recent.size(); ++i) {
    // One event exists for each minute, so the newest hundred are exactly those 0 to 99 minutes
    // old, and entry i must be i minutes old.
    EXPECT_EQ(r.recent[i].t, kNow.plus(-std::chrono::minutes(i))) << i;
  }
  // 150 events over 25 resources: 6 each, so all tie and byte order decides.
  ASSERT_EQ(r.hotFiles.size(), 20u);
  EXPECT_EQ(r.hotFiles.front().resource, "r00");
  EXPECT_EQ(r.hotFiles.back().resource, "r19");

  // Counts first; among equal counts an upper-case letter sorts before lower case.
  std::vector<Event> more = {E("2026-03-01T10:00:00Z", "s", "", "b"), E("2026-03-01T10:00:00Z", "s", "", "a"),
                             E("2026-03-01T10:00:00Z", "s", "", "B"), E("2026-03-01T10:00:00Z", "s", "", "z"),
                             E("2026-03-01T10:01:00Z", "s", "", "z")};
  std::vector<std::string> order;
  for (const HotFile& h : buildConflicts(more, {}, kNow, 2h).hotFiles) order.push_back(h.resource);
  // z leads with two events. The others have one each and follow byte order, in which B comes
  // before a and b.
  EXPECT_THAT(order, ElementsAre("z", "B", "a", "b"));
}

TEST(BuildConflicts, RecentOfManyEventsIsTheNewestInListOrderOfTies) {
  // Many events over a few distinct times, in a scrambled order: the newest hundred,
  // ties kept in list order, as a stable sort of the whole list would give.
  std::vector<Event> events;
  for (int i = 0; i < 2500; ++i) {
    Event e = E("2026-01-01T00:00:00Z", std::to_string(i), "", "");
    // 61 distinct seconds for 2500 events give about 41 events a second. Seconds 0 and 1 fill 82
    // places, so the limit of 100 falls among the ties of second 2, of which only the first 18 in
    // the list may be kept.
    e.t = kNow.plus(-std::chrono::seconds((i * 7919) % 61));
    events.push_back(e);
  }
  std::vector<Event> want = events;
  // Sorting the whole list stably gives the reference answer. Each session is the event's index,
  // so a tie kept in the wrong order shows up in the comparison.
  std::stable_sort(want.begin(), want.end(), [](const Event& a, const Event& b) { return a.t > b.t; });
  want.resize(100);
  EXPECT_EQ(buildConflicts(events, {}, kNow, 2h).recent, want);
}

TEST(ConflictsJson, EmptyReportHasArraysAndAnObject) {
  Conflicts r = buildConflicts({}, {}, kNow, 1h);
  // Compares the dumped text, so an empty list written as null, a missing key or a changed key
  // order would fail.
  EXPECT_EQ(toJson(r).dump(),
            R"({"since":"2026-03-01T11:00:00+01:00","total":0,"byOutcome":{},"blockedNow":[],"hotFiles":[],)"
            R"("pairs":[],"recent":[]})");
}

TEST(ConflictsJson, FullReportKeyOrder) {
  // A single event with all its names set reaches the hot files, the pairs and the recent list, so
  // one report shows the key order of each kind of entry.
  const std::vector<Event> events = {E("2026-03-01T11:59:00.5+01:00", "s", "h", "f", "busy")};
  Conflicts r = buildConflicts(events, {}, kNow, 1h);
  r.blockedNow.clear();  // the holder holds no lease here anyway
  EXPECT_EQ(toJson(r).dump(),
            R"({"since":"2026-03-01T11:00:00+01:00","total":1,"byOutcome":{"busy":1},"blockedNow":[],)"
            R"("hotFiles":[{"resource":"f","count":1,"last":"2026-03-01T11:59:00.5+01:00","sessions":["s","h"]}],)"
            R"("pairs":[{"from":"s","to":"h","count":1}],)"
            R"("recent":[{"t":"2026-03-01T11:59:00.5+01:00","tool":"Edit","session":"s","holder":"h",)"
            R"("resource":"f","outcome":"busy"}]})");
}

TEST(ConflictsWindow, HoursFromThePage) {
  struct Case {
    std::int64_t hours;
    Duration want;
  };
  const Duration all = std::chrono::hours(876'000);
  // Zero and negative hours mean the whole history, and so does a number too large to hold. One
  // hour is 3.6e12 nanoseconds, so 2,562,047 hours stay just below the signed 64-bit limit of
  // about 9.22337e18, and one hour more would overflow it.
  const Case cases[] = {
      {1, 1h},
      {720, 720h},
      {0, all},
      {-5, all},
      {2'562'047, std::chrono::hours(2'562'047)},  // the largest that fits in nanoseconds
      {2'562'048, all},
      {std::numeric_limits<std::int64_t>::max(), all},
      {std::numeric_limits<std::int64_t>::min(), all},
  };
  for (const auto& c : cases) EXPECT_EQ(conflictsWindow(c.hours), c.want) << c.hours;
  // 100 years of 365 days.
  EXPECT_EQ(kNow.since(kNow.plus(-all)), std::chrono::seconds(100LL * 365 * 86400));
}

}  // namespace
}  // namespace varko
