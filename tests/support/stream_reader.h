// Holds one streaming GET (an event stream, the service's change stream) open on a thread
// of its own and keeps what arrives, so a test can wait for a piece of it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace varko::testing {

class StreamReader {
 public:
  // `endFromServer`, when given, runs first at destruction: a reader blocked on a quiet
  // stream only notices it is no longer wanted when the next bytes come.
  StreamReader(const std::string& baseUrl, std::string target, httplib::Headers headers = {},
               std::function<void()> endFromServer = {})
      : endFromServer_(std::move(endFromServer)) {
    thread_ = std::thread([this, baseUrl, target = std::move(target), headers = std::move(headers)] {
      httplib::Client client(baseUrl);
      client.set_read_timeout(60, 0);
      auto res = client.Get(
          target, headers,
          [this](const httplib::Response& r) {
            std::lock_guard lock(mu_);
            status_ = r.status;
            contentType_ = r.get_header_value("Content-Type");
            cv_.notify_all();
            return true;
          },
          [this](const char* data, std::size_t n) {
            std::lock_guard lock(mu_);
            text_.append(data, n);
            cv_.notify_all();
            return !cancel_;
          });
      std::lock_guard lock(mu_);
      if (!res && status_ == 0) status_ = -1;
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~StreamReader() {
    {
      std::lock_guard lock(mu_);
      cancel_ = true;
    }
    if (endFromServer_) endFromServer_();
    thread_.join();
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Waits until pred(text so far) holds; false when the time runs out or the stream ends
  // without it.
  template <class Pred>
  bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (pred(std::as_const(text_))) return true;
      if (ended_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) return pred(std::as_const(text_));
    }
  }
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitUntil([&](const std::string& text) { return text.find(needle) != std::string::npos; }, timeout);
  }
  bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  // The reply's status once its head has come (-1: no reply at all, 0: not within the time).
  int waitForStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return status_ != 0; });
    return status_;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::string contentType() {
    std::lock_guard lock(mu_);
    return contentType_;
  }

 private:
  std::function<void()> endFromServer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;         // guarded by mu_
  std::string contentType_;  // guarded by mu_
  int status_ = 0;           // guarded by mu_
  bool ended_ = false;       // guarded by mu_
  bool cancel_ = false;      // guarded by mu_
  std::thread thread_;
};

}  // namespace varko::testing
