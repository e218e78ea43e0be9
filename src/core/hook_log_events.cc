#include "core/hook_log_events.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>

namespace varko {

namespace {

// An instant as (seconds, nanos): what the kept events hold, compared in one go.
using Instant = std::pair<std::int64_t, std::int32_t>;

Instant instantOf(const Time& t) { return {t.unixSeconds(), t.nanos()}; }

// How far back from the end a late event is shifted into place one step at a time;
// events later than that are sorted and merged in at once.
constexpr std::size_t kNearEnd = 64;

// Events added between two updates of an index that exists.
constexpr std::size_t kIndexBatch = 1024;

// Tallies kept at once: one per period the page shows in turn.
constexpr std::size_t kTallies = 3;

}  // namespace

// Counts over the events of one window, [begin, end) of the time order.
struct HookLogEvents::Tally {
  Instant lo, hi;
  std::size_t begin = 0, end = 0;
  std::int64_t total = 0;
  std::array<std::int64_t, conflictOutcomes.size()> outcomes{};
  std::vector<std::uint32_t> resources;  // by resource id
  std::vector<std::uint32_t> pairs;      // by pair index
  std::uint64_t used = 0;                // when a report last asked for it

  bool holds(Instant t) const { return lo <= t && t <= hi; }
  void count(const Counted& c, std::int64_t by) {
    total += by;
    outcomes[c.outcome] += by;
    if (c.resource != 0) resources[c.resource] += static_cast<std::uint32_t>(by);
    if (c.pair != kNone) pairs[c.pair] += static_cast<std::uint32_t>(by);
  }
  void clear() {
    total = 0;
    outcomes = {};
    std::fill(resources.begin(), resources.end(), 0);
    std::fill(pairs.begin(), pairs.end(), 0);
  }
};

// What the windows are worked out from, kept up to date with the events lazily.
struct HookLogEvents::Index {
  // One (resource, name) slot's events: keys 2 * event (+1 when the name is the
  // holder), ascending, and for each the event with the latest time up to it, so that
  // the first key inside a window is found by a binary search in a log that is mostly
  // in time order.
  struct Entry {
    std::uint32_t key;
    std::uint32_t peak;
  };
  struct Slot {
    std::vector<Entry> entries;  // one list, so that adding an event touches one tail
    Instant latest{std::numeric_limits<std::int64_t>::min(), 0};  // the time of entries.back().peak
  };

  const HookLogEvents& ev;
  std::size_t indexed = 0;  // events [0, indexed) are in what follows
  // Every event by time, older first; of equal times the later in the file first, so
  // that read backwards it is the report's newest-first order.
  std::vector<std::uint32_t> order;
  std::vector<std::vector<std::uint32_t>> byResource;  // the same order, per resource
  std::vector<Slot> slots;
  std::vector<std::vector<std::uint32_t>> slotsOf;  // slot ids per resource
  std::vector<Tally> tallies;
  std::uint64_t clock = 0;

  explicit Index(const HookLogEvents& events) : ev(events) {}

  Instant at(std::uint32_t i) const { return {ev.counted_[i].seconds, ev.counted_[i].nanos}; }
  bool earlier(std::uint32_t a, std::uint32_t b) const {
    const Instant x = at(a), y = at(b);
    return x != y ? x < y : a > b;
  }
  auto earlierFn() const {
    return [this](std::uint32_t a, std::uint32_t b) { return earlier(a, b); };
  }

  // Puts i into place when it belongs among the last kNearEnd of `list`; false if not.
  bool placeNearEnd(std::vector<std::uint32_t>& list, std::uint32_t i) const {
    std::size_t pos = list.size();
    const std::size_t floor = pos > kNearEnd ? pos - kNearEnd : 0;
    while (pos > floor && earlier(i, list[pos - 1])) --pos;
    if (pos == floor && floor > 0 && earlier(i, list[pos - 1])) return false;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), i);
    return true;
  }
  // Merges `late` (in any order) into `list`.
  void mergeIn(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& late) const {
    if (late.empty()) return;
    std::sort(late.begin(), late.end(), earlierFn());
    const auto mid = static_cast<std::ptrdiff_t>(list.size());
    const auto from = std::upper_bound(list.begin(), list.end(), late.front(), earlierFn()) - list.begin();
    list.insert(list.end(), late.begin(), late.end());
    std::inplace_merge(list.begin() + from, list.begin() + mid, list.end(), earlierFn());
    late.clear();
  }
  void erase(std::vector<std::uint32_t>& list, std::uint32_t i) const {
    auto it = std::lower_bound(list.begin(), list.end(), i, earlierFn());
    if (it != list.end() && *it == i) list.erase(it);
  }

  void sizeTally(Tally& t) const {
    t.resources.resize(ev.resources_.size());
    t.pairs.resize(ev.pairs_.size());
  }
  void place(Tally& t) const {
    t.begin = static_cast<std::size_t>(
        std::partition_point(order.begin(), order.end(), [&](std::uint32_t i) { return at(i) < t.lo; }) -
        order.begin());
    t.end = static_cast<std::size_t>(
        std::partition_point(order.begin(), order.end(), [&](std::uint32_t i) { return at(i) <= t.hi; }) -
        order.begin());
    t.end = std::max(t.end, t.begin);
  }
  void countRange(Tally& t, std::size_t from, std::size_t to, std::int64_t by) const {
    for (std::size_t k = from; k < to; ++k) t.count(ev.counted_[order[k]], by);
  }

  // Brings the index up to the events kept: drops those truncated, adds those added.
  void sync() {
    const std::size_t n = ev.size();
    if (n == indexed) return;
    for (Tally& t : tallies) sizeTally(t);
    while (indexed > n) drop(static_cast<std::uint32_t>(--indexed));
    byResource.resize(ev.resources_.size());
    slotsOf.resize(ev.resources_.size());
    for (std::size_t s = slots.size(); s < ev.slots_.size(); ++s) slotsOf[ev.slots_[s].first].push_back(static_cast<std::uint32_t>(s));
    if (ev.slots_.size() > slots.capacity()) {
      // Headroom: growing by a day's new slots should not move every slot kept.
      slots.reserve(ev.slots_.size() + ev.slots_.size() / 2);
    }
    slots.resize(ev.slots_.size());
    std::vector<std::uint32_t> lateOrder;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lateByResource;
    // The lists an event goes to are scattered over memory: their heads are fetched a
    // few events ahead, then their tails, so the misses overlap instead of queueing.
    constexpr std::size_t kAheadHead = 12, kAheadTail = 6, kAheadLast = 3;
    auto fetchHeads = [&](const Counted& f) {
      if (f.resource == 0) return;
      __builtin_prefetch(&byResource[f.resource]);
      if (f.sessionSlot != kNone) __builtin_prefetch(&slots[f.sessionSlot]);
      if (f.holderSlot != kNone) __builtin_prefetch(&slots[f.holderSlot]);
    };
    auto fetchTails = [&](const Counted& f) {
      if (f.resource == 0) return;
      const std::vector<std::uint32_t>& r = byResource[f.resource];
      if (!r.empty()) __builtin_prefetch(&r.back(), 1);
      for (std::uint32_t s : {f.sessionSlot, f.holderSlot}) {
        if (s != kNone && !slots[s].entries.empty()) __builtin_prefetch(&slots[s].entries.back(), 1);
      }
    };
    // The resource's newest event so far, which the new one is compared with.
    auto fetchLast = [&](const Counted& f) {
      if (f.resource == 0) return;
      const std::vector<std::uint32_t>& r = byResource[f.resource];
      if (!r.empty()) __builtin_prefetch(&ev.counted_[r.back()]);
    };
    for (std::size_t k = indexed; k < n; ++k) {
      const auto i = static_cast<std::uint32_t>(k);
      if (k + kAheadHead < n) fetchHeads(ev.counted_[k + kAheadHead]);
      if (k + kAheadTail < n) fetchTails(ev.counted_[k + kAheadTail]);
      if (k + kAheadLast < n) fetchLast(ev.counted_[k + kAheadLast]);
      const Counted& c = ev.counted_[i];
      const Instant t{c.seconds, c.nanos};
      for (Tally& tally : tallies) {
        if (tally.holds(t)) tally.count(c, 1);
      }
      if (!placeNearEnd(order, i)) lateOrder.push_back(i);
      if (c.resource == 0) continue;
      if (!placeNearEnd(byResource[c.resource], i)) lateByResource.emplace_back(c.resource, i);
      // A session meets the resource before the holder of the same event.
      auto meet = [&](std::uint32_t s, std::uint32_t key) {
        if (s == kNone) return;
        Slot& slot = slots[s];
        if (slot.entries.empty() || slot.latest < t) {
          slot.entries.push_back({key, i});
          slot.latest = t;
        } else {
          slot.entries.push_back({key, slot.entries.back().peak});
        }
      };
      meet(c.sessionSlot, 2 * i);
      meet(c.holderSlot, 2 * i + 1);
    }
    indexed = n;
    mergeIn(order, lateOrder);
    std::sort(lateByResource.begin(), lateByResource.end());
    std::vector<std::uint32_t> late;
    for (std::size_t k = 0; k < lateByResource.size();) {
      const std::uint32_t r = lateByResource[k].first;
      for (; k < lateByResource.size() && lateByResource[k].first == r; ++k) late.push_back(lateByResource[k].second);
      mergeIn(byResource[r], late);
    }
    for (Tally& t : tallies) place(t);
  }

  // Takes the last indexed event, i, out of everything.
  void drop(std::uint32_t i) {
    const Counted& c = ev.counted_[i];
    for (Tally& t : tallies) {
      if (t.holds(at(i))) t.count(c, -1);
    }
    erase(order, i);
    if (c.resource == 0) return;
    erase(byResource[c.resource], i);
    for (std::uint32_t s : {c.holderSlot, c.sessionSlot}) {
      if (s == kNone) continue;
      Slot& slot = slots[s];
      while (!slot.entries.empty() && slot.entries.back().key / 2 == i) slot.entries.pop_back();
      if (!slot.entries.empty()) slot.latest = at(slot.entries.back().peak);
    }
    for (Tally& t : tallies) place(t);
  }

  // The tally for [lo, hi]: the kept one that is cheapest to move there, or a new one.
  Tally& tally(Instant lo, Instant hi) {
    Tally want;
    want.lo = lo;
    want.hi = hi;
    place(want);
    const std::size_t fresh = want.end - want.begin;
    auto moveCost = [&](const Tally& t) {
      const bool overlap = want.begin < t.end && t.begin < want.end;
      if (!overlap) return (t.end - t.begin) + fresh;
      auto gap = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
      return gap(want.begin, t.begin) + gap(want.end, t.end);
    };
    Tally* best = nullptr;
    std::size_t bestCost = 0;
    for (Tally& t : tallies) {
      const std::size_t cost = moveCost(t);
      if (!best || cost < bestCost) {
        best = &t;
        bestCost = cost;
      }
    }
    Tally* use = best;
    // A window far from every kept one (another period) gets a tally of its own while
    // there is room, so that going back to the earlier period stays cheap.
    if (!best || (bestCost > 4096 + fresh / 8 && (tallies.size() < kTallies || bestCost > fresh))) {
      if (tallies.size() < kTallies) {
        tallies.emplace_back();
        use = &tallies.back();
      } else {
        use = &*std::min_element(tallies.begin(), tallies.end(),
                                 [](const Tally& a, const Tally& b) { return a.used < b.used; });
      }
      sizeTally(*use);
      use->clear();
      use->begin = use->end = 0;
    }
    Tally& t = *use;
    sizeTally(t);
    if (!(want.begin < t.end && t.begin < want.end)) {
      if (t.total != 0) t.clear();
      countRange(t, want.begin, want.end, 1);
    } else {
      if (want.begin < t.begin) countRange(t, want.begin, t.begin, 1);
      if (want.begin > t.begin) countRange(t, t.begin, want.begin, -1);
      if (want.end > t.end) countRange(t, t.end, want.end, 1);
      if (want.end < t.end) countRange(t, want.end, t.end, -1);
    }
    t.lo = lo;
    t.hi = hi;
    t.begin = want.begin;
    t.end = want.end;
    t.used = ++clock;
    return t;
  }

  // The first key of the slot whose event lies in [lo, hi], or none.
  std::optional<std::uint32_t> firstIn(const Slot& slot, Instant lo, Instant hi) const {
    const std::vector<Entry>& list = slot.entries;
    auto j = static_cast<std::size_t>(
        std::partition_point(list.begin(), list.end(), [&](const Entry& e) { return at(e.peak) < lo; }) -
        list.begin());
    for (; j < list.size(); ++j) {
      const Instant t = at(list[j].key / 2);
      if (lo <= t && t <= hi) return list[j].key;
    }
    return std::nullopt;
  }
};

HookLogEvents::HookLogEvents() = default;
HookLogEvents::~HookLogEvents() = default;

HookLogEvents::HookLogEvents(HookLogEvents&& other) noexcept { *this = std::move(other); }

HookLogEvents& HookLogEvents::operator=(HookLogEvents&& other) noexcept {
  names_ = std::move(other.names_);
  resources_ = std::move(other.resources_);
  texts_ = std::move(other.texts_);
  counted_ = std::move(other.counted_);
  shown_ = std::move(other.shown_);
  pairs_ = std::move(other.pairs_);
  slots_ = std::move(other.slots_);
  pairIds_ = std::move(other.pairIds_);
  slotIds_ = std::move(other.slotIds_);
  index_.reset();  // it points at the events it was built for: built again when asked
  other.index_.reset();
  return *this;
}

std::uint32_t HookLogEvents::pairOf(std::string_view session, std::string_view holder) const {
  const auto a = names_.find(session), b = names_.find(holder);
  if (!a || !b) return kNone;
  return pairIds_.find(std::uint64_t{*a} << 32 | *b);
}

Time HookLogEvents::time(std::size_t i) const {
  return Time::fromUnix(counted_[i].seconds, counted_[i].nanos, shown_[i].offsetSeconds);
}

Event HookLogEvents::event(std::size_t i) const {
  const Counted& c = counted_[i];
  const Shown& w = shown_[i];
  Event e;
  e.t = time(i);
  e.tool = texts_.text(w.tool);
  e.session = names_.text(w.session);
  e.holder = names_.text(w.holder);
  e.resource = resources_.text(c.resource);
  e.outcome = *(conflictOutcomes.begin() + c.outcome);
  e.command = texts_.text(w.command);
  return e;
}

void HookLogEvents::add(const Event& e, const TextHashes& h) {
  Counted c{};
  c.seconds = e.t.unixSeconds();
  c.nanos = e.t.nanos();
  c.outcome = static_cast<std::uint8_t>(
      std::find(conflictOutcomes.begin(), conflictOutcomes.end(), e.outcome) - conflictOutcomes.begin());
  // Every table lookup below is a likely cache miss: their memory loads together.
  resources_.prefetch(h.resource);
  names_.prefetch(h.session);
  names_.prefetch(h.holder);
  texts_.prefetch(h.tool);
  texts_.prefetch(h.command);
  c.resource = resources_.intern(e.resource, h.resource);
  Shown w{};
  w.offsetSeconds = e.t.offsetSeconds();
  w.session = names_.intern(e.session, h.session);
  w.holder = names_.intern(e.holder, h.holder);
  auto key = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; };
  // The slot table is large: its entries load while the texts are looked up.
  if (c.resource != 0) {
    slotIds_.prefetch(key(c.resource, w.session));
    slotIds_.prefetch(key(c.resource, w.holder));
  }
  w.tool = texts_.intern(e.tool, h.tool);
  w.command = texts_.intern(e.command, h.command);

  auto idOf = [](IdTable& ids, std::vector<std::pair<std::uint32_t, std::uint32_t>>& list, std::uint64_t k) {
    const auto fresh = static_cast<std::uint32_t>(list.size());
    const std::uint32_t id = ids.insert(k, fresh);
    if (id == fresh) list.emplace_back(static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k));
    return id;
  };
  c.pair = w.holder != 0 && w.holder != w.session ? idOf(pairIds_, pairs_, key(w.session, w.holder)) : kNone;
  c.sessionSlot = c.resource != 0 && w.session != 0 ? idOf(slotIds_, slots_, key(c.resource, w.session)) : kNone;
  c.holderSlot = c.resource != 0 && w.holder != 0 ? idOf(slotIds_, slots_, key(c.resource, w.holder)) : kNone;
  counted_.push_back(c);
  shown_.push_back(w);
  // Once a report has asked, events are indexed as they come, a batch at a time: on a
  // growing log that work then overlaps the decoding of the lines after them.
  if (index_ && counted_.size() - index_->indexed >= kIndexBatch) index_->sync();
}

void HookLogEvents::truncate(std::size_t count) {
  if (count >= counted_.size()) return;
  if (index_ && index_->indexed > count) {
    for (Tally& t : index_->tallies) index_->sizeTally(t);
    while (index_->indexed > count) index_->drop(static_cast<std::uint32_t>(--index_->indexed));
  }
  counted_.resize(count);
  shown_.resize(count);
}

// A report's view of one kept tally: the builder's LocalTallies over these events.
class HookLogEvents::Window final : public LocalTallies {
 public:
  Window(const HookLogEvents& events, const Tally& tally)
      : ev_(events),
        x_(*events.index_),
        tally_(tally),
        begin_(x_.order.data() + tally.begin),
        end_(x_.order.data() + tally.end) {}

  std::int64_t total() const override { return tally_.total; }
  std::int64_t outcomeCount(std::size_t outcome) const override { return tally_.outcomes[outcome]; }
  std::span<const std::uint32_t> fileCounts() const override { return tally_.resources; }
  std::span<const std::uint32_t> pairCounts() const override { return tally_.pairs; }

  std::uint32_t fileId(std::string_view resource) const override {
    const auto r = ev_.resources_.find(resource);
    return r ? *r : 0;
  }
  std::string_view fileName(std::uint32_t file) const override { return ev_.resources_.text(file); }
  std::uint32_t pairId(std::string_view from, std::string_view to) const override { return ev_.pairOf(from, to); }
  std::pair<std::string_view, std::string_view> pairNames(std::uint32_t pair) const override {
    return {ev_.names_.text(ev_.pairs_[pair].first), ev_.names_.text(ev_.pairs_[pair].second)};
  }

  std::optional<Time> fileLast(std::uint32_t file) const override {
    if (file == 0 || file >= x_.byResource.size()) return std::nullopt;
    const std::vector<std::uint32_t>& list = x_.byResource[file];
    const auto it =
        std::partition_point(list.begin(), list.end(), [&](std::uint32_t i) { return x_.at(i) <= tally_.hi; });
    if (it == list.begin() || x_.at(it[-1]) < tally_.lo) return std::nullopt;
    return ev_.time(it[-1]);  // of equal times, the list holds the first in the file last
  }

  void fileSessions(std::uint32_t file, std::vector<std::string_view>& out) const override {
    out.clear();
    if (file == 0 || file >= x_.slotsOf.size()) return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> met;  // (first key, name)
    for (std::uint32_t s : x_.slotsOf[file]) {
      if (auto key = x_.firstIn(x_.slots[s], tally_.lo, tally_.hi)) met.emplace_back(*key, ev_.slots_[s].second);
    }
    std::sort(met.begin(), met.end());
    for (const auto& m : met) out.push_back(ev_.names_.text(m.second));
  }

  void newest(std::size_t most, std::vector<std::size_t>& out) const override {
    for (const std::uint32_t* at = end_; at != begin_ && most > 0; --most) out.push_back(*--at);
  }

  void blockingAfter(Time after, std::vector<std::size_t>& out) const override {
    constexpr auto kDeny = 0, kBusy = 5;  // the blocking outcomes' places in conflictOutcomes
    static_assert(conflictOutcomes.words[kDeny] == blockingOutcomes.words[0] &&
                  conflictOutcomes.words[kBusy] == blockingOutcomes.words[1]);
    const Instant floor = instantOf(after);
    for (const std::uint32_t* at = end_; at != begin_;) {
      const Counted& c = ev_.counted_[*--at];
      if (!(Instant{c.seconds, c.nanos} > floor)) return;
      if (c.outcome == kDeny || c.outcome == kBusy) out.push_back(*at);
    }
  }

  Event event(std::size_t place) const override { return ev_.event(place); }

 private:
  const HookLogEvents& ev_;
  const Index& x_;
  const Tally& tally_;
  const std::uint32_t* begin_;  // the window's stretch of the time order
  const std::uint32_t* end_;
};

std::unique_ptr<const LocalTallies> HookLogEvents::tallies(Time lo, Time hi) const {
  if (!index_) index_ = std::make_unique<Index>(*this);
  index_->sync();
  return std::make_unique<Window>(*this, index_->tally(instantOf(lo), instantOf(hi)));
}

}  // namespace varko
