#include "dev_service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control.h"
#include "demo.h"
#include "endpoints.h"
#include "rfc3339.h"
#include "store.h"

namespace varko::dev {
namespace {

// Folds only the ASCII letters A to Z, whatever the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
    auto lb = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
    if (la != lb) return false;
  }
  return true;
}

// Writes home/.varko/credentials.json for a client started with HOME=home. A file that
// points at anything but a loopback dev service is someone's real sign-in: it is left
// alone and start fails rather than overwrite it.
bool writeCredentials(const std::filesystem::path& home, const std::string& key,
                      const std::string& url, std::string& err) {
  namespace fs = std::filesystem;
  fs::path dir = home / ".varko";
  fs::path file = dir / "credentials.json";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    err = "can't create " + dir.string() + ": " + ec.message();
    return false;
  }
  if (fs::exists(file, ec)) {
    std::ifstream in(file);
    // Exceptions are off, so text that is not JSON gives a discarded value. That is no object, so
    // oldUrl stays empty and the file is refused below like a foreign one.
    Json old = Json::parse(in, nullptr, false);
    std::string oldUrl = old.is_object() && old.contains("api_url") && old["api_url"].is_string()
                             ? old["api_url"].get<std::string>()
                             : "";
    if (oldUrl.rfind("http://127.0.0.1:", 0) != 0) {
      err = file.string() + " exists and is not a dev service's; not overwriting it";
      return false;
    }
  }
  // The text goes to a temporary file in the same directory and is then renamed over the real one,
  // so a client reading at that moment finds the old file or the new one, not half of one.
  fs::path tmp = dir / "credentials.json.tmp";
  {
    // The inner block closes the stream, which flushes its buffer, before the file is renamed.
    std::ofstream out(tmp, std::ios::trunc);
    out << Json{{"api_key", key}, {"api_url", url}}.dump(2) << '\n';
    if (!out) {
      err = "can't write " + tmp.string();
      return false;
    }
  }
  ::chmod(tmp.c_str(), 0600);
  fs::rename(tmp, file, ec);
  if (ec) {
    err = "can't write " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

int RecordedRequest::headerCount(std::string_view name) const {
  int count = 0;
  // Each comparison adds 0 or 1.
  for (const auto& [n, v] : headers) count += iequals(n, name);
  return count;
}

Json RecordedRequest::toJson() const {
  Json h = Json::object();
  for (const auto& [n, v] : headers) {
    // A JSON object holds one value per key, so repeated headers are joined in order: X-Tag sent
    // as "a" and "b" becomes "a, b". The lookup is exact, so names that differ in letter case stay
    // separate keys here, unlike in header().
    if (h.contains(n))
      h[n] = h[n].get<std::string>() + ", " + v;
    else
      h[n] = v;
  }
  return Json{{"method", method}, {"target", target}, {"path", path}, {"headers", h},
              {"body", body}};
}

// Leaves out the fields that are at their "off" value; fromJson() fills in the same values for
// missing keys, so a fault survives the round trip. An empty replacement body is still written,
// because the test is whether the optional is set.
Json Fault::toJson() const {
  Json j{{"path", path}};
  if (status) j["status"] = status;
  if (delayMs) j["delay_ms"] = delayMs;
  if (truncate) j["truncate"] = true;
  if (malformed) j["malformed"] = true;
  if (body) j["body"] = *body;
  if (hugeBytes) j["huge_bytes"] = hugeBytes;
  j["times"] = times;
  return j;
}

std::optional<Fault> Fault::fromJson(const Json& j) {
  if (!j.is_object() || !j.contains("path") || !j["path"].is_string()) return std::nullopt;
  Fault f;
  f.path = j["path"].get<std::string>();
  // value() falls back only when the key is missing. A key with the wrong type throws, so
  // {"status": "500"} is refused as a whole instead of being read as 0.
  try {
    f.status = j.value("status", 0);
    f.delayMs = j.value("delay_ms", 0);
    f.truncate = j.value("truncate", false);
    f.malformed = j.value("malformed", false);
    if (j.contains("body")) f.body = j["body"].get<std::string>();
    f.hugeBytes = j.value("huge_bytes", std::size_t{0});
    f.times = j.value("times", -1);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // Status 0 stands for "no status fault" and passes; otherwise 100 to 599 is accepted, so 99 and
  // 600 are refused.
  if (f.delayMs < 0 || (f.status != 0 && (f.status < 100 || f.status > 599)))
    return std::nullopt;
  return f;
}

struct DevService::Impl {
  // ctx is built from store and opts, and members are initialised in declaration order, so both
  // must stay declared above it.
  explicit Impl(Options o) : opts(std::move(o)), ctx{store, opts.key, opts.keepAlive, {}} {}

  Options opts;
  Store store;
  ServiceContext ctx;
  httplib::Server server;
  std::thread serverThread;
  std::unique_ptr<DemoFleet> demo;
  std::thread demoThread;
  std::mutex lifeMu;
  std::condition_variable lifeCv;
  bool started = false;  // guarded by lifeMu
  bool stopped = false;  // guarded by lifeMu
  // Holds -1 until the bind succeeds. Atomic because port() and baseUrl() read it without lifeMu.
  std::atomic<int> port{-1};

  // Body of the demo thread: turns elapsed real time into whole simulated seconds. At speed 1 a
  // 200 ms tick adds about 0.2 to owed, so the fleet moves one second on roughly every fifth tick;
  // at speed 10 it moves about two seconds on each tick.
  void runDemoClock() {
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    double owed = 0;  // simulated seconds not yet run
    std::unique_lock lk(lifeMu);
    // Returns false on time-out, which is one tick, and true once stopped is set, which ends the
    // loop. The lock is released while waiting.
    while (!lifeCv.wait_for(lk, std::chrono::milliseconds(200), [&] { return stopped; })) {
      auto now = clock::now();
      // Uses the measured time, not the nominal 200 ms, so a late wake-up or a slow advance() is
      // made up on the next tick.
      owed += std::chrono::duration<double>(now - last).count() * opts.speed;
      last = now;
      auto whole = static_cast<long long>(owed);
      if (whole <= 0) continue;
      // Keeps the fraction for later: 2.3 owed runs 2 seconds and carries 0.3.
      owed -= double(whole);
      // advance() runs without the lock so that stop() can set stopped meanwhile; the lock is
      // needed again for the next wait.
      lk.unlock();
      demo->advance(std::chrono::seconds(whole));
      lk.lock();
    }
  }
};

DevService::DevService() : DevService(Options{}) {}

DevService::DevService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Destroying a std::thread that is still joinable ends the process, so the threads must be joined
// before impl_ goes.
DevService::~DevService() { stop(); }

int DevService::start() {
  // Held until start() returns, so a stop() from another thread waits for a complete start.
  // Nothing called from here may lock lifeMu again.
  std::lock_guard lk(impl_->lifeMu);
  // A repeated call starts nothing and returns the known port, or -1 if the first attempt failed.
  if (impl_->started) return impl_->port;
  impl_->started = true;
  auto& s = impl_->server;
  // Short keep-alive so stop() never waits long on an idle client connection.
  s.set_keep_alive_timeout(1);
  s.set_keep_alive_max_count(1000);
  // The server takes ownership of the pool. An open event stream keeps its worker until it ends,
  // so 16 bounds the streams and other connections served at once.
  s.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // The library's default adds SO_REUSEPORT, which would let a second service share a
  // port that is already taken instead of failing to bind.
  s.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Replies go out in several writes; without this, Nagle and delayed ACKs add 40 ms
    // to every exchange on a reused connection. Accepted sockets inherit it.
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // The server tries routes in the order they were added, so the control routes must come before
  // the catch-all at the end of registerServiceEndpoints().
  registerControlEndpoints(s, *this);
  registerServiceEndpoints(s, impl_->ctx);

  // Binding is separate from listening because the credentials need the real port, which is known
  // only now when opts.port is 0.
  int port = impl_->opts.port == 0 ? s.bind_to_any_port("127.0.0.1")
             : s.bind_to_port("127.0.0.1", impl_->opts.port) ? impl_->opts.port
                                                              : -1;
  if (port <= 0) {
    // No thread is running yet, so marking the service stopped lets stop() return early.
    impl_->stopped = true;
    return -1;
  }
  // Must be set before baseUrl() is called for the credentials below.
  impl_->port = port;

  if (!impl_->opts.home.empty()) {
    std::string err;
    if (!writeCredentials(impl_->opts.home, impl_->opts.key, baseUrl(), err)) {
      std::fprintf(stderr, "varko-devservice: %s\n", err.c_str());
      impl_->stopped = true;
      impl_->port = -1;
      return -1;
    }
  }
  if (impl_->opts.demo) {
    DemoFleet::Config c;
    c.seed = impl_->opts.seed;
    // Rounded down to whole seconds: 12:00:05.9 starts the simulated clock at 12:00:05.
    c.start = impl_->opts.demoStart.value_or(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    c.home = impl_->opts.home;
    c.wallClockStamps = impl_->opts.demoRealTime;
    impl_->demo = std::make_unique<DemoFleet>(impl_->store, c);
    DemoFleet* demo = impl_->demo.get();
    // Set before the server thread exists, because the handlers read onIntent without a lock. The
    // raw pointer stays valid while requests are served, since demo is released only with Impl,
    // after stop() has joined the server thread.
    impl_->ctx.onIntent = [demo](const Json& intent) { demo->onIntent(intent); };
  }

  // listen_after_bind() blocks until the server is stopped, hence its own thread.
  impl_->serverThread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op on a server that is not running yet, so wait until it is.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (impl_->demo && impl_->opts.demoRealTime)
    impl_->demoThread = std::thread([this] { impl_->runDemoClock(); });
  return port;
}

void DevService::stop() {
  {
    // The lock covers only the flags. Holding it through the joins would deadlock, because
    // runDemoClock() must take lifeMu again to leave its wait.
    std::lock_guard lk(impl_->lifeMu);
    if (!impl_->started || impl_->stopped) {
      impl_->stopped = true;
      return;
    }
    impl_->stopped = true;
  }
  impl_->lifeCv.notify_all();
  // Joined first, so the clock no longer moves the fleet while the server goes down.
  if (impl_->demoThread.joinable()) impl_->demoThread.join();
  // Must come before the server is stopped: workers may be waiting in the store for a fault delay
  // or the next stream step, and the server thread ends only after its workers have.
  impl_->store.setStopping();
  impl_->server.stop();
  if (impl_->serverThread.joinable()) impl_->serverThread.join();
}

// Keeps the last bound port after stop().
int DevService::port() const { return impl_->port; }

std::string DevService::baseUrl() const {
  // Must not lock lifeMu, because start() calls this while holding it.
  return "http://127.0.0.1:" + std::to_string(impl_->port.load());
}

// The reference stays valid as long as this object; opts is not changed after construction, so no
// lock is needed.
const std::string& DevService::key() const { return impl_->opts.key; }

void DevService::putClaims(const Json& claims) { impl_->store.putClaims(claims); }
void DevService::addClaim(const Json& claim) { impl_->store.addClaim(claim); }
void DevService::clearClaims() { impl_->store.putClaims(Json::array()); }
Json DevService::claims() const { return impl_->store.claims(); }

void DevService::putEvents(const Json& events) { impl_->store.putEvents(events); }
void DevService::addEvent(const Json& event) { impl_->store.addEvent(event); }
void DevService::clearEvents() { impl_->store.putEvents(Json::array()); }
Json DevService::events() const { return impl_->store.events(); }

void DevService::putActivity(const std::string& session, const Json& lines) {
  impl_->store.putActivity(session, lines);
}
void DevService::addActivity(const std::string& session, const Json& line) {
  impl_->store.addActivity(session, line);
}
void DevService::clearActivity() { impl_->store.clearActivity(); }
Json DevService::activity(const std::string& session) const {
  return impl_->store.activity(session);
}

void DevService::putShareActivity(bool on) { impl_->store.putShareActivity(on); }
bool DevService::shareActivity() const { return impl_->store.shareActivity(); }
Json DevService::settingsWrites() const { return impl_->store.settingsWrites(); }
void DevService::clearSettingsWrites() { impl_->store.clearSettingsWrites(); }

void DevService::putWhoami(const Json& reply) { impl_->store.putWhoami(reply); }

void DevService::putMemories(const std::string& agent, const Json& memories) {
  impl_->store.putMemories(agent, memories);
}

void DevService::putRules(const std::string& repo, const Json& rules) {
  Json list = Json::array();
  // Taken once, so all rules made from strings in one call share the same created_at.
  std::string now = formatTime(std::chrono::system_clock::now());
  int n = 0;
  // Anything but an array counts as an empty list, which is then stored as the repository's rules.
  for (const auto& r : rules.is_array() ? rules : Json::array()) {
    // Counts object entries too, so an id shows the position in the input: for repo "web", a
    // string, an object and a string give "rule-web-1", the object unchanged, and "rule-web-3".
    ++n;
    if (r.is_string())
      list.push_back(Json{{"id", "rule-" + repo + "-" + std::to_string(n)},
                          {"content", "Rule for " + repo + ": " + r.get<std::string>()},
                          {"memory_type", "rule"},
                          {"created_at", now}});
    else
      list.push_back(r);
  }
  impl_->store.putRules(repo, std::move(list));
}

void DevService::clearMemories() { impl_->store.clearMemories(); }

Json DevService::intents() const { return impl_->store.intents(); }
void DevService::clearIntents() { impl_->store.clearIntents(); }

std::vector<RecordedRequest> DevService::requests() const { return impl_->store.requests(); }
void DevService::clearRequests() { impl_->store.clearRequests(); }
bool DevService::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->store.waitForRequests(n, timeout);
}

void DevService::setFault(const Fault& fault) { impl_->store.setFault(fault); }
void DevService::clearFault(const std::string& path) { impl_->store.clearFault(path); }
void DevService::clearFaults() { impl_->store.clearFaults(); }
std::vector<Fault> DevService::faults() const { return impl_->store.faults(); }

void DevService::cutStreams(bool clean) { impl_->store.cutStreams(clean); }
void DevService::setStreamSilent(bool silent) { impl_->store.setStreamSilent(silent); }
void DevService::emitChange() { impl_->store.publishChange(); }
// The caller supplies the event-stream framing, including the blank line that ends an event.
void DevService::sendStreamText(const std::string& text) { impl_->store.publish(text); }
int DevService::openStreams() const { return impl_->store.openStreams(); }
bool DevService::waitForStreams(int n, std::chrono::milliseconds timeout) const {
  return impl_->store.waitForStreams(n, timeout);
}

void DevService::advanceDemo(std::chrono::seconds by) {
  if (impl_->demo) impl_->demo->advance(by);
}

std::chrono::sys_seconds DevService::demoNow() const {
  // Without a fleet this is the epoch, 1970-01-01 00:00:00 UTC.
  return impl_->demo ? impl_->demo->now() : std::chrono::sys_seconds{};
}

}  // namespace varko::dev
