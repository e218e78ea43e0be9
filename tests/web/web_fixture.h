// varko-web's server in-process on a Board against the dev service, plus a reader of its
// event stream. Shared by the web tests.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../bridge/board_fixture.h"
#include "web/server.h"

namespace varko::testing {

inline std::string callBody(const std::string& name, const std::string& args) {
  return R"({"name":")" + name + R"(","args":)" + args + "}";
}

// Holds GET /bridge/events open on a thread of its own and keeps what arrives.
class EventReader {
 public:
  EventReader(int port, std::string target, httplib::Headers headers = {}) {
    thread_ = std::thread([this, port, target = std::move(target), headers = std::move(headers)] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      auto res = client.Get(
          target.c_str(), headers,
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
  ~EventReader() {
    {
      std::lock_guard lock(mu_);
      cancel_ = true;
    }
    thread_.join();
  }

  // The `agents` events received so far, their data parsed.
  std::vector<Json> agentsEvents() {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    const std::string head = "event: agents\ndata: ";
    for (std::size_t at = text_.find(head); at != std::string::npos; at = text_.find(head, at + 1)) {
      const std::size_t start = at + head.size();
      const std::size_t end = text_.find("\n\n", start);
      if (end == std::string::npos) break;
      out.push_back(Json::parse(text_.substr(start, end - start)));
    }
    return out;
  }

  // Waits until some `agents` event satisfies pred.
  template <class Pred>
  bool waitForEvent(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const Json& e : agentsEvents()) {
        if (pred(e)) return true;
      }
      std::unique_lock lock(mu_);
      if (ended_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
  }

  int waitForStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return status_ != 0; });
    return status_;
  }
  bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  std::string contentType() {
    std::lock_guard lock(mu_);
    return contentType_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::string contentType_;
  int status_ = 0;
  bool ended_ = false;
  bool cancel_ = false;
  std::thread thread_;
};

// True when the snapshot lists an agent with this session.
inline bool listsSession(const Json& snapshot, const std::string& session) {
  if (!snapshot["agents"].is_array()) return false;
  for (const Json& a : snapshot["agents"]) {
    if (a["session"] == session) return true;
  }
  return false;
}

}  // namespace varko::testing
