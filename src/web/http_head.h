// The head of one HTTP/1.x request (request line and header fields), parsed from the
// bytes received so far, within fixed limits, so that a request can be judged (and
// refused) before any of its body is read and without buffering more than the limits.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varko::web {

struct HeadLimits {
  std::size_t maxBytes = 16 * 1024;  // request line, fields and the blank line
  std::size_t maxFields = 64;
};

struct RequestHead {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // as sent, e.g. "/bridge/events?token=..."
  std::string path;    // target before "?", not decoded
  std::string query;   // target after "?", not decoded
  int minorVersion = 1;  // HTTP/1.x
  std::vector<std::pair<std::string, std::string>> fields;  // names lower-cased, values trimmed

  // The first value of the field (name in lower case), or null.
  const std::string* field(std::string_view name) const;
  // How many times the field appears.
  std::size_t count(std::string_view name) const;
};

enum class HeadState {
  incomplete,  // no blank line yet, and within the limits so far
  complete,
  tooLarge,    // more bytes or fields than the limits allow: 431
  bad,         // not an HTTP/1.x request head: 400
};

struct HeadParse {
  HeadState state = HeadState::incomplete;
  std::size_t length = 0;  // bytes of the head, blank line included, when complete
  RequestHead head;        // when complete
};

// Parses the head at the start of `bytes` (lines end with CRLF). A head over the limits
// is refused as soon as the bytes show it, whether or not the blank line has arrived.
HeadParse parseHead(std::string_view bytes, const HeadLimits& limits);

// The percent-decoded value of the query parameter `name` ('+' stands for a space), or
// empty when it is absent.
std::string queryValue(std::string_view query, std::string_view name);

}  // namespace varko::web
