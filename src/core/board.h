// Board: the coordination client's single service object.
//
// Holds the connection settings (base address and bearer key, fixed after
// construction), the HTTP client, the last board snapshot and the cached agent
// identity. Every exchange with the service goes through call(), except the change
// stream, which opens its own long-lived request with the same address and key.
//
// Thread-safety: every public operation may be called from any thread at once. `mu_`
// guards `last_` and `agent_` only and is held just to copy them in or out, never
// across a request or a file read. api(), key() and home() are constant after
// construction and read without the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/http.h"
#include "core/result.h"
#include "core/snapshot.h"
#include "core/timefmt.h"

namespace varko {

struct Event;
struct Conflicts;
struct LocalActivityLine;
struct ActivityLine;
struct Memory;
class ChangeSignal;
class Timing;
class FreshStart;
class HookLog;

// The claims reply turned into the board's two sorted lists.
struct ParsedAgents {
  std::vector<Agent> agents;
  std::vector<FileLease> files;
};
// Error (kind decode): "unexpected reply from Varko: " + the decoder's message.
Result<ParsedAgents> parseAgents(std::string_view reply);

// The checkout tag named by a claim's trailing tags, or empty.
std::string checkoutOf(std::string_view reason);

// The run of tags " [x]" that ends `text`, or an empty view (exposed for tests).
std::string_view trailingTags(std::string_view text);

// The transport text the board shows while the service cannot be reached.
inline constexpr std::string_view kUnreachableText =
    "Can't reach Varko right now. Showing the last board; retrying.";

class Board {
 public:
  explicit Board(BoardConfig config);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& api() const { return config_.api; }
  // False when checkServiceAddress refused api(): then nothing is ever sent.
  bool addressUsable() const { return address_.ok(); }
  const std::string& key() const { return config_.key; }
  const std::filesystem::path& home() const { return config_.home; }
  Time now() const { return config_.clock(); }

  // One exchange with the service: api() + path (any query already escaped), the
  // bearer key, "X-Session-Id: desktop", and the body as compact JSON when given.
  // Returns the reply body for a status below 300; otherwise "Varko returned %d"
  // (kind status) or "can't reach Varko: ..." (kind transport), or without sending
  // anything checkServiceAddress's error for a refused address. Never retries.
  Result<std::string> call(std::string_view method, std::string_view path,
                           const std::optional<nlohmann::ordered_json>& body = std::nullopt) const;

  // ---- The active board ----
  // Fetches the claims, stores the new snapshot as the last one and returns it.
  // Called only by the refresh loop, so refreshes never overlap.
  SnapshotPtr refresh();
  // A copy of the last snapshot (the empty one before the first refresh).
  SnapshotPtr Agents() const;

  // ---- Change stream (stream.cc) ----
  // Follows the change stream until stop is requested, reconnecting with a growing
  // delay (see followChanges in stream.h); never connects without a key. Each "change"
  // or "ready" announcement fills `signal`. Sleeps and reads the time through `timing`.
  void watch(std::stop_token stop, ChangeSignal& signal, Timing& timing, FreshStart* fresh = nullptr) const;
  // One stream connection, run to its end (the body ends, a read fails, a line is too
  // long, a status other than 200, or stop). Every failure is silent.
  void streamOnce(std::stop_token stop, const HttpClient& streamClient, ChangeSignal& signal) const;

  // ---- Conflicts (board_conflicts.cc) ----
  // The service's events since `start` (at most 2,000, in the service's order), each with
  // its detail text as command. Errors: call()'s, or kind decode for a reply that does not
  // decode.
  Result<std::vector<Event>> remoteEvents(Time start) const;
  // The conflicts report over the last `hours` hours (whole history for 0, negative or
  // oversized values): the hook log's and the service's events, against the leases of the
  // last snapshot, up to a `now` read after the hook log. Never fails; a source that
  // cannot be read contributes nothing. The hook log is read incrementally (HookLog):
  // reports on several threads at once take turns over it.
  varko::Conflicts Conflicts(std::int64_t hours) const;

  // ---- Activity and sharing (activity.cc) ----
  // The session's lines of ~/.varko/hooks/activity.jsonl, newest first, at most 50.
  // A missing file gives an empty list; a file without a qualifying line gives none
  // (nullopt). Fails when home() is unknown, the file cannot be opened or read, or a
  // line does not fit in 64 KiB. Takes no lock.
  Result<std::optional<std::vector<LocalActivityLine>>> LocalActivity(std::string_view session) const;
  // The session's shared activity in the service's order; nullopt when the reply has none.
  Result<std::optional<std::vector<ActivityLine>>> Activity(std::string_view session) const;
  // The service's sharing setting; false when the reply does not name it.
  Result<bool> ShareActivity() const;
  Status SetShareActivity(bool on) const;

  // ---- Memories, rules and messages (memory.cc) ----
  // The key's agent identity: asked of the service once, then cached in agent_ (the
  // lock is taken only to copy it). Error (kind decode) "Varko didn't say which agent
  // this key is" when the reply names none; nothing is cached then.
  Result<std::string> agentID();
  // Up to 100 recent memories of the agent identity, rules left out, reply order.
  Result<std::vector<Memory>> Recent();
  // The texts of the repository's rules, reply order; empty without asking for "".
  Result<std::vector<std::string>> Rules(std::string_view repo) const;
  // Up to 20 memories matching the trimmed query; empty without asking for a blank one.
  Result<std::vector<Memory>> Search(std::string_view query) const;
  // Leaves the trimmed message in the session's inbox for two hours.
  // Error "pick an agent and write a message" without a session or a message.
  Status Send(std::string_view session, std::string_view message) const;

 private:
  const BoardConfig config_;
  const Status address_;  // checkServiceAddress(config_.api)
  const HttpClient client_;

  mutable std::mutex mu_;
  SnapshotPtr last_;   // guarded by mu_
  std::string agent_;  // guarded by mu_
  // What the conflicts report has read of the hook log (core/hook_log.h); locks itself.
  // Its type stays incomplete here, so the deleter is defined where it is complete.
  struct HookLogDelete {
    void operator()(HookLog* log) const;
  };
  static std::unique_ptr<HookLog, HookLogDelete> makeHookLog();
  const std::unique_ptr<HookLog, HookLogDelete> hookLog_ = makeHookLog();
};

// Builds the one Board of the process from loadBoardConfig().
std::unique_ptr<Board> loadBoard();

}  // namespace varko
