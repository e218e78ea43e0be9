// Helpers shared by the dev service tests: an authorised client and a change-stream
// reader that collects what the service sends.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "dev_service.h"

namespace varko::dev::testing {

inline httplib::Headers bearer(const std::string& key) {
  return {{"Authorization", "Bearer " + key}};
}

// Holds GET /coordination/stream open on its own thread until the service ends it.
class StreamReader {
 public:
  StreamReader(DevService& svc, std::string key) : svc_(svc) {
    thread_ = std::thread([this, key] {
      httplib::Client cli(svc_.baseUrl());
      auto res = cli.Get(
          "/coordination/stream", bearer(key),
          [this](const httplib::Response& r) {
            std::lock_guard lk(mu_);
            status_ = r.status;
            cv_.notify_all();
            return true;
          },
          [this](const char* data, std::size_t n) {
            std::lock_guard lk(mu_);
            text_.append(data, n);
            cv_.notify_all();
            return true;
          });
      std::lock_guard lk(mu_);
      ended_ = true;
      if (!res && status_ == 0) status_ = -1;
      cv_.notify_all();
    });
  }
  ~StreamReader() {
    svc_.cutStreams();
    thread_.join();
  }

  // Waits until the text received so far contains `needle`.
  bool waitFor(const std::string& needle,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return text_.find(needle) != std::string::npos; });
  }
  bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return ended_; });
  }
  std::string text() {
    std::lock_guard lk(mu_);
    return text_;
  }
  int status() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return status_ != 0; });
    return status_;
  }

 private:
  DevService& svc_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;  // guarded by mu_
  int status_ = 0;    // guarded by mu_
  bool ended_ = false;  // guarded by mu_
};

}  // namespace varko::dev::testing
