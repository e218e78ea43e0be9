#include "web/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "bridge/dispatcher.h"
#include "bridge/page_files.h"
#include "bridge/task_threads.h"

namespace varko::web {

namespace {

constexpr std::string_view kTokenHeader = "X-Varko-Token";

// httplib's fixed pool would be starved by a handful of open event streams; this queue
// gives every connection a thread of its own.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { threads_.run(std::move(fn)); }
  void shutdown() override { threads_.joinAll(); }

 private:
  bridge::TaskThreads threads_;
};

// One open event stream. The server fills `pending` with the newest event; the stream's
// connection thread takes it out and writes it.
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

void refuse(httplib::Response& res, int status, std::string_view kind, std::string message) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(bridge::dumpJson(bridge::Outcome::failure(kind, std::move(message)).wire()),
                  "application/json");
}

// httplib listens with a backlog of 5, so a burst of page calls overflows the accept
// queue and the dropped connections fail. Listening again on the bound socket raises it.
class LoopbackServer : public httplib::Server {
 public:
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

struct WebServer::Impl {
  Impl(Board& b, WebOptions o) : board(b), options(std::move(o)), dispatcher(b) {
    if (options.token.empty()) options.token = randomToken();
  }

  Board& board;
  WebOptions options;
  bridge::Dispatcher dispatcher;
  LoopbackServer server;
  std::thread listener;
  std::atomic<bool> listenEnded{false};
  int port = 0;
  bool started = false;

  mutable std::mutex mu;
  std::set<std::shared_ptr<Subscriber>> subscribers;  // guarded by mu
  bool stopping = false;                               // guarded by mu

  bool checkToken(const httplib::Request& req, httplib::Response& res, bool queryAllowed) const {
    std::string given = req.get_header_value(std::string(kTokenHeader));
    if (given.empty() && queryAllowed) given = req.get_param_value("token");
    if (given.empty()) {
      refuse(res, 401, "Unauthorized", "this request needs the token varko-web printed");
      return false;
    }
    if (!sameToken(given, options.token)) {
      refuse(res, 403, "Forbidden", "wrong token");
      return false;
    }
    return true;
  }

  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    if (!hostAllowed(req.get_header_value("Host"), port)) {
      refuse(res, 403, "Forbidden", "this server answers only to 127.0.0.1 and localhost");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/bridge/") && !checkToken(req, res, req.path == "/bridge/events")) {
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void call(const httplib::Request& req, httplib::Response& res) {
    const bridge::Outcome outcome = dispatcher.callMessage(req.body);
    res.set_header("Cache-Control", "no-store");
    res.set_content(bridge::dumpJson(outcome.wire()), "application/json");
  }

  void events(const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mu);
      if (stopping) {
        refuse(res, 503, "Unavailable", "varko-web is stopping");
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
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mu);
          sub->cv.wait_for(lock, options.keepAlive, [&] { return sub->pending || sub->closed; });
          if (sub->closed) {
            lock.unlock();
            sink.done();
            return true;
          }
          std::shared_ptr<const std::string> text = std::exchange(sub->pending, nullptr);
          lock.unlock();
          if (!text) {
            static const std::string kKeepAlive = ": keep-alive\n\n";
            return sink.write(kKeepAlive.data(), kKeepAlive.size());
          }
          return sink.write(text->data(), text->size());
        },
        [this, sub](bool) {
          std::lock_guard lock(mu);
          subscribers.erase(sub);
        });
  }

  void file(const httplib::Request& req, httplib::Response& res) {
    const std::optional<page::File> f = page::find(req.path);
    if (!f) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", req.path.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache");
    res.set_content(std::string(f->bytes), std::string(f->contentType));
  }
};

WebServer::WebServer(Board& board, WebOptions options)
    : impl_(std::make_unique<Impl>(board, std::move(options))) {}

WebServer::~WebServer() { stop(); }

Result<int> WebServer::start() {
  Impl& m = *impl_;
  httplib::Server& s = m.server;
  s.new_task_queue = [] { return new ThreadPerConnection; };
  // httplib's default also sets SO_REUSEPORT, which would let a second server share a
  // port that is in use; address reuse alone still allows a quick restart.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Idle keep-alive connections hold a thread; a short wait lets stop() finish promptly.
  s.set_keep_alive_timeout(1);
  s.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) { return m.screen(req, res); });
  s.Post("/bridge/call", [&m](const httplib::Request& req, httplib::Response& res) { m.call(req, res); });
  s.Get("/bridge/events", [&m](const httplib::Request& req, httplib::Response& res) { m.events(req, res); });
  s.Get("/.*", [&m](const httplib::Request& req, httplib::Response& res) { m.file(req, res); });

  const int port = m.options.port == 0 ? s.bind_to_any_port("127.0.0.1")
                   : s.bind_to_port("127.0.0.1", m.options.port) ? m.options.port
                                                                  : -1;
  if (port <= 0) {
    return Error::other("can't listen on 127.0.0.1:" + std::to_string(m.options.port));
  }
  m.port = port;
  m.server.widenBacklog();
  m.listener = std::thread([&m] {
    m.server.listen_after_bind();
    m.listenEnded = true;
  });
  // stop() must not run before the accept loop has started, or the loop would never end.
  while (!s.is_running() && !m.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m.started = true;
  return port;
}

void WebServer::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    m.stopping = true;
    for (const auto& sub : m.subscribers) {
      std::lock_guard subLock(sub->mu);
      sub->closed = true;
      sub->cv.notify_all();
    }
  }
  if (!m.started) return;
  m.started = false;
  m.server.stop();
  if (m.listener.joinable()) m.listener.join();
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
