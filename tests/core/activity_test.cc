// Local and shared activity feeds and the sharing setting, against real files and the
// dev service on loopback.
#include "core/activity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/board.h"
#include "dev_service.h"
#include "growing_file.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class TempHome : public testing::TempDir {
 public:
  TempHome() : TempDir("varko-activity") {}
  fs::path activityFile() const { return path() / ".varko" / "hooks" / "activity.jsonl"; }
  // Replaces the whole file with exactly these bytes; binary mode keeps carriage returns and line
  // feeds as given. The temporary stream closes at the end of the statement, so the data is
  // written out before a Board reads it.
  void writeActivity(const std::string& bytes) const {
    fs::create_directories(activityFile().parent_path());
    std::ofstream(activityFile(), std::ios::binary) << bytes;
  }
};

// The defaults serve tests that read only local files and need no service at that address. An
// empty home stands for one that couldn't be found.
Board boardAt(const fs::path& home, std::string api = "http://127.0.0.1:1", std::string key = "k") {
  BoardConfig c;
  c.api = std::move(api);
  c.key = std::move(key);
  c.home = home;
  c.timeout = std::chrono::seconds(5);
  return Board(std::move(c));
}

// Turns a count of minutes after 10:00 into a time of day, carrying into the hour: 69 gives 11:09.
// Stay within 0 to 839 (23:59), or the hour is no longer valid.
std::string at(int minute) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-12-15T%02d:%02d:00Z", 10 + minute / 60, minute % 60);
  return buf;
}

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
// The line brings its own line feed, so results can be joined directly.
std::string localLine(const std::string& kind, const std::string& session, int minute) {
  return R"({"kind":")" + kind + R"(","session":")" + session + R"(","t":")" + at(minute) + "\"}\n";
}

// ---- LocalActivity ----

TEST(LocalActivity, MissingFileIsAnEmptyListWithoutError) {
  TempHome home;
  auto lines = boardAt(home.path()).LocalActivity("s1");
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  // A missing file gives a list that is present but empty, written as []. A file with no matching
  // line gives no list at all, written as null, as the next test shows.
  ASSERT_TRUE(lines->has_value());
  EXPECT_TRUE((*lines)->empty());
  EXPECT_EQ(toJson(*lines).dump(), "[]");
}

TEST(LocalActivity, OnlyOtherSessionsGivesNoList) {
  TempHome home;
  // "s10" begins with the wanted "s1", so a prefix match would wrongly keep it.
  home.writeActivity(localLine("tool", "other", 1) + localLine("waiting", "s10", 2));
  auto lines = boardAt(home.path()).LocalActivity("s1");
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  EXPECT_FALSE(lines->has_value());
  EXPECT_EQ(toJson(*lines).dump(), "null");
}

TEST(LocalActivity, KeepsTheFiftyNewestNewestFirst) {
  TempHome home;
  // Written out of order, interleaved with another session's lines.
  std::string file;
  for (int i = 0; i < 70; ++i) {
    // 37 and 70 share no factor, so each minute comes up once: 0, 37, 4, 41 and so on. A line's
    // place in the file thus says nothing about its age.
    const int minute = (i * 37) % 70;  // a permutation of 0..69
    file += localLine("turn-start", "s1", minute);
    file += localLine("turn-end", "s2", minute);
  }
  home.writeActivity(file);
  auto lines = boardAt(home.path()).LocalActivity("s1");
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  ASSERT_TRUE(lines->has_value());
  // The limit has to apply after the session filter: the 50 newest of all 140 lines would hold
  // only 25 for s1.
  ASSERT_EQ((*lines)->size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ((**lines)[i].t.format(), at(69 - i)) << i;
    EXPECT_EQ((**lines)[i].session, "s1");
  }
}

TEST(LocalActivity, QualifyingLines) {
  struct Case {
    const char* name;
    std::string line;
    bool kept;
  };
  // Key names match in any case, but the values of kind and session must match exactly. A line
  // that doesn't qualify is skipped and does not fail the read, so the cases that aren't kept
  // still expect ok.
  const Case cases[] = {
      {"each accepted kind: tool", R"({"kind":"tool","tool":"edit","session":"s1","t":"2026-12-15T10:00:00Z"})", true},
      {"waiting", R"({"kind":"waiting","session":"s1","t":"2026-12-15T10:00:00Z"})", true},
      {"turn-end", R"({"kind":"turn-end","session":"s1","t":"2026-12-15T10:00:00Z"})", true},
      {"turn-start", R"({"kind":"turn-start","session":"s1","t":"2026-12-15T10:00:00Z"})", true},
      {"session-end", R"({"kind":"session-end","session":"s1","t":"2026-12-15T10:00:00Z"})", true},
      {"key names in any case", R"({"KIND":"waiting","Session":"s1","T":"2026-12-15T10:00:00+02:00"})", true},
      {"unknown keys ignored", R"({"kind":"waiting","session":"s1","t":"2026-12-15T10:00:00Z","cwd":3})", true},
      {"carriage return before line feed", "{\"kind\":\"waiting\",\"session\":\"s1\",\"t\":\"2026-12-15T10:00:00Z\"}\r",
       true},
      {"no t", R"({"kind":"waiting","session":"s1"})", false},
      {"t null", R"({"kind":"waiting","session":"s1","t":null})", false},
      {"t not RFC 3339", R"({"kind":"waiting","session":"s1","t":"yesterday"})", false},
      {"t of the wrong type", R"({"kind":"waiting","session":"s1","t":5})", false},
      {"kind differing in case", R"({"kind":"Waiting","session":"s1","t":"2026-12-15T10:00:00Z"})", false},
      {"kind not accepted", R"({"kind":"prompt","session":"s1","t":"2026-12-15T10:00:00Z"})", false},
      {"session of another case", R"({"kind":"waiting","session":"S1","t":"2026-12-15T10:00:00Z"})", false},
      {"not JSON", R"({"kind":"waiting","session":"s1","t":"2026-12)", false},
      {"not an object", R"(["waiting","s1"])", false},
      {"blank", "", false},
  };
  for (const Case& c : cases) {
    TempHome home;
    home.writeActivity(c.line + "\n" + localLine("turn-end", "other", 0));
    auto lines = boardAt(home.path()).LocalActivity("s1");
    ASSERT_TRUE(lines.ok()) << c.name << ": " << lines.error().message;
    EXPECT_EQ(lines->has_value(), c.kept) << c.name;
  }
}

TEST(LocalActivity, LastLineNeedsNoTerminator) {
  TempHome home;
  std::string file = localLine("waiting", "s1", 1) + localLine("tool", "s1", 2);
  file.pop_back();
  home.writeActivity(file);
  auto lines = boardAt(home.path()).LocalActivity("s1");
  ASSERT_TRUE(lines.ok());
  ASSERT_TRUE(lines->has_value());
  EXPECT_EQ((*lines)->size(), 2u);
}

TEST(LocalActivity, ToolLineWithoutToolIsWrittenWithoutTheKey) {
  TempHome home;
  // The line without a tool is the older one, so it comes second in the output. Its missing tool
  // must stay missing, not become an empty string, and the +01:00 offsets must come back as
  // written.
  home.writeActivity(R"({"kind":"tool","session":"s1","t":"2026-12-15T10:00:00+01:00"})"
                     "\n"
                     R"({"kind":"tool","tool":"command","session":"s1","t":"2026-12-15T10:01:00+01:00"})");
  auto lines = boardAt(home.path()).LocalActivity("s1");
  ASSERT_TRUE(lines.ok());
  ASSERT_TRUE(lines->has_value());
  EXPECT_EQ(toJson(*lines).dump(),
            R"([{"kind":"tool","tool":"command","session":"s1","t":"2026-12-15T10:01:00+01:00"},)"
            R"({"kind":"tool","session":"s1","t":"2026-12-15T10:00:00+01:00"}])");
}

TEST(LocalActivity, EmptySessionMatchesLinesWithoutOne) {
  TempHome home;
  home.writeActivity(R"({"kind":"waiting","t":"2026-12-15T10:00:00Z"})"
                     "\n"
                     R"({"kind":"waiting","session":"","t":"2026-12-15T10:01:00Z"})"
                     "\n"
                     R"({"kind":"waiting","session":null,"t":"2026-12-15T10:02:00Z"})"
                     "\n" +
                     localLine("waiting", "s1", 3));
  auto lines = boardAt(home.path()).LocalActivity("");
  ASSERT_TRUE(lines.ok());
  ASSERT_TRUE(lines->has_value());
  // A missing, an empty and a null session all count as empty. The s1 line is left out, so an
  // empty session is not a wildcard.
  EXPECT_EQ((*lines)->size(), 3u);
}

// A line fits when it and its line feed take at most 64 KiB.
std::string paddedLine(std::size_t bytesBeforeLineFeed) {
  std::string line = R"({"kind":"waiting","session":"s1","t":"2026-12-15T10:00:00Z"})";
  // The spaces go in just after the opening brace, where JSON allows them, so the line grows but
  // still parses. The bare line is 60 bytes; asking for fewer would make the unsigned subtraction
  // wrap round and std::string throw.
  line.insert(1, std::string(bytesBeforeLineFeed - line.size(), ' '));
  return line;
}

TEST(LocalActivity, LineOfExactly64KiBWithItsLineFeedIsRead) {
  TempHome home;
  // 65535 bytes plus the line feed make 65536, exactly the limit. The short lines on both sides
  // show that reading carries on correctly after a line of full size.
  home.writeActivity(localLine("tool", "s1", 1) + paddedLine(65535) + "\n" + localLine("tool", "s1", 2));
  auto lines = boardAt(home.path()).LocalActivity("s1");
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  ASSERT_TRUE(lines->has_value());
  EXPECT_EQ((*lines)->size(), 3u);
}

TEST(LocalActivity, OverlongLineFailsTheWholeRead) {
  for (std::string tail : {"\n", ""}) {
    TempHome home;
    // With a line feed the long line takes 65537 bytes, one too many. With an empty tail the next
    // line runs straight on, making it longer still. The good first line does not save the read:
    // the result is an error, not a partial list.
    home.writeActivity(localLine("tool", "s1", 1) + paddedLine(65536) + tail + localLine("tool", "s1", 2));
    auto lines = boardAt(home.path()).LocalActivity("s1");
    ASSERT_FALSE(lines.ok());
    EXPECT_THAT(lines.error().message, HasSubstr("line longer than 64 KiB"));
  }
}

TEST(LocalActivity, UnreadableFileOrUnknownHomeIsAnError) {
  TempHome home;
  fs::create_directories(home.activityFile());  // a directory where the file should be
  auto lines = boardAt(home.path()).LocalActivity("s1");
  ASSERT_FALSE(lines.ok());
  EXPECT_THAT(lines.error().message, HasSubstr("activity.jsonl"));

  auto noHome = boardAt({}).LocalActivity("s1");
  ASSERT_FALSE(noHome.ok());
  EXPECT_EQ(noHome.error().message, "can't find the home directory");
}

// A FIFO without a writer would block the call for ever, and /dev/zero would never end
// it; neither is a file the hooks write.
TEST(LocalActivity, AnythingButARegularFileIsRefusedAtOnce) {
  for (const testing::SpecialFile& c : {testing::kFifo, testing::kLinkToDevZero, testing::kDirectory}) {
    SCOPED_TRACE(c.name);
    TempHome home;
    fs::create_directories(home.activityFile().parent_path());
    c.make(home.activityFile());
    auto lines = boardAt(home.path()).LocalActivity("s1");
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().message, "reading " + home.activityFile().string() + ": not a regular file");
  }
}

// A file that grows while it is read is read up to the size it had at the start.
TEST(LocalActivity, AFileGrowingDuringTheReadIsNotChased) {
  TempHome home;
  // 4 MiB of another session's lines make the read long enough for the file to grow before it
  // ends, and add nothing to the result.
  std::string others;
  while (others.size() < (4 << 20)) others += localLine("tool", "other", 2);
  home.writeActivity(localLine("tool", "s1", 1) + others);
  // The appended lines match s1 and are newer than its tool line, so reading even one of them
  // would change the result.
  std::string chunk;
  while (chunk.size() < (1 << 20)) chunk += localLine("waiting", "s1", 3);
  std::optional<std::vector<LocalActivityLine>> got;
  {
    varko::testing::GrowOnRead grow(home.activityFile(), chunk);
    auto lines = boardAt(home.path()).LocalActivity("s1");
    ASSERT_TRUE(lines.ok()) << lines.error().message;
    got = *lines;
  }
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u) << "lines appended during the read were read";
  EXPECT_EQ((*got)[0].kind, "tool");
}

// ---- Shared activity and the sharing setting, against the dev service ----

class ServiceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so no test goes on without a
  // service. Clearing the log lets the tests count only their own requests.
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    service_.clearRequests();
  }
  Board board() { return boardAt(home_.path(), service_.baseUrl(), service_.key()); }
  std::vector<dev::RecordedRequest> requests() { return service_.requests(); }

  TempHome home_;
  dev::DevService service_;
};

TEST_F(ServiceTest, ActivityEscapesTheSessionAndKeepsTheServiceOrder) {
  service_.putActivity("a b:c/d", dev::Json::parse(R"([
    {"kind":"step","text":"read the tests","t":"2026-12-15T10:02:00Z"},
    {"kind":"message","text":"done?","t":"2026-12-15T10:01:00+01:00","extra":1}])"));
  auto lines = board().Activity("a b:c/d");
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  ASSERT_TRUE(lines->has_value());
  // The unknown key extra is dropped, while the order and the +01:00 offset come through as the
  // service sent them.
  EXPECT_EQ(toJson(*lines).dump(),
            R"([{"kind":"step","text":"read the tests","t":"2026-12-15T10:02:00Z"},)"
            R"({"kind":"message","text":"done?","t":"2026-12-15T10:01:00+01:00"}])");

  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/coordination/activity?limit=200&session=a+b%3Ac%2Fd");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + service_.key());
  EXPECT_EQ(log[0].header("X-Session-Id"), "desktop");
}

TEST_F(ServiceTest, ActivityReplies) {
  struct Case {
    const char* reply;
    bool ok;
    const char* json;  // the list as the page receives it, when ok
  };
  // An empty list and no list stay apart, as [] and null. Missing fields are filled in, the text
  // as empty and the time as year 1, whereas a local line without t is skipped. One entry with a
  // wrong type or time fails the whole reply.
  const Case cases[] = {
      {R"({"activity":[]})", true, "[]"},
      {R"({"activity":null})", true, "null"},
      {R"({"other":[1]})", true, "null"},
      {"null", true, "null"},
      {R"({"ACTIVITY":[{"KIND":"step","Text":"x","t":"2026-12-15T10:00:00Z"}]})", true,
       R"([{"kind":"step","text":"x","t":"2026-12-15T10:00:00Z"}])"},
      {R"({"activity":[{"kind":"step"}]})", true, R"([{"kind":"step","text":"","t":"0001-01-01T00:00:00Z"}])"},
      {R"({"activity":[{"kind":"step","t":"soon"}]})", false, nullptr},
      {R"({"activity":{"kind":"step"}})", false, nullptr},
      {R"({"activity":[{"text":7}]})", false, nullptr},
      {R"({"activity":[)", false, nullptr},
  };
  Board b = board();
  for (const Case& c : cases) {
    dev::Fault f;
    f.path = "/coordination/activity";
    f.body = c.reply;
    service_.setFault(f);
    auto lines = b.Activity("s1");
    ASSERT_EQ(lines.ok(), c.ok) << c.reply;
    // Failing cases have a null json, so it may be compared only when the reply was accepted.
    if (c.ok) {
      EXPECT_EQ(toJson(*lines).dump(), c.json) << c.reply;
    } else {
      EXPECT_EQ(lines.error().kind, ErrorKind::decode) << c.reply;
    }
  }
}

TEST_F(ServiceTest, EmptySessionIsSentAsAnEmptyParameter) {
  auto lines = board().Activity("");
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  ASSERT_EQ(requests().size(), 1u);
  // The parameter stays in the query even when it has no value.
  EXPECT_EQ(requests()[0].target, "/coordination/activity?limit=200&session=");
}

TEST_F(ServiceTest, ShareActivityReadsTheSetting) {
  Board b = board();
  service_.putShareActivity(true);
  auto on = b.ShareActivity();
  ASSERT_TRUE(on.ok()) << on.error().message;
  EXPECT_TRUE(*on);
  service_.putShareActivity(false);
  EXPECT_FALSE(*b.ShareActivity());

  struct Case {
    const char* reply;
    bool ok;
    bool on;
  };
  // Off is the answer for a missing key, a null value or a null reply. A value of another type, or
  // text that isn't JSON, is an error and is not read as off.
  const Case cases[] = {
      {R"({})", true, false},
      {R"({"SHARE_ACTIVITY":true,"other":1})", true, true},
      {R"({"share_activity":null})", true, false},
      {"null", true, false},
      {R"({"share_activity":"yes"})", false, false},
      {"share", false, false},
  };
  for (const Case& c : cases) {
    dev::Fault f;
    f.path = "/coordination/settings";
    f.body = c.reply;
    f.times = 1;
    service_.setFault(f);
    auto got = b.ShareActivity();
    ASSERT_EQ(got.ok(), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(*got, c.on) << c.reply;
    }
  }
}

TEST_F(ServiceTest, SetShareActivitySendsTheOneKeyAsJson) {
  Board b = board();
  for (bool on : {true, false}) {
    // Cleared in each pass, so the size check below proves that a change is one PUT with no read
    // before it.
    service_.clearRequests();
    Status s = b.SetShareActivity(on);
    ASSERT_TRUE(s.ok()) << s.error().message;
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].target, "/coordination/settings");
    EXPECT_EQ(log[0].body, on ? R"({"share_activity":true})" : R"({"share_activity":false})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].headerCount("Content-Type"), 1);
    EXPECT_EQ(service_.shareActivity(), on);
  }
  // clearRequests does not empty this list: it holds the writes of both passes.
  EXPECT_EQ(service_.settingsWrites().size(), 2u);
}

TEST_F(ServiceTest, RequestErrorsComeBackUnchanged) {
  Board b = board();
  dev::Fault refuse;
  refuse.path = "*";
  refuse.status = 503;
  service_.setFault(refuse);
  auto activity = b.Activity("s1");
  ASSERT_FALSE(activity.ok());
  EXPECT_EQ(activity.error().message, "Varko returned 503");
  auto share = b.ShareActivity();
  ASSERT_FALSE(share.ok());
  EXPECT_EQ(share.error().message, "Varko returned 503");
  Status set = b.SetShareActivity(true);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message, "Varko returned 503");

  const int port = service_.port();
  service_.stop();
  // The port was in use a moment ago and has no listener now, so the connection fails without a
  // response. That must come back as a transport error, unlike the 503 above, which was an answer.
  Board gone = boardAt(home_.path(), "http://127.0.0.1:" + std::to_string(port), "k");
  auto unreachable = gone.Activity("s1");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().kind, ErrorKind::transport);
  EXPECT_THAT(unreachable.error().message, StartsWith("can't reach Varko: "));
}

}  // namespace
}  // namespace varko
