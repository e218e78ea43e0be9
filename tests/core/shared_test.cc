// The small shared pieces: times, escapings, the decoding rules, log records.
#include <gtest/gtest.h>

#include <array>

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
                          "2026-12-15T10:00:00.Z", "2026-12-15T10:00:00.1234567891Z",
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
};

Status decodeRecord(std::string_view text, Record& r) {
  static constexpr std::array<std::string_view, 3> kNames = {"name", "flag", "count"};
  auto root = json::parse(text);
  if (!root.ok()) return root.error();
  return json::decodeObject(*root, "record", kNames, [&](int i, json::Element v) -> Status {
    if (i == 0) return json::readString(v, "name", r.name);
    if (i == 1) return json::readBool(v, "flag", r.flag);
    return json::readInt64(v, "count", r.count);
  });
}

TEST(DecodingRules, KeysNullsAndTypes) {
  struct Case {
    const char* json;
    bool ok;
    std::string name;
    bool flag;
    std::int64_t count;
  };
  // Each decodes into a record that starts as {"keep", false, 7}.
  const Case cases[] = {
      {R"({"name":"a","flag":true,"count":3})", true, "a", true, 3},
      {R"({"NAME":"upper"})", true, "upper", false, 7},
      {R"({"Name":"folded","name":"exact"})", true, "exact", false, 7},  // last of the two wins
      {R"({"name":"exact","Name":"folded"})", true, "folded", false, 7},
      {R"({"name":null,"count":null})", true, "keep", false, 7},
      {R"({"other":[1,2,{"x":1}]})", true, "keep", false, 7},
      {"null", true, "keep", false, 7},
      {R"({"name":5})", false, "", false, 0},
      {R"({"count":"3"})", false, "", false, 0},
      {R"({"count":1.5})", false, "", false, 0},
      {R"([1])", false, "", false, 0},
      {R"({"name":"a")", false, "", false, 0},
      {"", false, "", false, 0},
  };
  for (const auto& c : cases) {
    Record r{"keep", false, 7};
    Status s = decodeRecord(c.json, r);
    EXPECT_EQ(s.ok(), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_EQ(s.error().kind, ErrorKind::decode) << c.json;
      continue;
    }
    EXPECT_EQ(r.name, c.name) << c.json;
    EXPECT_EQ(r.flag, c.flag) << c.json;
    EXPECT_EQ(r.count, c.count) << c.json;
  }
  // An empty view may carry no pointer at all: still a decode error, with no null handed on.
  Record r;
  Status empty = decodeRecord(std::string_view{}, r);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::decode);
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
