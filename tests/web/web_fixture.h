// varko-web's server in-process on a Board against the dev service, plus a reader of its
// event stream. Shared by the web tests.
#pragma once

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/executor.h"
#include "support/board_fixture.h"
#include "support/stream_reader.h"
#include "web/server.h"

namespace varko::testing {

// The page's calls as a program runs them: an executor with the programs' lanes (or
// smaller ones) and the dispatcher over it. Declared before the server that uses it.
struct Calls {
  explicit Calls(Board& board, bridge::LaneLimits local = {2, 32}, bridge::LaneLimits service = {4, 32})
      : executor(local, service), dispatcher(board, nullptr, executor) {}
  bridge::Executor executor;
  bridge::Dispatcher dispatcher;
};

inline std::string callBody(const std::string& name, const std::string& args) {
  return R"({"name":")" + name + R"(","args":)" + args + "}";
}

// GET /bridge/events held open, with its `agents` events parsed.
class EventReader : public StreamReader {
 public:
  EventReader(int port, std::string target, httplib::Headers headers = {})
      : StreamReader("http://127.0.0.1:" + std::to_string(port), std::move(target), std::move(headers)) {}

  // The `agents` events received so far, their data parsed.
  std::vector<Json> agentsEvents() { return eventsIn(text(), "agents"); }
  // The events of this name received so far, their data parsed.
  std::vector<Json> events(std::string_view name) { return eventsIn(text(), name); }
  // The names of the events received so far, in order.
  std::vector<std::string> eventNames() {
    std::vector<std::string> out;
    const std::string all = text();
    for (std::size_t at = all.find("event: "); at != std::string::npos; at = all.find("event: ", at + 1)) {
      out.push_back(all.substr(at + 7, all.find('\n', at) - at - 7));
    }
    return out;
  }

  // Waits until some `agents` event satisfies pred.
  template <class Pred>
  bool waitForEvent(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitUntil(
        [&](const std::string& text) {
          for (const Json& e : eventsIn(text, "agents")) {
            if (pred(e)) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  static std::vector<Json> eventsIn(const std::string& text, std::string_view name) {
    std::vector<Json> out;
    const std::string head = "event: " + std::string(name) + "\ndata: ";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      const std::size_t start = at + head.size();
      const std::size_t end = text.find("\n\n", start);
      if (end == std::string::npos) break;
      out.push_back(Json::parse(text.substr(start, end - start)));
    }
    return out;
  }
};

// The loopback address of `port`, [::1] with `ipv6`, written into `storage`; its length.
inline socklen_t loopbackAddress(bool ipv6, int port, sockaddr_storage& storage) {
  storage = {};
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<uint16_t>(port));
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof *a;
}

// A bare TCP connection to the server, for requests no well-behaved client sends.
class RawConnection {
 public:
  // To 127.0.0.1, or to [::1] with `ipv6`.
  explicit RawConnection(int port, bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    const socklen_t len = loopbackAddress(ipv6, port, storage);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  // False once the server has closed its side (or reset the connection).
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends what the socket takes at once, without waiting; the bytes taken.
  std::size_t sendSome(std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // What arrives until the server closes the connection or the time runs out.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closedByServer_ = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Set by readAll when the server closed the connection.
  bool closedByServer() const { return closedByServer_; }

 private:
  int fd_ = -1;
  bool closedByServer_ = false;
};

// A listening socket of another program on [::1] or 127.0.0.1; port 0 picks one.
class Squatter {
 public:
  Squatter(bool ipv6, int port) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t len = loopbackAddress(ipv6, port, storage);
    auto* addr = reinterpret_cast<sockaddr*>(&storage);
    if (::bind(fd_, addr, len) == 0 && ::listen(fd_, 8) == 0 && ::getsockname(fd_, addr, &len) == 0) {
      port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(addr)->sin6_port : reinterpret_cast<sockaddr_in*>(addr)->sin_port);
    }
  }
  ~Squatter() { ::close(fd_); }
  int port() const { return port_; }  // 0 when it could not listen

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The status code of a raw HTTP reply, or 0 when none arrived.
inline int statusOf(const std::string& reply) {
  if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

// Threads of this process right now.
inline int threadCount() {
  int n = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) ++n;
  return n;
}

// True when the snapshot lists an agent with this session.
inline bool listsSession(const Json& snapshot, const std::string& session) {
  if (!snapshot["agents"].is_array()) return false;
  for (const Json& a : snapshot["agents"]) {
    if (a["session"] == session) return true;
  }
  return false;
}

}  // namespace varko::testing
