// The small shared pieces: times, escapings, the decoding rules, log records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/escape.h"
#include "core/json.h"
#include "core/log.h"
#include "core/timefmt.h"

namespace varko {
namespace {

TEST(Time, ParsesAndFormatsRfc3339KeepingTheOffset) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2026-12-15T10:00:00Z", "2026-12-15T10:00:00Z"},
      {"2026-12-15T10:00:00.500Z", "2026-12-15T10:00:00.5Z"},
      {"2026-12-15T10:00:00.123456789+01:00", "2026-12-15T10:00:00.123456789+01:00"},
      {"2026-12-15T10:00:00.000000000-05:30", "2026-12-15T10:00:00-05:30"},
      {"2024-02-29T23:59:59+00:00", "2024-02-29T23:59:59Z"},
      // Digits beyond nanoseconds are dropped, never rounded up.
      {"2026-12-15T10:00:00.1234567899Z", "2026-12-15T10:00:00.123456789Z"},
      {"2026-12-15T10:00:00.999999999999999999999+01:00", "2026-12-15T10:00:00.999999999+01:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = Time::parse(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->format(), c.out) << c.in;
  }
}

TEST(Time, RejectsAnythingButStrictRfc3339) {
  for (const char* bad : {"", "2026-12-15", "2026-12-15 10:00:00Z", "2026-12-15T10:00:00",
                          "2026-12-15T10:00:00z", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                          "2026-12-15T24:00:00Z", "2026-12-15T10:60:00Z", "2026-12-15T10:00:60Z",
                          "2026-12-15T10:00:00.Z", "2026-12-15T10:00:00.1234567891",
                          "2026-12-15T10:00:00+24:00", "2026-12-15T10:00:00+0100",
                          "2026-12-15T10:00:00Zjunk", "１０２６-12-15T10:00:00Z", "x"}) {
    EXPECT_FALSE(Time::parse(bad)) << bad;
  }
}

TEST(Time, ZeroIsYearOneAndInstantsCompareAcrossOffsets) {
  EXPECT_TRUE(Time().isZero());
  EXPECT_TRUE(Time::parse("0001-01-01T00:00:00Z")->isZero());
  auto a = *Time::parse("2026-12-15T10:00:00Z");
  auto b = *Time::parse("2026-12-15T11:00:00+01:00");
  EXPECT_EQ(a, b);
  EXPECT_LT(*Time::parse("2026-12-15T09:59:59.999999999Z"), a);
}

TEST(Time, ArithmeticSaturatesInsteadOfOverflowing) {
  auto t = *Time::parse("2026-12-15T10:00:00Z");
  EXPECT_EQ(t.plus(std::chrono::hours(-1)).format(), "2026-12-15T09:00:00Z");
  EXPECT_EQ(t.plus(Duration(-1)).format(), "2026-12-15T09:59:59.999999999Z");
  EXPECT_EQ(t.since(Time()).count(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Time().since(t).count(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(t.since(t.plus(std::chrono::seconds(-2))), std::chrono::seconds(2));
}

TEST(Escape, QueryAndPathSegmentEscapings) {
  struct Case {
    std::string_view in, query, path;
  };
  const Case cases[] = {
      {"a b:c/d", "a+b%3Ac%2Fd", "a%20b:c%2Fd"},
      {"x/y:z@w", "x%2Fy%3Az%40w", "x%2Fy:z@w"},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"$&+=", "%24%26%2B%3D", "$&+="},
      {"é?#%", "%C3%A9%3F%23%25", "%C3%A9%3F%23%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(pathEscape(c.in), c.path) << c.in;
  }
}

struct Record {
  std::string name;
  bool flag = false;
  std::int64_t count = 0;
  double score = 0;
  std::vector<std::string> tags;
};

Status decodeRecord(std::string_view text, Record& r) {
  static constexpr std::array<std::string_view, 5> kNames = {"name", "flag", "count", "score", "tags"};
  auto root = json::parse(text);
  if (!root.ok()) return root.error();
  return json::decodeObject(*root, "record", kNames, [&](int i, json::Element v) -> Status {
    switch (i) {
      case 0: return json::readString(v, "name", r.name);
      case 1: return json::readBool(v, "flag", r.flag);
      case 2: return json::readInt64(v, "count", r.count);
      case 3: return json::readDouble(v, "score", r.score);
      default:
        return json::decodeArray(v, "tags", [&](json::Element item) -> Status {
          return json::readString(item, "tag", r.tags.emplace_back());
        });
    }
  });
}

// Each decodes into a record that starts as {"keep", false, 7, 0.5, {"t"}}; a failing case
// states only that it fails.
struct RecordCase {
  std::string json;
  bool ok;
  Record want = {};
};

void expectRecords(std::span<const RecordCase> cases) {
  for (const auto& c : cases) {
    Record r{"keep", false, 7, 0.5, {"t"}};
    Status s = decodeRecord(c.json, r);
    EXPECT_EQ(s.ok(), c.ok) << c.json;
    if (!c.ok) {
      if (!s.ok()) {
        EXPECT_EQ(s.error().kind, ErrorKind::decode) << c.json;
      }
      continue;
    }
    EXPECT_EQ(r.name, c.want.name) << c.json;
    EXPECT_EQ(r.flag, c.want.flag) << c.json;
    EXPECT_EQ(r.count, c.want.count) << c.json;
    EXPECT_EQ(r.score, c.want.score) << c.json;
    EXPECT_EQ(r.tags, c.want.tags) << c.json;
  }
}

const Record kKept{"keep", false, 7, 0.5, {"t"}};

Record with(std::string name, std::vector<std::string> tags = {"t"}) {
  Record r = kKept;
  r.name = std::move(name);
  r.tags = std::move(tags);
  return r;
}

TEST(DecodingRules, KeysNullsAndTypes) {
  const RecordCase cases[] = {
      {R"({"name":"a","flag":true,"count":3,"score":-2.5,"tags":["x"]})", true, {"a", true, 3, -2.5, {"t", "x"}}},
      {R"({"NAME":"upper"})", true, with("upper")},
      {R"({"Name":"folded","name":"exact"})", true, with("exact")},  // last of the two wins
      {R"({"name":"exact","Name":"folded"})", true, with("folded")},
      {R"({"name":null,"count":null,"tags":null})", true, kKept},
      {R"({"other":[1,2,{"x":1}]})", true, kKept},
      {"null", true, kKept},
      {R"({"name":5})", false},
      {R"({"count":"3"})", false},
      {R"({"count":1.5})", false},
      {R"({"tags":"x"})", false},
      {R"([1])", false},
      {R"({"name":"a")", false},
      {"", false},
  };
  expectRecords(cases);
  // An empty view may carry no pointer at all: still a decode error, with no null handed on.
  Record r;
  Status empty = decodeRecord(std::string_view{}, r);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::decode);
}

TEST(DecodingRules, ARepeatedKeyLastWinsListsIncluded) {
  const RecordCase cases[] = {
      {R"({"tags":["a"],"tags":["b","c"]})", true, with("keep", {"t", "b", "c"})},
      {R"({"TAGS":["a"],"tags":["b"],"Tags":["c"]})", true, with("keep", {"t", "c"})},
      {R"({"tags":["a"],"tags":null})", true, with("keep", {"t", "a"})},  // null leaves the field
      {R"({"name":5,"name":"later"})", true, with("later")},              // only the winner is read
      {R"({"name":"a","name":5})", false},
  };
  expectRecords(cases);
}

TEST(DecodingRules, NumbersThatDoNotFitFailOnlyTheFieldThatReadsThem) {
  const Record big = [] {
    Record r = kKept;
    r.score = 123456789012345678901234567890.0;  // the nearest double
    return r;
  }();
  const RecordCase cases[] = {
      // Under keys that nothing reads, whatever the size, at any depth.
      {R"({"other":123456789012345678901234567890,"name":"a"})", true, with("a")},
      {R"({"other":18446744073709551616,"x":-9223372036854775809,"name":"a"})", true, with("a")},
      {R"({"other":[1e400,-1e400,{"y":1E+999}],"name":"a"})", true, with("a")},
      {R"({"name":"a","other":)" + std::string(400, '9') + "}", true, with("a")},
      // Still fitting: 64-bit edges and tiny values.
      {R"({"count":-9223372036854775808,"other":18446744073709551615})", true,
       {"keep", false, INT64_MIN, 0.5, {"t"}}},
      {R"({"score":1e-400})", true, {"keep", false, 7, 0.0, {"t"}}},
      // A field that reads one: that field's decode error, as for any wrong type.
      {R"({"count":9223372036854775808})", false},
      {R"({"count":18446744073709551616})", false},
      {R"({"count":123456789012345678901234567890})", false},
      {R"({"count":1e400})", false},
      {R"({"score":1e400})", false},
      {R"({"score":-1e400})", false},
      {R"({"name":1e400})", false},
      // A double field takes a large integer as the nearest double.
      {R"({"score":123456789012345678901234567890})", true, big},
      // Numbers inside strings are text, left as they are.
      {R"({"name":"1e400 123456789012345678901234567890"})", true, with("1e400 123456789012345678901234567890")},
  };
  expectRecords(cases);
  // The error names the field, as any type error does.
  Record r;
  Status s = decodeRecord(R"({"count":1e400})", r);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("count"), std::string::npos) << s.error().message;
}

TEST(DecodingRules, BrokenTextBecomesReplacementCharactersAndTheRecordStays) {
  const std::string fffd = "\xEF\xBF\xBD";
  const RecordCase cases[] = {
      {"{\"name\":\"a\xff" "b\",\"count\":1}", true, {"a" + fffd + "b", false, 1, 0.5, {"t"}}},
      {R"({"name":"\ud800x"})", true, with(fffd + "x")},               // a lone high surrogate
      {R"({"name":"\udc00"})", true, with(fffd)},                      // a lone low surrogate
      {R"({"name":"\ud800\u0041"})", true, with(fffd + "A")},          // high, then no low one
      {R"({"name":"\ud83d\ude00"})", true, with("\xF0\x9F\x98\x80")},  // a pair stays
      {"{\"tags\":[\"\xc3\"],\"\xfe\":1}", true, with("keep", {"t", fffd})},
      // Still not JSON: repair never makes broken structure acceptable.
      {"{\"name\":\"\xff}", false},
      {"{\"name\":\"a\tb\"}", false},
  };
  expectRecords(cases);
}

TEST(DecodingRules, EachMaximalBrokenSequenceIsOneReplacement) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // nullopt: nothing to repair
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"\"\xE2\x82x\"", "\"" + r + "x\""},            // a cut three-byte sequence: one
      {"\"\xF0\x9F\x98\"", "\"" + r + "\""},          // a cut four-byte one at the quote
      {"\"\xC0\xAF\"", "\"" + r + r + "\""},           // an overlong form: one per byte
      {"\"\xED\xA0\x80\"", "\"" + r + r + r + "\""},  // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "\"" + r + r + r + r + "\""},  // beyond U+10FFFF
      {"\"\\\"\xff\"", "\"\\\"" + r + "\""},          // after an escaped quote, still inside
      {"\"\xff", "\"" + r},                              // an unterminated string
      {"\"\xE2\x82\xAC \xF0\x9F\x98\x80\"", std::nullopt},
      {R"({"a":[1,-2.5e3,"\ud83d\ude00"]})", std::nullopt},
      {"not json \xff", std::nullopt},  // outside strings: left for the parser to refuse
  };
  for (const auto& c : cases) EXPECT_EQ(json::repaired(c.in), c.out) << c.in;
}

TEST(Log, OneLinePerRecordWithQuotedValues) {
  EXPECT_EQ(formatLogRecord("2026/12/15 10:00:00", LogLevel::warn, "notify", {{"err", "no daemon"}}),
            "2026/12/15 10:00:00 WARN notify err=\"no daemon\"");
  EXPECT_EQ(formatLogRecord("T", LogLevel::error, "run", {{"err", "a\nb \"q\""}, {"n", "3"}}),
            "T ERROR run err=\"a\\nb \\\"q\\\"\" n=3");
  EXPECT_EQ(formatLogRecord("T", LogLevel::info, "waiting", {{"session", ""}}), "T INFO waiting session=\"\"");
}

TEST(Log, SinkReceivesWholeRecords) {
  std::vector<std::string> lines;
  setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  logRecord(LogLevel::warn, "notifications unavailable", {{"err", "x"}});
  setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN notifications unavailable err=x"), std::string::npos);
}

}  // namespace
}  // namespace varko
