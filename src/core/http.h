// HttpClient: one HTTP exchange per call over libcurl.
//
// Thread-safe: any number of threads may call send() at once; they share one connection
// cache, TLS session cache and DNS cache (a curl share guarded by locks), so concurrent
// calls reuse connections. Redirects are never followed: a 3xx is returned as the
// status it is, so the bearer key never travels to another host.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace varko {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  // timeout: the total time of one exchange (connect, send, wait, read the body).
  // Zero means none, for long-lived streams.
  explicit HttpClient(std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Returns the status and whole body, or a transport error (kind transport) carrying
  // the transport's own message. An address that does not parse is a transport error
  // too. Once the reply's headers have arrived, a failure while reading the body is not
  // an error: the body read so far is the reply.
  Result<HttpResponse> send(const HttpRequest& request) const;

  // Streams the body to onData as it arrives; returns when the body ends, a read fails,
  // or onData returns false. onStatus is called once the headers are in and may return
  // false to stop before reading the body. Returns the status (0 when none arrived) or a
  // transport error when no reply arrived. TCP keep-alive is on, so a dead peer is noticed.
  // A stop request ends the exchange at once; the wait for data polls nothing meanwhile.
  Result<long> stream(const HttpRequest& request, const std::function<bool(long status)>& onStatus,
                      const std::function<bool(std::string_view data)>& onData,
                      std::stop_token stop = {}) const;

 private:
  std::chrono::milliseconds timeout_;
};

// Checks that `url` is an absolute http or https address. Returns the parser's complaint.
Status validateUrl(const std::string& url);

}  // namespace varko
