// Coordination events and the conflicts report built from them.
//
// Events come from two sources: the local hook log (~/.varko/hooks/log.jsonl, read by
// core/hook_log_reader.h and kept by core/hook_log.h) and the service's event history
// (Board::remoteEvents). mergeEvents joins the two lists, and buildConflicts (or a
// ConflictsBuilder, core/conflicts_builder.h) aggregates them into a Conflicts report.
// Board::Conflicts does all of it for the page.
//
// Where it is done: conflicts_decode.cc decodes events, conflicts_json.cc writes the
// report's JSON, conflicts_builder.cc builds the report.
//
// Thread-safety: the free functions touch only their arguments and may run on any
// number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/snapshot.h"
#include "core/timefmt.h"

namespace varko {

// One coordination event: `session` met a conflict over `resource`, held by `holder`.
struct Event {
  Time t;
  std::string tool;      // the tool or action the agent was using, as the source wrote it
  std::string session;   // the session that was refused, kept waiting or warned
  std::string holder;    // the session holding the resource; empty when none is named
  std::string resource;  // empty when the event concerns no single resource
  std::string outcome;   // an outcome word; see conflictOutcomes
  std::string command;   // the command or detail text that goes with the event

  bool operator==(const Event&) const = default;
};

// A fixed set of outcome words, small enough that a linear search is the fastest lookup.
template <std::size_t N>
struct OutcomeSet {
  std::array<std::string_view, N> words;

  constexpr bool contains(std::string_view word) const {
    for (std::string_view w : words) {
      if (w == word) return true;
    }
    return false;
  }
  constexpr std::size_t size() const { return N; }
  constexpr auto begin() const { return words.begin(); }
  constexpr auto end() const { return words.end(); }
};

// The outcomes a local hook-log line must carry to be read as an event (exact, case counts).
inline constexpr OutcomeSet<6> conflictOutcomes{
    {"deny", "waited", "warn", "shared-edit", "git-deny", "busy"}};
// The outcomes that can keep a session blocked right now.
inline constexpr OutcomeSet<2> blockingOutcomes{{"deny", "busy"}};

// `t` with nanoseconds and the offset it was read with; holder, resource and command
// are left out when empty.
nlohmann::ordered_json toJson(const Event& event);

// Decodes the service's event reply ({"events": [...]}); each event's command is the
// object's `detail` text (empty without one), whatever `command` says. Error kind decode.
Result<std::vector<Event>> parseRemoteEvents(std::string_view reply);

// The remote events, then every local event strictly before the earliest remote one.
// With no remote events, the local list as it is.
std::vector<Event> mergeEvents(const std::vector<Event>& remote, const std::vector<Event>& local);

// One contested resource of the report.
struct HotFile {
  std::string resource;
  std::int64_t count = 0;
  Time last;                          // the newest of its events
  std::vector<std::string> sessions;  // sessions and holders involved, each once, first met first

  bool operator==(const HotFile&) const = default;
};

// A session (`from`) that ran into another (`to`) `count` times.
struct Pair {
  std::string from;
  std::string to;
  std::int64_t count = 0;

  bool operator==(const Pair&) const = default;
};

struct Conflicts {
  Time since;  // start of the window
  std::int64_t total = 0;
  std::map<std::string, std::int64_t, std::less<>> byOutcome;
  std::vector<Event> blockedNow;  // newest first, one per session and resource
  std::vector<HotFile> hotFiles;  // highest count first, then resource; at most 20
  std::vector<Pair> pairs;        // highest count first, then from+to
  std::vector<Event> recent;      // newest first, at most 100
};

inline constexpr std::size_t kMaxHotFiles = 20;
inline constexpr std::size_t kMaxRecent = 100;
// A deny or busy event younger than this still blocks its session.
inline constexpr Duration kBlockingAge = std::chrono::minutes(5);
// The window used for "all history": 100 years of 365 days.
inline constexpr std::int64_t kAllHistoryHours = 876'000;

// The four lists always as arrays and byOutcome always as an object; a hot file's
// sessions are null only when none of its events named a session or holder.
nlohmann::ordered_json toJson(const HotFile& hotFile);
nlohmann::ordered_json toJson(const Pair& pair);
nlohmann::ordered_json toJson(const Conflicts& report);

// The report's window for `hours` as the page passes it: zero, negative, and values too
// large for signed 64-bit nanoseconds all mean the whole history (kAllHistoryHours).
Duration conflictsWindow(std::int64_t hours);

// The report of `events` (in list order) for the window that ends at `now`, given the
// current file leases. Reads nothing else and changes none of its inputs.
varko::Conflicts buildConflicts(std::span<const Event> events, std::span<const FileLease> leases,
                                Time now, Duration window);

}  // namespace varko
