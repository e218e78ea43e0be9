// DevService: a local stand-in of the hosted coordination service, for tests and demos.
//
// It serves every endpoint the desktop client uses on 127.0.0.1 (real HTTP, a real
// event stream), checks the bearer key, records each request it receives, and offers a
// control API (HTTP under /_dev/ and the C++ methods below) to set its state, read back
// what clients sent and inject faults. With Options::demo it runs a simulated fleet of
// agents (see devservice/README.md).
//
// Thread safety: every public method may be called from any thread at any time, also
// while requests are being served. The destructor stops the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace varko::dev {

using Json = nlohmann::ordered_json;

// One request received on a service endpoint, as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;  // path with the raw (still escaped) query, e.g. "/rules?repo=a+b"
  std::string path;    // target without the query, still escaped
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, letter case ignored
  std::string body;

  // Value of the first header of that name (letter case ignored), or "" when absent.
  std::string header(std::string_view name) const;
  // How many times a header of that name (letter case ignored) was sent.
  int headerCount(std::string_view name) const;
  Json toJson() const;
};

// A fault injected on the endpoints whose path matches `path`: an exact path such as
// "/coordination/active", or a prefix ending in "*" ("/memory/agent/*", "*" for all).
struct Fault {
  std::string path{};
  int status = 0;          // non-zero: answer with this status (and a small JSON body)
  int delayMs = 0;         // wait this long before answering
  bool truncate = false;   // send only half of the body, then close the connection
  bool malformed = false;  // send a body that is not valid JSON
  std::optional<std::string> body{};  // send exactly this body instead of the reply
  std::size_t hugeBytes = 0;        // pad the reply to this many bytes (still valid JSON);
                                    // on the stream: one data line of this length
  int times = -1;          // apply to this many requests, then drop the fault; -1: always

  Json toJson() const;
  static std::optional<Fault> fromJson(const Json& j);  // nothing when malformed
};

class DevService {
 public:
  struct Options {
    std::string key = "dev-key";  // the one bearer key accepted; empty accepts none
    int port = 0;                 // 0: pick a free port
    bool demo = false;            // run the simulated fleet
    std::string home{};           // when set: write .varko/credentials.json and (demo) the
                                  // hook files under this directory
    std::uint32_t seed = 1;       // demo randomness
    double speed = 1.0;           // demo: simulated seconds per real second
    // Demo: advance the fleet by itself in real time (the executable); otherwise only
    // advanceDemo() moves it, and every time it writes comes from the simulated clock.
    bool demoRealTime = false;
    // Demo: the simulated clock's start; default: now, whole seconds.
    std::optional<std::chrono::sys_seconds> demoStart{};
    // Interval of ": keep-alive" comments on open streams.
    std::chrono::milliseconds keepAlive{15000};
  };

  DevService();
  explicit DevService(Options options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Binds 127.0.0.1 and serves on its own threads. Returns the port, or -1 when the
  // port cannot be bound or the home directory cannot be written. Call once.
  int start();
  // Closes open streams, stops serving and joins every thread. Idempotent.
  void stop();
  int port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  const std::string& key() const;

  // Board. Every change emits "event: change" on open streams.
  void putClaims(const Json& claims);  // replaces all; a JSON array of claim objects
  void addClaim(const Json& claim);
  void clearClaims();
  Json claims() const;

  // Event history, kept in the order given (oldest first by convention).
  void putEvents(const Json& events);
  void addEvent(const Json& event);
  void clearEvents();
  Json events() const;

  // Shared activity, per session.
  void putActivity(const std::string& session, const Json& lines);
  void addActivity(const std::string& session, const Json& line);
  void clearActivity();
  Json activity(const std::string& session) const;

  // Sharing setting. putShareActivity is not recorded as a client write.
  void putShareActivity(bool on);
  bool shareActivity() const;
  Json settingsWrites() const;  // bodies of every PUT /coordination/settings, in order
  void clearSettingsWrites();

  // The whole reply of GET /auth/whoami, e.g. {"agent_id": "dev-agent"} (the default).
  void putWhoami(const Json& reply);

  // Memories of one agent identity and rules of one repository (JSON arrays). A rule given
  // as a plain string becomes a memory whose content is "Rule for REPO: " + the string.
  void putMemories(const std::string& agent, const Json& memories);
  void putRules(const std::string& repo, const Json& rules);
  void clearMemories();  // memories and rules

  // Messages received by POST /coordination/intent, oldest first.
  Json intents() const;
  void clearIntents();

  // Requests received on the service endpoints (not /_dev/), oldest first. The log keeps
  // the newest 10000.
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // Waits until at least n requests are logged; false on time-out.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  void setFault(const Fault& fault);  // replaces a fault of the same path
  void clearFault(const std::string& path);
  void clearFaults();
  std::vector<Fault> faults() const;

  // Stream control.
  void cutStreams(bool clean = false);  // close every open stream now (clean: end it)
  void setStreamSilent(bool silent);    // streams stay open but send nothing at all
  void emitChange();                    // "event: change" on every open stream
  void sendStreamText(const std::string& text);  // written verbatim to every open stream
  int openStreams() const;
  // Waits until at least n streams are open (and have been answered); false on time-out.
  bool waitForStreams(int n, std::chrono::milliseconds timeout) const;

  // Demo: run the simulated fleet forward. No effect without Options::demo or before start().
  void advanceDemo(std::chrono::seconds by);
  std::chrono::sys_seconds demoNow() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varko::dev
