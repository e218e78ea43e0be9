// The conflicts report's builder, and what it reads of events counted elsewhere.
//
// ConflictsBuilder aggregates events into a report (core/conflicts.h) as they come, one
// at a time or as a whole run counted ahead (LocalEvents: the hook log's kept events,
// core/hook_log_events.h), so a report over a long log costs what changed since the last
// one, not the log.
//
// Thread-safety: a ConflictsBuilder is used by one thread at a time. A LocalEvents and
// the LocalTallies it gives are read by the one thread building a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/conflicts.h"

namespace varko {

// Counts over the events of a run that lie in one window of time, and the few of those
// events a report shows. Files (resources) and pairs (session, holder) are known by ids
// the run gives them; file id 0 is "no file" and never counted. Valid until the next
// window asked of the same run, or until the run changes.
class LocalTallies {
 public:
  static constexpr std::uint32_t kNone = 0xffffffff;
  virtual ~LocalTallies() = default;

  virtual std::int64_t total() const = 0;
  // By index into conflictOutcomes.
  virtual std::int64_t outcomeCount(std::size_t outcome) const = 0;
  // The events in the window by file id and by pair id; every id the run has given
  // has a place, counted or not.
  virtual std::span<const std::uint32_t> fileCounts() const = 0;
  virtual std::span<const std::uint32_t> pairCounts() const = 0;

  // The id of the file named `resource`, or 0.
  virtual std::uint32_t fileId(std::string_view resource) const = 0;
  virtual std::string_view fileName(std::uint32_t file) const = 0;
  // The id of the pair (from, to), or kNone.
  virtual std::uint32_t pairId(std::string_view from, std::string_view to) const = 0;
  virtual std::pair<std::string_view, std::string_view> pairNames(std::uint32_t pair) const = 0;

  // The time of the file's newest event in the window, or nullopt when it has none.
  virtual std::optional<Time> fileLast(std::uint32_t file) const = 0;
  // The sessions and holders that the file's events in the window name, each once, in
  // run order (a session before the holder of the same event).
  virtual void fileSessions(std::uint32_t file, std::vector<std::string_view>& out) const = 0;

  // Events by their place in the run (0 the first): the newest `most` in the window, and
  // those in the window after `after` whose outcome is in blockingOutcomes; both newest
  // first, of equal times the earlier in the run first.
  virtual void newest(std::size_t most, std::vector<std::size_t>& out) const = 0;
  virtual void blockingAfter(Time after, std::vector<std::size_t>& out) const = 0;
  virtual Event event(std::size_t place) const = 0;
};

// A run of events kept and counted ahead, in the order they came.
class LocalEvents {
 public:
  // Events in the run, inside any window or not.
  virtual std::size_t size() const = 0;
  // The tallies of the events with lo <= t <= hi (times compared as instants).
  virtual std::unique_ptr<const LocalTallies> tallies(Time lo, Time hi) const = 0;

 protected:
  ~LocalEvents() = default;
};

// Aggregates events into a report as they come, keeping only the tables the report needs
// (outcome counts, hot files, pairs, blocking events and the newest kMaxRecent events), so
// memory does not grow with the number of events added. Events count when
// now - window <= t <= now. Adding events one by one gives exactly the report
// buildConflicts gives for the same list.
class ConflictsBuilder {
 public:
  ConflictsBuilder(std::span<const FileLease> leases, Time now, Duration window);
  ~ConflictsBuilder();
  ConflictsBuilder(ConflictsBuilder&&) noexcept;
  ConflictsBuilder& operator=(ConflictsBuilder&&) noexcept;

  void add(const Event& event);
  // Adds a run counted ahead after the events added so far, in its order, leaving out
  // every one at or after `before` when given: the same report as add() of each of them
  // in turn, without a text lookup per event. `events` must stay unchanged until finish().
  void add(const LocalEvents& events, std::optional<Time> before = std::nullopt);
  // The report; the builder is spent afterwards.
  varko::Conflicts finish() &&;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace varko
