#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/call_pool.h"
#include "bridge/dispatcher.h"
#include "core/json_value.h"
#include "page/page_files.h"

namespace varko::web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTokenHeader = "x-varko-token";
// An answered connection is held this long (or until this much more has arrived) for
// the client to close first, so that bytes it still sends cannot turn our close into a
// reset that loses the answer.
constexpr std::chrono::milliseconds kLingerTime{1'000};
constexpr std::size_t kLingerBytes = 1 << 20;
// Out of descriptors, the listeners stay readable: they rest this long instead of
// being polled again at once.
constexpr std::chrono::milliseconds kAcceptRest{100};
// Freed request buffers are handed back to the system once this much has gone.
constexpr std::size_t kTrimAfter = 1 << 20;
// How long stop() lets the last answers go out.
constexpr std::chrono::milliseconds kFlushTime{500};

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

// The status line and fields of a reply whose body has `length` bytes.
std::string replyHead(const Reply& r, std::size_t length) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reasonFor(r.status)) + "\r\n";
  if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

std::string replyText(const Reply& r) { return replyHead(r, r.body.size()) + r.body; }

Reply refusal(int status, std::string_view kind, std::string message) {
  Reply r;
  r.status = status;
  r.contentType = "application/json";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = bridge::dumpJson(bridge::Outcome::failure(kind, std::move(message)).wire());
  return r;
}

std::string busyText() { return replyText(refusal(503, "Unavailable", "varko-web is busy; try again")); }
std::string stoppingText() { return replyText(refusal(503, "Unavailable", "varko-web is stopping")); }

// One open event stream. The server fills `pending` with the newest event; the stream's
// thread takes it out and writes it.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<const std::string> pending;     // the newest board; guarded by mu
  std::vector<std::shared_ptr<const std::string>> news;  // `waiting` events, oldest first; guarded by mu
  std::shared_ptr<const std::string> connection;  // the newest state; guarded by mu
  bool closed = false;                            // guarded by mu

  bool hasWork() const { return pending || !news.empty() || connection; }  // mu held
};

// News a stream that does not keep up may fall behind on before the oldest is dropped.
constexpr std::size_t kMaxNews = 32;

std::shared_ptr<const std::string> eventText(std::string_view event, std::string_view payloadJson) {
  // The JSON text has no raw line breaks, so it fits on one data line.
  auto text = std::make_shared<std::string>("event: ");
  *text += event;
  *text += "\ndata: ";
  *text += payloadJson;
  *text += "\n\n";
  return text;
}

std::shared_ptr<const std::string> agentsEvent(const SnapshotPtr& snapshot) {
  return eventText("agents", bridge::dumpJson(toJson(snapshot ? *snapshot : Snapshot{})));
}

// The whole HTTP answer to a call, made on the thread that ran it.
struct CallAnswer {
  std::uint64_t conn = 0;
  std::string text;
};

// Answers of calls that ended on other threads, on their way to the reactor, which
// writes them. Shared with the calls, so one that ends after the server has gone finds
// the box still there and its answer is simply never taken.
class Inbox {
 public:
  explicit Inbox(int wakeFd) : wakeFd_(wakeFd) {}
  ~Inbox() { ::close(wakeFd_); }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  int wakeFd() const { return wakeFd_; }
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  void put(CallAnswer a) {
    {
      std::lock_guard lock(mu_);
      answers_.push_back(std::move(a));
    }
    wake();
  }
  // Everything put so far; resets the wake-up.
  std::deque<CallAnswer> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    std::lock_guard lock(mu_);
    return std::exchange(answers_, {});
  }

 private:
  const int wakeFd_;
  std::mutex mu_;
  std::deque<CallAnswer> answers_;  // guarded by mu_
};

// The whole HTTP answer to a call's outcome: 503 when it was refused unrun.
std::string answerText(const bridge::Outcome& outcome) {
  switch (outcome.refusal) {
    case bridge::Refusal::busy: return busyText();
    case bridge::Refusal::stopping: return stoppingText();
    case bridge::Refusal::none: break;
  }
  Reply r;
  r.contentType = "application/json";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = bridge::dumpJson(outcome.wire());
  return replyText(r);
}

// A call message's operation name and the JSON text of its arguments ("[]" when left
// out), or the TypeError a message of another form gets, worded as the dispatcher words
// it for a whole message.
struct CallParts {
  std::string name;
  std::string args;
};
std::optional<CallParts> splitCall(std::string_view message, bridge::Outcome& refusal) {
  static constexpr std::string_view kForm = "a call is an object with a name and a list of arguments";
  // Core's parser first: the same strictness as every other call, and a depth limit that
  // keeps the copy of the arguments below from recursing deep.
  bool hasArgs = false;
  std::string name;
  {
    auto parsed = json::parseValue(message);
    if (!parsed) {
      refusal = bridge::Outcome::failure(bridge::kTypeError, std::string(kForm) + ": " + parsed.error().message);
      return std::nullopt;
    }
    const auto nameValue = parsed->member("name");
    const auto nameText = nameValue ? nameValue->string() : std::nullopt;
    if (!nameText) {
      refusal = bridge::Outcome::failure(bridge::kTypeError, std::string(kForm));
      return std::nullopt;
    }
    name.assign(*nameText);
    hasArgs = parsed->member("args").has_value();
  }
  if (!hasArgs) return CallParts{std::move(name), "[]"};
  const auto whole = nlohmann::ordered_json::parse(message, nullptr, false);
  const auto args = whole.is_object() ? whole.find("args") : whole.end();
  if (whole.is_discarded() || args == whole.end()) {
    refusal = bridge::Outcome::failure(bridge::kTypeError, std::string(kForm));
    return std::nullopt;
  }
  return CallParts{std::move(name), bridge::dumpJson(*args)};
}

// Where a connection is in its one request.
enum class Phase {
  head,    // gathering the request's head
  body,    // gathering an authorised call's body
  call,    // the call runs elsewhere; the reactor only watches for the client leaving
  reply,   // writing the answer
  linger,  // answered: dropping whatever still arrives until the client closes
};

short eventsFor(Phase phase) {
  switch (phase) {
    case Phase::reply: return POLLOUT;
    case Phase::call: return POLLRDHUP;
    default: return POLLIN;
  }
}

struct Conn {
  Socket socket;
  Phase phase = Phase::head;
  Clock::time_point deadline;
  bool trusted = false;  // carried the token: an authorised call
  std::string in;        // the head so far; then the call's body
  std::size_t bodyLength = 0;
  std::size_t callBytes = 0;  // the body, now with the call
  std::string out;            // the answer's head, with any small body
  std::string_view outBody;   // a page file's bytes (static storage)
  std::size_t sent = 0;
  std::size_t dropped = 0;  // bytes dropped while lingering
  std::size_t charged = 0;  // bytes counted against the budget
  std::stop_source cancel;  // stopped when the client leaves while its call waits
};

using Conns = std::map<std::uint64_t, Conn>;  // by id: oldest first

enum class Mode { running, closing, finishing };

struct Listener {
  int fd = -1;
  int error = 0;
  int port = 0;
};

// A listening socket on `address`:`port`, or the errno of the step that failed.
Listener listenOn(int family, const std::string& address, int port) {
  Listener out;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  // Address reuse alone allows a quick restart; port reuse would let a second server
  // share a port that is in use.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage storage{};
  socklen_t len = 0;
  bool parsed = false;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    parsed = ::inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1;
    len = sizeof *a;
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    parsed = ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1;
    len = sizeof *a;
  }
  if (!parsed) {
    ::close(fd);
    out.error = EINVAL;
    return out;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(fd, addr, len) != 0 || ::listen(fd, SOMAXCONN) != 0 || ::getsockname(fd, addr, &len) != 0) {
    out.error = errno;
    ::close(fd);
    return out;
  }
  out.fd = fd;
  out.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return out;
}

}  // namespace

struct WebServer::Impl {
  Impl(Board& b, bridge::Dispatcher& d, WebOptions o)
      : board(b), calls(d), options(std::move(o)), streams(options.maxStreams, 0) {
    if (options.token.empty()) options.token = randomToken();
  }

  Board& board;
  bridge::Dispatcher& calls;
  WebOptions options;
  bridge::CallPool streams;

  std::vector<int> listenFds;  // the reactor's once started
  std::shared_ptr<Inbox> inbox;
  std::thread reactor;
  std::atomic<Mode> mode{Mode::running};
  int port = 0;
  bool localhost = true;  // constant once started
  bool started = false;
  bool closed = false;
  std::optional<bool> stopped;  // stop()'s answer
  // Set by stop() before it moves the reactor to finishing: until when answers are
  // awaited. Read by the reactor after it sees that mode.
  Clock::time_point callsBy = Clock::time_point::max();
  bool unanswered = false;  // the reactor's, read after it is joined: calls left waiting

  mutable std::mutex mu;
  std::set<std::shared_ptr<Subscriber>> subscribers;  // guarded by mu
  bool stopping = false;                               // guarded by mu
  std::shared_ptr<const std::string> lastConnection;   // replayed to new streams; guarded by mu

  // ---- The reactor's own state ----
  Conns conns;
  std::uint64_t nextId = 1;
  std::size_t buffered = 0;        // sum of every connection's `charged`
  std::size_t freedSinceTrim = 0;  // buffer bytes freed since the last malloc_trim
  Clock::time_point listenRestUntil{};

  void setMode(Mode m) {
    mode.store(m);
    inbox->wake();
  }

  // ---- The reactor: accepting, gathering requests, refusing, answering ----

  bool anyIn(Phase phase) const {
    return std::any_of(conns.begin(), conns.end(), [&](const auto& c) { return c.second.phase == phase; });
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::uint64_t, Phase>> polled;
    bool closedDown = false;
    for (;;) {
      const Mode m = mode.load();
      if (m != Mode::running && !closedDown) {
        closeDown();
        closedDown = true;
      }
      // Finishing: answers to the calls taken are awaited until callsBy, and the last
      // ones written for a moment after.
      const Clock::time_point flushBy = m != Mode::finishing || callsBy == Clock::time_point::max()
                                            ? Clock::time_point::max()
                                            : callsBy + kFlushTime;
      if (m == Mode::finishing) {
        takeAnswers();
        const auto now = Clock::now();
        if ((!anyIn(Phase::reply) && (!anyIn(Phase::call) || now >= callsBy)) || now >= flushBy) break;
      }
      fds.clear();
      polled.clear();
      fds.push_back({inbox->wakeFd(), POLLIN, 0});
      Clock::time_point next = std::min(Clock::now() + std::chrono::seconds(60), flushBy);
      if (m == Mode::finishing) next = std::min(next, callsBy);
      const bool listening = m == Mode::running && Clock::now() >= listenRestUntil;
      if (listening) {
        for (int fd : listenFds) fds.push_back({fd, POLLIN, 0});
      } else if (m == Mode::running) {
        next = std::min(next, listenRestUntil);
      }
      const std::size_t firstConn = fds.size();
      for (const auto& [id, c] : conns) {
        fds.push_back({c.socket.fd(), eventsFor(c.phase), 0});
        polled.emplace_back(id, c.phase);
        next = std::min(next, c.deadline);
      }
      trimIfDue();
      const int ready = ::poll(fds.data(), fds.size(), msUntil(next));
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) takeAnswers();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (!fds[firstConn + i].revents) continue;
        auto it = conns.find(polled[i].first);
        // An answer taken above may have moved it on; it is polled afresh next round.
        if (it == conns.end() || it->second.phase != polled[i].second) continue;
        serve(it, fds[firstConn + i].revents);
      }
      expire();
      if (listening) {
        for (std::size_t i = 1; i < firstConn; ++i) {
          if (fds[i].revents & POLLIN) acceptFrom(fds[i].fd);
        }
      }
    }
    unanswered = anyIn(Phase::call);
    conns.clear();  // closes them
  }

  // Stopping: no more connections, and none of those still arriving is served.
  void closeDown() {
    for (int fd : listenFds) ::close(fd);
    listenFds.clear();
    for (auto it = conns.begin(); it != conns.end();) {
      auto next = std::next(it);
      if (it->second.phase != Phase::reply && it->second.phase != Phase::call) drop(it);
      it = next;
    }
  }

  void serve(Conns::iterator it, short revents) {
    switch (it->second.phase) {
      case Phase::head:
      case Phase::body:
      case Phase::linger: readFrom(it); return;
      case Phase::reply: writeSome(it); return;
      case Phase::call:
        // The client left (a closed tab): its call is not worth running any more.
        if (revents & (POLLRDHUP | POLLHUP | POLLERR)) drop(it);
        return;
    }
  }

  void expire() {
    const auto now = Clock::now();
    for (auto it = conns.begin(); it != conns.end();) {
      auto next = std::next(it);
      Conn& c = it->second;
      if (c.deadline <= now) {
        if (c.phase == Phase::head || c.phase == Phase::body) {
          refuse(it, refusal(408, "Timeout", "the request did not arrive in time"));
        } else {
          drop(it);
        }
      }
      it = next;
    }
  }

  void acceptFrom(int listenFd) {
    // A bounded number per round, so a flood of connections never holds up the answers.
    for (int i = 0; i < 64; ++i) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The listener stays readable while nothing can be accepted: rest it, and free
          // a descriptor for the next try.
          evictOldest(0);
          listenRestUntil = Clock::now() + kAcceptRest;
        }
        return;
      }
      // A flood of connections that show no token cannot keep a fresh request out.
      if (untrusted() >= options.maxWaiting) evictOldest(0);
      Conn c;
      c.socket = Socket(fd);
      c.deadline = Clock::now() + options.readTimeout;
      conns.emplace(nextId++, std::move(c));
    }
  }

  std::size_t untrusted() const {
    return static_cast<std::size_t>(
        std::count_if(conns.begin(), conns.end(), [](const auto& c) { return !c.second.trusted; }));
  }

  // Drops the oldest connection without a token (one already answered first), other than
  // `keep`. False when there is none.
  bool evictOldest(std::uint64_t keep) {
    auto pick = conns.end();
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      if (it->first == keep || it->second.trusted) continue;
      if (it->second.phase == Phase::linger) {
        pick = it;
        break;
      }
      if (pick == conns.end()) pick = it;
    }
    if (pick == conns.end()) return false;
    drop(pick);
    return true;
  }

  void drop(Conns::iterator it) {
    Conn& c = it->second;
    c.cancel.request_stop();
    buffered -= c.charged;
    freedSinceTrim += c.charged;
    conns.erase(it);
  }

  // Counts the connection's buffers against the budget afresh.
  void charge(Conn& c) {
    const std::size_t now = c.in.capacity() + c.out.capacity() + c.callBytes;
    if (now < c.charged) freedSinceTrim += c.charged - now;
    buffered = buffered - c.charged + now;
    c.charged = now;
  }

  // Makes room for `bytes` more within the budget by dropping connections without a
  // token, oldest first (never `keep`). False when that is not enough.
  bool makeRoom(std::size_t bytes, std::uint64_t keep) {
    while (buffered + bytes > options.maxBuffered) {
      if (!evictOldest(keep)) return false;
    }
    return true;
  }

  // Large buffers freed by malloc stay with the process; after an attack they go back.
  void trimIfDue() {
    if (freedSinceTrim < kTrimAfter) return;
    ::malloc_trim(0);
    freedSinceTrim = 0;
  }

  void readFrom(Conns::iterator it) {
    char buf[16 * 1024];
    for (;;) {
      Conn& c = it->second;
      std::size_t room = sizeof buf;
      if (c.phase == Phase::head) {
        // Never hold more than the head's limit, plus one byte to see it exceeded.
        const std::size_t cap = options.head.maxBytes + 1;
        room = std::min(room, cap - std::min(cap, c.in.size()));
        if (!makeRoom(room, it->first)) room = options.maxBuffered - std::min(options.maxBuffered, buffered);
        if (room == 0) {
          drop(it);  // no room left for a request that shows no token yet
          return;
        }
      } else if (c.phase == Phase::body) {
        room = std::min(room, c.bodyLength - c.in.size());  // reserved when the head passed
      } else if (c.phase != Phase::linger) {
        return;
      }
      const ssize_t n = ::recv(c.socket.fd(), buf, room, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        drop(it);  // the client went away, or has taken its answer and closed
        return;
      }
      if (c.phase == Phase::linger) {
        c.dropped += static_cast<std::size_t>(n);
        if (c.dropped > kLingerBytes) {
          drop(it);
          return;
        }
        continue;
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      if (c.phase == Phase::head) {
        charge(c);
        if (!judgeHead(it)) return;
      } else if (c.in.size() == c.bodyLength) {
        startCall(it);
        return;
      }
    }
  }

  // Writes what the socket takes of the answer; once all is out, lingers.
  void writeSome(Conns::iterator it) {
    Conn& c = it->second;
    while (c.sent < c.out.size() + c.outBody.size()) {
      const std::string_view part = c.sent < c.out.size() ? std::string_view(c.out).substr(c.sent)
                                                          : c.outBody.substr(c.sent - c.out.size());
      const ssize_t n = ::send(c.socket.fd(), part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      drop(it);
      return;
    }
    ::shutdown(c.socket.fd(), SHUT_WR);
    std::string().swap(c.out);
    c.outBody = {};
    charge(c);
    c.phase = Phase::linger;
    c.deadline = Clock::now() + kLingerTime;
  }

  // Answers with `text` (and the static `body` after it), then lingers.
  void answer(Conns::iterator it, std::string text, std::string_view body, std::chrono::milliseconds within) {
    Conn& c = it->second;
    std::string().swap(c.in);
    c.out = std::move(text);
    c.outBody = body;
    c.sent = 0;
    c.callBytes = 0;
    charge(c);
    c.phase = Phase::reply;
    c.deadline = Clock::now() + within;
    writeSome(it);
  }

  void refuse(Conns::iterator it, const Reply& reply) { answer(it, replyText(reply), {}, kLingerTime); }

  // Looks at the head gathered so far. False when the connection has been answered or
  // dropped; true to read on.
  bool judgeHead(Conns::iterator it) {
    Conn& c = it->second;
    HeadParse parsed = parseHead(c.in, options.head);
    switch (parsed.state) {
      case HeadState::incomplete: return true;
      case HeadState::tooLarge:
        refuse(it, refusal(431, "TooLarge", "the request's header fields are too large"));
        return false;
      case HeadState::bad:
        refuse(it, refusal(400, "BadRequest", "not an HTTP/1.1 request"));
        return false;
      case HeadState::complete: break;
    }
    const RequestHead& head = parsed.head;
    const std::string* host = head.field("host");
    if (head.count("host") > 1) {
      refuse(it, refusal(400, "BadRequest", "more than one Host"));
      return false;
    }
    if (!host || !hostAllowed(*host, port, localhost)) {
      refuse(it, refusal(403, "Forbidden",
                         localhost ? "this server answers only to 127.0.0.1 and localhost"
                                   : "this server answers only to 127.0.0.1"));
      return false;
    }
    const bool bridge = head.path.starts_with("/bridge/");
    const bool events = head.path == "/bridge/events" && head.method == "GET";
    const bool call = head.path == "/bridge/call" && head.method == "POST";
    if (bridge) {
      // A browser says where a request comes from; a page of another site must not use
      // the bridge even when it has come by the token.
      const std::string* site = head.field("sec-fetch-site");
      const std::string* origin = head.field("origin");
      if (head.count("sec-fetch-site") > 1 || head.count("origin") > 1 || (site && *site != "same-origin") ||
          (origin && !originAllowed(*origin, port, localhost))) {
        refuse(it, refusal(403, "Forbidden", "bridge requests come only from the board's own page"));
        return false;
      }
      std::string given;
      if (const std::string* t = head.field(kTokenHeader)) given = *t;
      if (given.empty() && events) given = queryValue(head.query, "token");
      if (given.empty()) {
        refuse(it, refusal(401, "Unauthorized", "this request needs the token varko-web printed"));
        return false;
      }
      if (!sameToken(given, options.token)) {
        refuse(it, refusal(403, "Forbidden", "wrong token"));
        return false;
      }
    }
    if (head.field("transfer-encoding")) {
      refuse(it, refusal(411, "BadRequest", "a request body needs a Content-Length"));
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
      refuse(it, refusal(400, "BadRequest", "a Content-Length that is not one number"));
      return false;
    }
    if (!call && length > 0) {
      // Nothing reads it, so it is never taken in.
      refuse(it, refusal(413, "TooLarge", "this request takes no body"));
      return false;
    }
    if (length > options.maxBody) {
      refuse(it, refusal(413, "TooLarge", "the request's body is larger than " + std::to_string(options.maxBody) + " bytes"));
      return false;
    }
    if (events) {
      startStream(it, head.minorVersion == 0);
      return false;
    }
    if (!call) {
      serveFile(it, head);
      return false;
    }
    // An authorised call: room for its whole body, and the head's bytes given back.
    c.trusted = true;
    const std::size_t headLength = parsed.length;
    if (!makeRoom(length, it->first)) {
      answer(it, busyText(), {}, options.writeTimeout);
      return false;
    }
    std::string body;
    body.reserve(length);
    body.append(c.in, headLength, length);
    c.in.swap(body);
    c.bodyLength = length;
    c.phase = Phase::body;
    charge(c);
    if (c.in.size() < length) return true;
    startCall(it);
    return false;
  }

  // The page's files come straight from memory, on this thread.
  void serveFile(Conns::iterator it, const RequestHead& head) {
    const bool isHead = head.method == "HEAD";
    const std::optional<page::File> f =
        (head.method == "GET" || isHead) && !head.path.starts_with("/bridge/") ? page::find(head.path) : std::nullopt;
    Reply r;
    if (!f) {
      r.status = 404;
      r.contentType = "text/plain; charset=utf-8";
      r.body = "not found\n";
      answer(it, isHead ? replyHead(r, r.body.size()) : replyText(r), {}, options.writeTimeout);
      return;
    }
    r.contentType = std::string(f->contentType);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Cache-Control",
                           head.path.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache");
    // The page's own policy is in its <meta> element, where frame-ancestors is ignored.
    r.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    answer(it, replyHead(r, f->bytes.size()), isHead ? std::string_view() : f->bytes, options.writeTimeout);
  }

  void startStream(Conns::iterator it, bool http10) {
    auto socket = std::make_shared<Socket>(std::move(it->second.socket));
    if (streams.submit([this, socket, http10] { serveEvents(*socket, http10); })) {
      drop(it);  // the stream's thread has the socket now
      return;
    }
    it->second.socket = std::move(*socket);
    answer(it, streams.stopped() ? stoppingText() : busyText(), {}, kLingerTime);
  }

  // Hands the call to the dispatcher; its outcome comes back through the inbox. Closing
  // the connection stops `cancel`, and a call that has not started then never does.
  void startCall(Conns::iterator it) {
    Conn& c = it->second;
    bridge::Outcome refusal;
    std::optional<CallParts> parts = splitCall(c.in, refusal);
    std::string().swap(c.in);
    c.callBytes = parts ? parts->args.capacity() : 0;
    charge(c);
    c.phase = Phase::call;
    c.deadline = Clock::time_point::max();
    // A call the executor drops unrun (its client gone) never calls this; nobody waits.
    auto done = [box = inbox, id = it->first](const bridge::Outcome& outcome) { box->put({id, answerText(outcome)}); };
    if (!parts) {
      done(refusal);
      return;
    }
    calls.post(std::move(parts->name), std::move(parts->args), std::move(done), c.cancel.get_token());
  }

  // Answers of calls that have ended, written out as each socket takes them.
  void takeAnswers() {
    for (CallAnswer& a : inbox->take()) {
      auto it = conns.find(a.conn);
      if (it == conns.end() || it->second.phase != Phase::call) continue;  // the client left
      answer(it, std::move(a.text), {}, options.writeTimeout);
    }
  }

  // ---- Event streams, each on a thread of its own ----

  void serveEvents(const Socket& s, bool http10) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mu);
      if (stopping) {
        writeAll(s.fd(), stoppingText(), Clock::now() + options.writeTimeout);
        return;
      }
      subscribers.insert(sub);
      // The connection state is replayed after the board; `waiting` news never is.
      std::lock_guard subLock(sub->mu);
      if (!sub->connection) sub->connection = lastConnection;
    }
    {
      // The board's last snapshot is stored before it is published, so when nothing
      // is pending yet the stored one is at least as new as anything sent so far.
      std::lock_guard lock(sub->mu);
      if (!sub->pending) sub->pending = agentsEvent(board.Agents());
    }
    // HTTP/1.0 has no chunks: its stream ends where the connection does.
    const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n") +
                             (http10 ? "" : "Transfer-Encoding: chunked\r\n") + "Connection: close\r\n\r\n";
    auto frame = [&](std::string_view data) {
      if (http10) return writeAll(s.fd(), data, Clock::now() + options.writeTimeout);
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
      sub->cv.wait_for(lock, slice, [&] { return sub->hasWork() || sub->closed; });
      if (sub->closed) {
        lock.unlock();
        if (!http10) writeAll(s.fd(), "0\r\n\r\n", Clock::now() + std::chrono::milliseconds(100));
        break;
      }
      // The board first, then the news of who began waiting, then the connection state.
      std::vector<std::shared_ptr<const std::string>> texts;
      if (sub->pending) texts.push_back(std::exchange(sub->pending, nullptr));
      for (auto& event : sub->news) texts.push_back(std::move(event));
      sub->news.clear();
      if (sub->connection) texts.push_back(std::exchange(sub->connection, nullptr));
      lock.unlock();
      if (clientGone()) break;
      // An idle stream gets a comment now and then, so a client that went away without a
      // word is noticed too.
      if (texts.empty()) {
        if (Clock::now() - lastWrite < options.keepAlive) continue;
        open = frame(": keep-alive\n\n");
      }
      for (const auto& text : texts) {
        if (open) open = frame(*text);
      }
      lastWrite = Clock::now();
    }
    std::lock_guard lock(mu);
    subscribers.erase(sub);
  }
};

WebServer::WebServer(Board& board, bridge::Dispatcher& calls, WebOptions options)
    : impl_(std::make_unique<Impl>(board, calls, std::move(options))) {}

WebServer::~WebServer() { stop(); }

Result<int> WebServer::start() {
  Impl& m = *impl_;
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return Error::other(std::string("can't listen: ") + std::strerror(errno));
  m.inbox = std::make_shared<Inbox>(wakeFd);

  const std::string v6 = "[" + m.options.ipv6Loopback + "]";
  // With port 0 the system picks a port free on 127.0.0.1; [::1] may hold it already,
  // so another is tried. The attempts are few: a clash is rare.
  for (int attempt = 0;; ++attempt) {
    const Listener v4 = listenOn(AF_INET, "127.0.0.1", m.options.port);
    if (v4.fd < 0) {
      return Error::other("can't listen on 127.0.0.1:" + std::to_string(m.options.port) + ": " +
                          std::strerror(v4.error));
    }
    const Listener six = listenOn(AF_INET6, m.options.ipv6Loopback, v4.port);
    if (six.fd >= 0) {
      m.listenFds = {v4.fd, six.fd};
      m.port = v4.port;
      break;
    }
    if (six.error == EADDRNOTAVAIL || six.error == EAFNOSUPPORT) {
      // No IPv6 loopback here: nobody else can take it either, but a browser sent to
      // localhost could not reach us there, so that name is refused.
      m.listenFds = {v4.fd};
      m.port = v4.port;
      m.localhost = false;
      break;
    }
    ::close(v4.fd);
    if (m.options.port != 0 || attempt == 32) {
      const std::string where = v6 + ":" + std::to_string(v4.port);
      if (six.error == EADDRINUSE) {
        return Error::other("port " + std::to_string(v4.port) + " is free on 127.0.0.1 but taken on " + where +
                            " by another program, which a browser sent to localhost could reach instead; "
                            "choose another port");
      }
      return Error::other("can't listen on " + where + ": " + std::strerror(six.error));
    }
  }
  m.reactor = std::thread([&m] { m.run(); });
  m.started = true;
  return m.port;
}

void WebServer::close() {
  Impl& m = *impl_;
  if (m.closed) return;
  m.closed = true;
  {
    std::lock_guard lock(m.mu);
    m.stopping = true;
    for (const auto& sub : m.subscribers) {
      std::lock_guard subLock(sub->mu);
      sub->closed = true;
      sub->cv.notify_all();
    }
  }
  // Nothing new is taken from here on; the reactor keeps writing answers.
  if (m.started) m.setMode(Mode::closing);
}

bool WebServer::stop(std::chrono::milliseconds grace) {
  Impl& m = *impl_;
  if (m.stopped) return *m.stopped;
  close();
  if (!m.started) {
    m.stopped = true;
    return true;
  }
  // A closed stream's thread ends at its next wake-up, unless a write to a client that
  // reads nothing holds it.
  const bool streamsEnded = m.streams.shutdown(kFlushTime + std::chrono::seconds(1));
  if (grace != std::chrono::milliseconds::max()) m.callsBy = Clock::now() + grace;
  m.setMode(Mode::finishing);
  m.reactor.join();
  m.stopped = streamsEnded && !m.unanswered;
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

void WebServer::publishEvent(std::string_view event, std::string_view payloadJson) {
  const auto text = eventText(event, payloadJson);
  const bool news = event == "waiting";
  std::lock_guard lock(impl_->mu);
  if (!news) impl_->lastConnection = text;
  for (const auto& sub : impl_->subscribers) {
    std::lock_guard subLock(sub->mu);
    if (news) {
      if (sub->news.size() == kMaxNews) sub->news.erase(sub->news.begin());
      sub->news.push_back(text);
    } else {
      sub->connection = text;
    }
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

bool WebServer::servesLocalhost() const { return impl_->localhost; }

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

bool hostAllowed(std::string_view host, int port, bool localhost) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (name == "localhost" && !localhost) continue;
    if (host.size() == name.size() + suffix.size() && host.starts_with(name) && host.ends_with(suffix)) return true;
    if (port == 80 && host == name) return true;
  }
  return false;
}

bool originAllowed(std::string_view origin, int port, bool localhost) {
  constexpr std::string_view kScheme = "http://";
  return origin.starts_with(kScheme) && hostAllowed(origin.substr(kScheme.size()), port, localhost);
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
