// The hook log's events as kept between reports (by HookLog, core/hook_log.h): names
// interned, times as integers, and the keys a report counts by (resource, session-holder
// pair, resource-session slot) worked out once when the line is read, so that a report
// over them does no text lookups. The tallies of the windows reports asked for are kept
// too, so that the next report costs about the events that entered or left its window.
//
// Thread-safety: none. A HookLogEvents is used under its HookLog's lock (inside
// HookLog::read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/conflicts.h"
#include "core/conflicts_builder.h"
#include "core/intern_table.h"

namespace varko {

class HookLogEvents final : public LocalEvents {
 public:
  static constexpr std::uint32_t kNone = 0xffffffff;

  HookLogEvents();
  ~HookLogEvents();
  HookLogEvents(HookLogEvents&&) noexcept;
  HookLogEvents& operator=(HookLogEvents&&) noexcept;

  // The hashes (TextPool::hash) of an event's texts: worked out where the line is
  // decoded, which may be another thread than the one adding it.
  struct TextHashes {
    std::uint32_t resource, session, holder, tool, command;
    static TextHashes of(const Event& e) {
      return {TextPool::hash(e.resource), TextPool::hash(e.session), TextPool::hash(e.holder),
              TextPool::hash(e.tool), TextPool::hash(e.command)};
    }
  };

  std::size_t size() const override { return counted_.size(); }
  Time time(std::size_t i) const;
  Event event(std::size_t i) const;
  void add(const Event& e) { add(e, TextHashes::of(e)); }
  void add(const Event& e, const TextHashes& hashes);
  // Drops the events from `count` on; interned texts and keys stay.
  void truncate(std::size_t count);

  // The tallies for a window are kept between calls, and a call moves the kept tally
  // nearest to the window asked for, so it costs about the events that entered or left
  // it since (and those added or dropped), not the events kept. Logically const: the
  // tallies are a cache, used under the owning HookLog's lock like the rest.
  std::unique_ptr<const LocalTallies> tallies(Time lo, Time hi) const override;

 private:
  // What a report scans, in file order.
  struct Counted {
    std::int64_t seconds;  // the instant as Time holds it
    std::int32_t nanos;
    std::uint8_t outcome;        // index into conflictOutcomes
    std::uint32_t resource;      // id in `resources_`; 0 for none
    std::uint32_t pair;          // index into `pairs_`; kNone without a holder or for one's own
    std::uint32_t sessionSlot;   // index into `slots_` of (resource, session); kNone when either is empty
    std::uint32_t holderSlot;    // the same for the holder
  };
  // The rest of each event, read only for the events a report lists.
  struct Shown {
    std::int32_t offsetSeconds;
    std::uint32_t tool, session, holder, command;  // ids in `texts_` and `names_`
  };
  struct Tally;
  struct Index;
  class Window;

  TextPool names_;      // sessions and holders
  TextPool resources_;
  TextPool texts_;      // tools and commands
  std::vector<Counted> counted_;
  std::vector<Shown> shown_;                                     // parallel to `counted_`
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;  // (session, holder) name ids
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots_;  // (resource id, name id)
  IdTable pairIds_;
  IdTable slotIds_;
  mutable std::unique_ptr<Index> index_;  // built on the first tallies()

  // The index into `pairs_` of (session, holder), given as texts, or kNone.
  std::uint32_t pairOf(std::string_view session, std::string_view holder) const;
};

}  // namespace varko
