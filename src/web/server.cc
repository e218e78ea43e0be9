#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "bridge/call_pool.h"
#include "bridge/dispatcher.h"
#include "page/page_files.h"

namespace varko::web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTokenHeader = "x-varko-token";
// A refused request's body is read and thrown away for this long (or this much), so the
// client sees the answer instead of a reset; then the connection is closed.
constexpr std::chrono::milliseconds kDrainTime{1'000};
constexpr std::size_t kDrainBytes = 1 << 20;

// Owns one connected socket.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int fd() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Writes all of `data` to a non-blocking socket before `deadline`.
bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    const int wait = msUntil(deadline);
    if (wait == 0 || ::poll(&p, 1, wait) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

std::string_view reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
  }
  return "Error";
}

struct Reply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string replyText(const Reply& r, bool withBody = true) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reasonFor(r.status)) + "\r\n";
  if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (withBody) out += r.body;
  return out;
}

Reply refusal(int status, std::string_view kind, std::string message) {
  Reply r;
  r.status = status;
  r.contentType = "application/json";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = bridge::dumpJson(bridge::Outcome::failure(kind, std::move(message)).wire());
  return r;
}

// One open event stream. The server fills `pending` with the newest event; the stream's
// thread takes it out and writes it.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<const std::string> pending;  // guarded by mu
  bool closed = false;                         // guarded by mu
};

std::shared_ptr<const std::string> agentsEvent(const SnapshotPtr& snapshot) {
  // The JSON text has no raw line breaks, so it fits on one data line.
  auto text = std::make_shared<std::string>("event: agents\ndata: ");
  *text += bridge::dumpJson(toJson(snapshot ? *snapshot : Snapshot{}));
  *text += "\n\n";
  return text;
}

// What a whole request goes on to.
enum class Route { file, call, events };

// A connection whose request has not arrived whole, or whose refusal is being drained.
struct Waiting {
  Socket socket;
  std::string bytes;
  Clock::time_point deadline;
  bool draining = false;
  std::size_t drained = 0;
  std::size_t headLength = 0;  // set once the head has passed
  std::size_t bodyLength = 0;
  RequestHead head;
  Route route = Route::file;
};

}  // namespace

struct WebServer::Impl {
  Impl(Board& b, WebOptions o)
      : board(b),
        options(std::move(o)),
        dispatcher(b, nullptr, executor),
        requests(options.workers, options.queue),
        streams(options.maxStreams, 0) {
    if (options.token.empty()) options.token = randomToken();
  }

  Board& board;
  WebOptions options;
  bridge::Executor executor;
  bridge::Dispatcher dispatcher;
  bridge::CallPool requests;
  bridge::CallPool streams;

  int listenFd = -1;
  int wakeFd = -1;
  std::thread reactor;
  std::atomic<bool> stopRequested{false};
  int port = 0;
  bool started = false;
  std::optional<bool> stopped;  // stop()'s answer

  mutable std::mutex mu;
  std::set<std::shared_ptr<Subscriber>> subscribers;  // guarded by mu
  bool stopping = false;                               // guarded by mu

  // ---- The reactor: accepting, gathering requests, refusing ----

  void run() {
    std::list<Waiting> waiting;
    std::vector<pollfd> fds;
    std::vector<std::list<Waiting>::iterator> owners;
    while (!stopRequested.load()) {
      fds.clear();
      owners.clear();
      fds.push_back({wakeFd, POLLIN, 0});
      fds.push_back({listenFd, POLLIN, 0});
      Clock::time_point next = Clock::now() + std::chrono::seconds(60);
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        fds.push_back({it->socket.fd(), POLLIN, 0});
        owners.push_back(it);
        next = std::min(next, it->deadline);
      }
      const int ready = ::poll(fds.data(), fds.size(), msUntil(next));
      if (ready < 0 && errno != EINTR) break;
      if (stopRequested.load()) break;
      for (std::size_t i = 0; i < owners.size(); ++i) {
        if (fds[i + 2].revents) readFrom(waiting, owners[i]);
      }
      // Time is up for requests that have not arrived whole, and for drains.
      const auto now = Clock::now();
      for (auto it = waiting.begin(); it != waiting.end();) {
        auto next = std::next(it);
        if (it->deadline <= now) {
          if (!it->draining) {
            const Reply r = refusal(408, "Timeout", "the request did not arrive in time");
            writeAll(it->socket.fd(), replyText(r), now);
          }
          waiting.erase(it);
        }
        it = next;
      }
      if (fds[1].revents & POLLIN) acceptAll(waiting);
    }
    waiting.clear();  // closes them
  }

  void acceptAll(std::list<Waiting>& waiting) {
    for (;;) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: try again on the next round
      }
      if (waiting.size() >= options.maxWaiting) {
        // Make room by dropping the connection closest to its deadline, so a flood of
        // idle connections cannot keep a fresh request out.
        auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                       [](const Waiting& a, const Waiting& b) { return a.deadline < b.deadline; });
        waiting.erase(oldest);
      }
      Waiting w;
      w.socket = Socket(fd);
      w.deadline = Clock::now() + options.readTimeout;
      waiting.push_back(std::move(w));
    }
  }

  void readFrom(std::list<Waiting>& waiting, std::list<Waiting>::iterator it) {
    Waiting& w = *it;
    char buf[16 * 1024];
    for (;;) {
      std::size_t room = sizeof buf;
      if (!w.draining) {
        // Never hold more than the head's limit (plus one byte, to see it exceeded) or
        // the declared body.
        const std::size_t cap = w.headLength ? w.headLength + w.bodyLength : options.head.maxBytes + 1;
        room = std::min(room, cap - std::min(cap, w.bytes.size()));
        if (room == 0) break;
      }
      const ssize_t n = ::recv(w.socket.fd(), buf, room, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        waiting.erase(it);  // the client went away, or the drain is over
        return;
      }
      if (n < 0) break;
      if (w.draining) {
        w.drained += static_cast<std::size_t>(n);
        if (w.drained > kDrainBytes) {
          waiting.erase(it);
          return;
        }
        continue;
      }
      w.bytes.append(buf, static_cast<std::size_t>(n));
      if (w.headLength == 0) {
        if (!judgeHead(w)) {
          if (!w.draining) waiting.erase(it);
          return;
        }
        if (w.headLength == 0) continue;  // more of the head to come
      }
      if (w.bytes.size() >= w.headLength + w.bodyLength) {
        Waiting whole = std::move(w);
        waiting.erase(it);
        dispatch(std::move(whole));
        return;
      }
    }
    if (!w.draining && w.headLength && w.bytes.size() >= w.headLength + w.bodyLength) {
      Waiting whole = std::move(w);
      waiting.erase(it);
      dispatch(std::move(whole));
    }
  }

  // Answers `reply` and drains what the client still sends for a while.
  void refuse(Waiting& w, const Reply& reply) {
    writeAll(w.socket.fd(), replyText(reply), Clock::now() + std::chrono::milliseconds(100));
    ::shutdown(w.socket.fd(), SHUT_WR);
    w.draining = true;
    w.bytes.clear();
    w.bytes.shrink_to_fit();
    w.deadline = Clock::now() + kDrainTime;
  }

  // Looks at the head gathered so far. False when the connection has been refused (it
  // drains) or dropped; true to read on (headLength set once the head has passed).
  bool judgeHead(Waiting& w) {
    HeadParse parsed = parseHead(w.bytes, options.head);
    switch (parsed.state) {
      case HeadState::incomplete: return true;
      case HeadState::tooLarge:
        refuse(w, refusal(431, "TooLarge", "the request's header fields are too large"));
        return false;
      case HeadState::bad:
        refuse(w, refusal(400, "BadRequest", "not an HTTP/1.1 request"));
        return false;
      case HeadState::complete: break;
    }
    const RequestHead& head = parsed.head;
    const std::string* host = head.field("host");
    if (head.count("host") > 1) {
      refuse(w, refusal(400, "BadRequest", "more than one Host"));
      return false;
    }
    if (!host || !hostAllowed(*host, port)) {
      refuse(w, refusal(403, "Forbidden", "this server answers only to 127.0.0.1 and localhost"));
      return false;
    }
    const bool bridge = head.path.starts_with("/bridge/");
    const bool events = head.path == "/bridge/events" && head.method == "GET";
    if (bridge) {
      std::string given;
      if (const std::string* t = head.field(kTokenHeader)) given = *t;
      if (given.empty() && events) given = queryValue(head.query, "token");
      if (given.empty()) {
        refuse(w, refusal(401, "Unauthorized", "this request needs the token varko-web printed"));
        return false;
      }
      if (!sameToken(given, options.token)) {
        refuse(w, refusal(403, "Forbidden", "wrong token"));
        return false;
      }
    }
    if (head.field("transfer-encoding")) {
      refuse(w, refusal(411, "BadRequest", "a request body needs a Content-Length"));
      return false;
    }
    std::size_t length = 0;
    bool lengthOk = true;
    std::optional<std::size_t> seen;
    for (const auto& [name, value] : head.fields) {
      if (name != "content-length") continue;
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc::result_out_of_range) {
        n = static_cast<std::size_t>(-1);
      } else if (ec != std::errc() || end != value.data() + value.size() || value.empty() ||
                 (seen && *seen != n)) {
        lengthOk = false;
      }
      seen = n;
      length = n;
    }
    if (!lengthOk) {
      refuse(w, refusal(400, "BadRequest", "a Content-Length that is not one number"));
      return false;
    }
    if (length > options.maxBody) {
      refuse(w, refusal(413, "TooLarge", "the request's body is larger than " + std::to_string(options.maxBody) + " bytes"));
      return false;
    }
    if (head.method == "POST" && head.path == "/bridge/call") {
      w.route = Route::call;
    } else if (events) {
      w.route = Route::events;
    } else {
      w.route = Route::file;
    }
    w.head = std::move(parsed.head);
    w.headLength = parsed.length;
    w.bodyLength = length;
    return true;
  }

  // Hands a whole request to its pool, or answers 503 when there is no room.
  void dispatch(Waiting w) {
    auto socket = std::make_shared<Socket>(std::move(w.socket));
    bool queued = false;
    if (w.route == Route::events) {
      queued = streams.submit([this, socket] { serveEvents(*socket); });
    } else if (w.route == Route::call) {
      std::string body = w.bytes.substr(w.headLength, w.bodyLength);
      queued = requests.submit([this, socket, body = std::move(body)] { serveCall(*socket, body); });
    } else {
      queued = requests.submit([this, socket, head = std::move(w.head)] { serveFile(*socket, head); });
    }
    if (!queued && socket->fd() >= 0) {
      writeAll(socket->fd(), replyText(refusal(503, "Unavailable", "varko-web is busy; try again")),
               Clock::now() + std::chrono::milliseconds(100));
    }
  }

  // ---- The workers ----

  void send(const Socket& s, const Reply& r, bool withBody = true) {
    writeAll(s.fd(), replyText(r, withBody), Clock::now() + options.writeTimeout);
  }

  void serveCall(const Socket& s, const std::string& body) {
    const bridge::Outcome outcome = dispatcher.callMessage(body);
    Reply r;
    r.contentType = "application/json";
    r.headers.emplace_back("Cache-Control", "no-store");
    r.body = bridge::dumpJson(outcome.wire());
    send(s, r);
  }

  void serveFile(const Socket& s, const RequestHead& head) {
    const bool isHead = head.method == "HEAD";
    const std::optional<page::File> f =
        (head.method == "GET" || isHead) && !head.path.starts_with("/bridge/") ? page::find(head.path) : std::nullopt;
    Reply r;
    if (!f) {
      r.status = 404;
      r.contentType = "text/plain; charset=utf-8";
      r.body = "not found\n";
    } else {
      r.contentType = std::string(f->contentType);
      r.headers.emplace_back("X-Content-Type-Options", "nosniff");
      r.headers.emplace_back("Cache-Control",
                             head.path.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache");
      r.body.assign(f->bytes);
    }
    send(s, r, !isHead);
  }

  void serveEvents(const Socket& s) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mu);
      if (stopping) {
        send(s, refusal(503, "Unavailable", "varko-web is stopping"));
        return;
      }
      subscribers.insert(sub);
    }
    {
      // The board's last snapshot is stored before it is published, so when nothing
      // is pending yet the stored one is at least as new as anything sent so far.
      std::lock_guard lock(sub->mu);
      if (!sub->pending) sub->pending = agentsEvent(board.Agents());
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    auto chunk = [&](std::string_view data) {
      char size[32];
      const auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
      std::string text(size, end);
      text += "\r\n";
      text += data;
      text += "\r\n";
      return writeAll(s.fd(), text, Clock::now() + options.writeTimeout);
    };
    bool open = writeAll(s.fd(), head, Clock::now() + options.writeTimeout);
    auto lastWrite = Clock::now();
    // A client sends nothing on an event stream, so the socket turning readable means it
    // went away (a page reload does that); checked every second, the slot is soon free.
    const auto slice = std::min<std::chrono::milliseconds>(options.keepAlive, std::chrono::seconds(1));
    auto clientGone = [&] {
      pollfd p{s.fd(), POLLIN | POLLRDHUP, 0};
      return ::poll(&p, 1, 0) > 0;
    };
    while (open) {
      std::unique_lock lock(sub->mu);
      sub->cv.wait_for(lock, slice, [&] { return sub->pending || sub->closed; });
      if (sub->closed) {
        lock.unlock();
        writeAll(s.fd(), "0\r\n\r\n", Clock::now() + std::chrono::milliseconds(100));
        break;
      }
      std::shared_ptr<const std::string> text = std::exchange(sub->pending, nullptr);
      lock.unlock();
      if (clientGone()) break;
      // An idle stream gets a comment now and then, so a client that went away without a
      // word is noticed too.
      if (!text && Clock::now() - lastWrite < options.keepAlive) continue;
      open = chunk(text ? std::string_view(*text) : std::string_view(": keep-alive\n\n"));
      lastWrite = Clock::now();
    }
    std::lock_guard lock(mu);
    subscribers.erase(sub);
  }
};

WebServer::WebServer(Board& board, WebOptions options)
    : impl_(std::make_unique<Impl>(board, std::move(options))) {}

WebServer::~WebServer() { stop(); }

Result<int> WebServer::start() {
  Impl& m = *impl_;
  const std::string where = "127.0.0.1:" + std::to_string(m.options.port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::other("can't listen on " + where);
  // Address reuse alone allows a quick restart; port reuse would let a second server
  // share a port that is in use.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(m.options.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return Error::other("can't listen on " + where);
  }
  m.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.wakeFd < 0) {
    ::close(fd);
    return Error::other("can't listen on " + where);
  }
  m.listenFd = fd;
  m.port = ntohs(addr.sin_port);
  m.reactor = std::thread([&m] { m.run(); });
  m.started = true;
  return m.port;
}

bool WebServer::stop(std::chrono::milliseconds grace) {
  Impl& m = *impl_;
  if (m.stopped) return *m.stopped;
  {
    std::lock_guard lock(m.mu);
    m.stopping = true;
    for (const auto& sub : m.subscribers) {
      std::lock_guard subLock(sub->mu);
      sub->closed = true;
      sub->cv.notify_all();
    }
  }
  if (!m.started) return true;
  m.stopRequested = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m.wakeFd, &one, sizeof one);
  m.reactor.join();
  ::close(m.listenFd);
  ::close(m.wakeFd);
  const bool streamsEnded = m.streams.shutdown(grace);
  const bool requestsEnded = m.requests.shutdown(grace);
  m.stopped = streamsEnded && requestsEnded;
  return *m.stopped;
}

void WebServer::publish(const SnapshotPtr& snapshot) {
  const auto text = agentsEvent(snapshot);
  std::lock_guard lock(impl_->mu);
  for (const auto& sub : impl_->subscribers) {
    std::lock_guard subLock(sub->mu);
    sub->pending = text;
    sub->cv.notify_all();
  }
}

int WebServer::port() const { return impl_->port; }

const std::string& WebServer::token() const { return impl_->options.token; }

std::string WebServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->options.token;
}

int WebServer::openStreams() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->subscribers.size());
}

std::string randomToken() {
  std::array<unsigned char, 16> bytes{};
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  if (!urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

bool hostAllowed(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (host.size() == name.size() + suffix.size() && host.starts_with(name) && host.ends_with(suffix)) return true;
    if (port == 80 && host == name) return true;
  }
  return false;
}

bool sameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

}  // namespace varko::web
