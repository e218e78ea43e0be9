// Store: the dev service's whole state behind one mutex, plus the broadcast log that open
// change streams read from. Every method is thread-safe; none blocks for long except the
// explicit waits. Values go in and out as copies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dev_service.h"

namespace varko::dev {

class Store {
 public:
  // Board.
  void putClaims(Json claims);
  void addClaim(Json claim);
  // Replaces the claims only when they differ; returns whether they did.
  bool replaceClaimsIfChanged(Json claims);
  Json claims() const;

  void putEvents(Json events);
  void addEvent(Json event);
  Json events() const;

  void putActivity(const std::string& session, Json lines);
  void addActivity(const std::string& session, Json line);
  void clearActivity();
  Json activity(const std::string& session) const;

  void putShareActivity(bool on);
  bool shareActivity() const;
  void recordSettingsWrite(Json body, bool on);
  Json settingsWrites() const;
  void clearSettingsWrites();

  void putWhoami(Json reply);
  Json whoami() const;

  void putMemories(const std::string& agent, Json memories);
  void putRules(const std::string& repo, Json rules);
  void clearMemories();
  Json memories(const std::string& agent) const;
  Json rules(const std::string& repo) const;
  Json allMemories() const;  // every agent's memories, then every repo's rules

  void addIntent(Json intent);
  Json intents() const;
  void clearIntents();

  void recordRequest(RecordedRequest r);
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  void setFault(const Fault& f);
  void clearFault(const std::string& path);
  void clearFaults();
  std::vector<Fault> faults() const;
  // The fault that applies to this request path, counting one use of it.
  std::optional<Fault> takeFault(const std::string& path);

  // Change stream broadcast. Each open stream keeps a cursor into the log.
  struct StreamCursor {
    std::uint64_t next = 0;     // sequence of the next message to send
    std::uint64_t cutGen = 0;   // cut generation seen at connection
    bool counted = false;       // counted in openStreams
  };
  void publish(std::string text);
  void publishChange();
  void cutStreams(bool clean);
  void setStreamSilent(bool silent);
  bool streamSilent() const;
  // Registers a stream that has just been answered with 200.
  StreamCursor openStream();
  void closeStream(StreamCursor& c);
  int openStreams() const;
  bool waitForStreams(int n, std::chrono::milliseconds timeout) const;

  // What a stream should do next, waiting up to `until` for something to happen.
  struct StreamStep {
    enum Kind { kSend, kIdle, kEnd, kAbort } kind = kIdle;
    std::string text;
  };
  StreamStep nextStreamStep(StreamCursor& c, std::chrono::steady_clock::time_point until);

  // Sleeps up to d; returns early (false) when the service is stopping.
  bool sleepUnlessStopping(std::chrono::milliseconds d);
  void setStopping();
  bool stopping() const;

 private:
  // Bounds on what grows by itself while the demo runs; put* calls may store more.
  static constexpr std::size_t kMaxEvents = 5000;         // added one by one
  static constexpr std::size_t kMaxActivity = 1000;       // per session, added one by one
  static constexpr std::size_t kMaxRequests = 10000;
  static constexpr std::size_t kMaxBroadcast = 1000;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // signalled on every broadcast, cut, request, stop
  Json claims_ = Json::array();              // guarded by mu_
  Json events_ = Json::array();              // guarded by mu_
  std::map<std::string, Json> activity_;     // guarded by mu_
  bool shareActivity_ = false;               // guarded by mu_
  Json settingsWrites_ = Json::array();      // guarded by mu_
  Json whoami_ = Json{{"agent_id", "dev-agent"}};  // guarded by mu_
  std::map<std::string, Json> memories_;     // guarded by mu_
  std::map<std::string, Json> rules_;        // guarded by mu_
  Json intents_ = Json::array();             // guarded by mu_
  std::deque<RecordedRequest> requests_;     // guarded by mu_
  std::vector<Fault> faults_;                // guarded by mu_
  std::deque<std::string> broadcast_;        // guarded by mu_; the newest messages
  std::uint64_t broadcastEnd_ = 0;           // guarded by mu_; sequence after the last one
  std::uint64_t cutGen_ = 0;                 // guarded by mu_
  bool cleanCut_ = false;                    // guarded by mu_; how the last cut ends streams
  bool silent_ = false;                      // guarded by mu_
  int openStreams_ = 0;                      // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
};

}  // namespace varko::dev
