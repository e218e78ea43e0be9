// The request-head parser varko-web judges every request by, before reading any body.
#include "web/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace varko::web {
namespace {

// Table test of parseHead's verdict on the bytes received so far, under limits small enough to
// reach with short strings. Each row pins one of four outcomes: complete, incomplete (valid so
// far, more bytes needed), tooLarge or bad.
TEST(ParseHead, JudgesTheBytesSoFar) {
  const HeadLimits limits{.maxBytes = 200, .maxFields = 3};
  struct Case {
    const char* what;
    std::string bytes;
    HeadState state;
  };
  // The limits bite even before the head ends: a fourth field is tooLarge with or without the
  // closing blank line, and 305 bytes without a line break exceed the 200 allowed. The
  // control-byte literal is split after \x01 because the hex escape would otherwise take in the
  // following b.
  const Case cases[] = {
      {"a whole head", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", HeadState::complete},
      {"a whole head, body bytes after it", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", HeadState::complete},
      {"blank lines first", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", HeadState::complete},
      {"fields up to the limit", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n", HeadState::complete},
      {"half a request line", "GET / HT", HeadState::incomplete},
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: x\r\n", HeadState::incomplete},
      {"one field too many", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n", HeadState::tooLarge},
      {"one field too many, still arriving", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n", HeadState::tooLarge},
      {"too many bytes, no end in sight", "GET /" + std::string(300, 'a'), HeadState::tooLarge},
      {"too many bytes in a whole head", "GET / HTTP/1.1\r\nx: " + std::string(200, 'a') + "\r\n\r\n", HeadState::tooLarge},
      {"an absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", HeadState::bad},
      {"another protocol", "GET / HTTP/2.0\r\n\r\n", HeadState::bad},
      {"no target", "GET HTTP/1.1\r\n\r\n", HeadState::bad},
      {"a folded field", "GET / HTTP/1.1\r\na: 1\r\n  more\r\n\r\n", HeadState::bad},
      {"a space in a field name", "GET / HTTP/1.1\r\nx y: 1\r\n\r\n", HeadState::bad},
      {"a control byte in a value", std::string("GET / HTTP/1.1\r\nx: a\x01" "b\r\n\r\n"), HeadState::bad},
  };
  for (const Case& c : cases) {
    // The row's label is printed on failure, and EXPECT lets the remaining rows run.
    EXPECT_EQ(parseHead(c.bytes, limits).state, c.state) << c.what;
  }
}

TEST(ParseHead, SplitsTheTargetAndKeepsFieldsByLowerCaseName) {
  // One request covers several rules: mixed-case names, spaces around a value, a repeated field
  // and four bytes past the head.
  const std::string bytes = "GET /bridge/events?token=ab%2Bc HTTP/1.1\r\nHOST:  127.0.0.1:9 \r\nX-A: 1\r\nx-a: 2\r\n\r\nrest";
  const HeadParse p = parseHead(bytes, HeadLimits{});
  ASSERT_EQ(p.state, HeadState::complete);
  // The length covers the head and its blank line but not "rest", so a caller can tell where the
  // body begins.
  EXPECT_EQ(p.length, bytes.size() - 4);
  EXPECT_EQ(p.head.method, "GET");
  EXPECT_EQ(p.head.path, "/bridge/events");
  // The query stays percent-encoded here; decoding is left to queryValue.
  EXPECT_EQ(p.head.query, "token=ab%2Bc");
  ASSERT_NE(p.head.field("host"), nullptr);
  EXPECT_EQ(*p.head.field("host"), "127.0.0.1:9");
  // For a repeated field, field() gives the first value, while count() reveals the duplicate.
  EXPECT_EQ(*p.head.field("x-a"), "1");
  EXPECT_EQ(p.head.count("x-a"), 2u);
  EXPECT_EQ(p.head.field("x-varko-token"), nullptr);
}

TEST(QueryValue, DecodesTheNamedParameter) {
  EXPECT_EQ(queryValue("token=ab%2Bc", "token"), "ab+c");
  // A plus decodes to a space and the first of two equal names wins, so the result is "x y", not
  // "z".
  EXPECT_EQ(queryValue("a=1&token=x+y&token=z", "token"), "x y");
  // Names must match whole: neither a longer name nor one merely ending in "token" counts.
  EXPECT_EQ(queryValue("tokens=1&xtoken=2", "token"), "");
  EXPECT_EQ(queryValue("token", "token"), "");
  // Malformed or cut-off escapes stay as written instead of failing the lookup.
  EXPECT_EQ(queryValue("token=%zz%4", "token"), "%zz%4");
  EXPECT_EQ(queryValue("", "token"), "");
}

}  // namespace
}  // namespace varko::web
