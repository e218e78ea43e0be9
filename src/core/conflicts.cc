#include "core/conflicts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <simdjson.h>

#include "core/board.h"
#include "core/conflicts_decode.h"
#include "core/escape.h"
#include "core/hook_log.h"
#include "core/json.h"

namespace varko {
namespace {

enum EventField { kT, kTool, kSession, kHolder, kResource, kOutcome, kCommand, kDetail };

// A key of up to 8 bytes as an integer, so that a comparison is one instruction.
constexpr std::uint64_t packKey(std::string_view k) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < k.size() && i < 8; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(k[i])) << (8 * i);
  }
  return v;
}

// Which event field a key names, or -1. The names are distinct lower-case words, so the
// shared rule (exact match first, else regardless of ASCII case) comes down to
// comparing the key folded to lower case. This runs for every key of every log line.
int eventField(std::string_view key, bool withDetail) {
  static_assert(std::endian::native == std::endian::little, "packKey's byte order");
  // The names hold lower-case letters only. Setting bit 5 of every byte turns an
  // upper-case letter into its lower-case one and no other byte into a letter at all.
  constexpr std::uint64_t kFold = 0x2020202020202020ull;
  const char* p = key.data();
  // Loads of fixed sizes (the lengths the names have) compile to plain moves.
  auto load4 = [p](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, p + at, 4);
    return std::uint64_t{v};
  };
  switch (key.size()) {
    case 1: return (static_cast<unsigned char>(p[0]) | 0x20) == 't' ? kT : -1;
    case 4: return (load4(0) | (kFold >> 32)) == packKey("tool") ? kTool : -1;
    case 6: {
      const std::uint64_t w = (load4(0) | (load4(2) >> 16) << 32) | (kFold >> 16);
      if (w == packKey("holder")) return kHolder;
      return withDetail && w == packKey("detail") ? kDetail : -1;
    }
    case 7: {
      const std::uint64_t w = (load4(0) | (load4(3) >> 8) << 32) | (kFold >> 8);
      if (w == packKey("session")) return kSession;
      if (w == packKey("outcome")) return kOutcome;
      return w == packKey("command") ? kCommand : -1;
    }
    case 8: {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return (w | kFold) == packKey("resource") ? kResource : -1;
    }
    default: return -1;
  }
}

constexpr std::string_view kFieldNames[] = {"t", "tool", "session", "holder", "resource", "outcome", "command", "detail"};

}  // namespace

bool decodeEvent(json::Element value, Event& e, std::string* detail, Error* error, bool conflictsOnly) {
  std::array<std::optional<std::string_view>, std::size(kFieldNames)> texts;
  if (!value.is_null()) {
    simdjson::dom::object object;
    if (value.get(object) != simdjson::SUCCESS) {
      if (error) *error = json::typeError("event", "object", value);
      return false;
    }
    for (auto field : object) {
      const int index = eventField(field.key, detail != nullptr);
      if (index < 0 || field.value.is_null()) continue;
      std::string_view text;
      if (field.value.get(text) != simdjson::SUCCESS) {
        if (error) {
          *error = json::typeError(kFieldNames[index], index == kT ? "RFC 3339 time" : "string", field.value);
        }
        return false;
      }
      texts[static_cast<std::size_t>(index)] = text;
    }
  }
  if (conflictsOnly && !conflictOutcomes.contains(texts[kOutcome].value_or(""))) return false;
  if (texts[kT]) {
    auto t = Time::parse(*texts[kT]);
    if (!t) {
      if (error) *error = Error::decode("cannot parse t: not an RFC 3339 time");
      return false;
    }
    e.t = *t;
  }
  std::string* const targets[] = {nullptr,     &e.tool,    &e.session, &e.holder,
                                  &e.resource, &e.outcome, &e.command, detail};
  for (std::size_t i = kTool; i < texts.size(); ++i) {
    if (texts[i]) targets[i]->assign(*texts[i]);
  }
  return true;
}

void clearEvent(Event& e) {
  // clear() rather than a fresh Event keeps the strings' storage for the next line.
  e.t = Time();
  e.tool.clear();
  e.session.clear();
  e.holder.clear();
  e.resource.clear();
  e.outcome.clear();
  e.command.clear();
}

namespace {

// A hash that accepts std::string_view, so lookups need no std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

void joinKey(std::string& out, std::string_view a, std::string_view b) {
  out.assign(a);
  out.push_back('\0');
  out.append(b);
}

constexpr std::int64_t kNanosPerHour = 3'600'000'000'000;

// Compares a1 followed by a2 with b1 followed by b2, bytes as unsigned, as std::string
// would compare the two joined texts, without joining them.
int compareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  const std::string_view a[] = {a1, a2}, b[] = {b1, b2};
  std::size_t ai = 0, bi = 0, ao = 0, bo = 0;
  for (;;) {
    while (ai < 2 && ao == a[ai].size()) ++ai, ao = 0;
    while (bi < 2 && bo == b[bi].size()) ++bi, bo = 0;
    if (ai == 2 || bi == 2) return (ai == 2 ? 0 : 1) - (bi == 2 ? 0 : 1);
    const std::size_t n = std::min(a[ai].size() - ao, b[bi].size() - bo);
    if (const int c = std::memcmp(a[ai].data() + ao, b[bi].data() + bo, n); c != 0) return c;
    ao += n;
    bo += n;
  }
}

}  // namespace

nlohmann::ordered_json toJson(const Event& e) {
  nlohmann::ordered_json j;
  j["t"] = e.t.format();
  j["tool"] = e.tool;
  j["session"] = e.session;
  if (!e.holder.empty()) j["holder"] = e.holder;
  if (!e.resource.empty()) j["resource"] = e.resource;
  j["outcome"] = e.outcome;
  if (!e.command.empty()) j["command"] = e.command;
  return j;
}

Result<std::vector<Event>> parseRemoteEvents(std::string_view reply) {
  auto root = json::parse(reply);
  if (!root.ok()) return root.error();
  std::vector<Event> events;
  static constexpr std::array<std::string_view, 1> kReplyFields = {"events"};
  Status status = json::decodeObject(*root, "reply", kReplyFields, [&](int, json::Element list) -> Status {
    return json::decodeArray(list, "events", [&](json::Element item) -> Status {
      Event e;
      std::string detail;
      Error error;
      if (!decodeEvent(item, e, &detail, &error, false)) return error;
      e.command = std::move(detail);
      events.push_back(std::move(e));
      return okStatus();
    });
  });
  if (!status.ok()) return status.error();
  return events;
}

std::vector<Event> mergeEvents(const std::vector<Event>& remote, const std::vector<Event>& local) {
  if (remote.empty()) return local;
  Time earliest = remote.front().t;
  for (const Event& e : remote) {
    if (e.t < earliest) earliest = e.t;
  }
  std::vector<Event> merged = remote;
  for (const Event& e : local) {
    if (e.t < earliest) merged.push_back(e);
  }
  return merged;
}

nlohmann::ordered_json toJson(const HotFile& h) {
  nlohmann::ordered_json j;
  j["resource"] = h.resource;
  j["count"] = h.count;
  j["last"] = h.last.format();
  j["sessions"] = h.sessions.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(h.sessions);
  return j;
}

nlohmann::ordered_json toJson(const Pair& p) {
  nlohmann::ordered_json j;
  j["from"] = p.from;
  j["to"] = p.to;
  j["count"] = p.count;
  return j;
}

nlohmann::ordered_json toJson(const Conflicts& c) {
  auto list = [](const auto& items) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(toJson(item));
    return out;
  };
  nlohmann::ordered_json j;
  j["since"] = c.since.format();
  j["total"] = c.total;
  auto byOutcome = nlohmann::ordered_json::object();
  for (const auto& [outcome, count] : c.byOutcome) byOutcome[outcome] = count;
  j["byOutcome"] = std::move(byOutcome);
  j["blockedNow"] = list(c.blockedNow);
  j["hotFiles"] = list(c.hotFiles);
  j["pairs"] = list(c.pairs);
  j["recent"] = list(c.recent);
  return j;
}

Duration conflictsWindow(std::int64_t hours) {
  if (hours <= 0 || hours > std::numeric_limits<std::int64_t>::max() / kNanosPerHour) {
    hours = kAllHistoryHours;
  }
  return Duration(hours * kNanosPerHour);
}

// ---- ConflictsBuilder ----

struct ConflictsBuilder::State {
  // An event with its place in the list, which orders events of the same time.
  struct Placed {
    Event event;
    std::uint64_t seq = 0;
  };
  // The report's order: newer first; of two events of the same time, the earlier in the
  // list first.
  static bool newerFirst(const Time& at, std::uint64_t aseq, const Time& bt, std::uint64_t bseq) {
    if (at != bt) return at > bt;
    return aseq < bseq;
  }
  static bool before(const Placed& a, const Placed& b) { return newerFirst(a.event.t, a.seq, b.event.t, b.seq); }

  struct PairCount {
    std::string from, to;
    std::int64_t count = 0;
  };

  // A candidate for the newest events: its sort key, and where its event is stored.
  // Sorting keys instead of events moves a few bytes where it would move seven strings.
  struct Candidate {
    Time t;
    std::uint64_t seq;
    std::uint32_t slot;  // index into recentEvents
  };
  static bool newer(const Candidate& a, const Candidate& b) { return newerFirst(a.t, a.seq, b.t, b.seq); }

  Time now;
  TextSet leases;  // holder NUL resource of every current lease
  varko::Conflicts report;
  std::uint64_t seq = 0;
  std::vector<Candidate> recent;     // see keepRecent
  std::vector<Event> recentEvents;   // the candidates' events, in slots reused once freed
  std::vector<std::uint32_t> freeSlots;
  std::optional<Time> recentFloor;
  TextMap<HotFile> hot;
  TextMap<PairCount> pairs;
  TextMap<Placed> blocked;  // by session NUL resource
  std::string key;          // scratch for building keys

  // The hook log's part, once added. Its counts per resource and per pair stay in its
  // window until something here needs them: a hot file or pair of the same name met
  // here, or one the report shows. So a report costs what it shows, not every file and
  // pair the log names.
  std::optional<HookLogEvents::Window> local;
  const HookLogEvents* localEvents = nullptr;
  enum : std::uint8_t { kApart, kCounted, kSettled };  // how far a local entry is merged
  std::vector<std::uint8_t> localFiles;  // by resource id
  std::vector<std::uint8_t> localPairs;  // by pair index
  std::vector<std::uint32_t> names;      // scratch

  // Merges local resource r into `h` (the entry of the same name): its count at once,
  // unless done; with `settle`, also its newest time and sessions.
  void mergeLocal(HotFile& h, std::uint32_t r, bool settle) {
    if (localFiles[r] == kApart) {
      h.count += local->resourceCount(r);
      localFiles[r] = kCounted;
    }
    if (!settle || localFiles[r] == kSettled) return;
    localFiles[r] = kSettled;
    const HookLogEvents& st = *localEvents;
    if (const std::uint32_t i = local->newest(r); i != HookLogEvents::kNone) {
      const Time last = st.time(i);
      if (last > h.last) h.last = last;
    }
    // Each name once: only names met before the hook log's events can repeat one.
    local->names(r, names);
    const std::size_t earlier = h.sessions.size();
    for (std::uint32_t id : names) {
      const std::string_view text = st.names.text(id);
      const auto end = h.sessions.begin() + static_cast<std::ptrdiff_t>(earlier);
      if (std::find(h.sessions.begin(), end, text) == end) h.sessions.emplace_back(text);
    }
  }
  // The local resource named `resource` with events in the window, or 0.
  std::uint32_t localFile(std::string_view resource) const {
    if (!local) return 0;
    const auto r = localEvents->resources.find(resource);
    return r && *r != 0 && local->resourceCount(*r) > 0 ? *r : 0;
  }
  HotFile& hotFile(std::string_view resource) {
    auto it = hot.find(resource);
    if (it == hot.end()) it = hot.emplace(resource, HotFile{std::string(resource), 0, Time(), {}}).first;
    return it->second;
  }
  // Merges every local resource and pair still apart: before a second hook log's part.
  void mergeAllLocal() {
    if (!local) return;
    const HookLogEvents& st = *localEvents;
    for (std::uint32_t r = 1; r < localFiles.size(); ++r) {
      if (localFiles[r] != kSettled && local->resourceCount(r) > 0) mergeLocal(hotFile(st.resources.text(r)), r, true);
    }
    for (std::uint32_t p = 0; p < localPairs.size(); ++p) {
      if (localPairs[p] == kApart && local->pairCount(p) > 0) {
        countPair(st.names.text(st.pairs[p].first), st.names.text(st.pairs[p].second), 0);
      }
    }
    local.reset();
    localEvents = nullptr;
  }

  // Candidates for the newest events, in slots that are reused so that keeping an event
  // costs one copy into storage already there. When 2 * kMaxRecent candidates gather,
  // the newest kMaxRecent stay and the time of the last of them becomes the floor below
  // which no later event can make the list.
  void keepRecent(const Event& e) { keepRecent(e, seq); }
  void keepRecent(const Event& e, std::uint64_t at) {
    if (recentFloor && !(e.t > *recentFloor)) return;  // a tie loses: it comes later in the list
    if (recent.size() == 2 * kMaxRecent) {
      const auto nth = recent.begin() + static_cast<std::ptrdiff_t>(kMaxRecent - 1);
      std::nth_element(recent.begin(), nth, recent.end(), newer);
      recentFloor = nth->t;
      for (auto it = nth + 1; it != recent.end(); ++it) freeSlots.push_back(it->slot);
      recent.erase(nth + 1, recent.end());
      if (!(e.t > *recentFloor)) return;
    }
    std::uint32_t slot;
    if (freeSlots.empty()) {
      slot = static_cast<std::uint32_t>(recentEvents.size());
      recentEvents.push_back(e);
    } else {
      slot = freeSlots.back();
      freeSlots.pop_back();
      recentEvents[slot] = e;
    }
    recent.push_back({e.t, at, slot});
  }

  void countHotFile(const Event& e) {
    auto it = hot.find(e.resource);
    if (it == hot.end()) it = hot.emplace(e.resource, HotFile{e.resource, 0, Time(), {}}).first;
    HotFile& h = it->second;
    if (const std::uint32_t r = localFile(e.resource)) mergeLocal(h, r, true);  // its events came first
    ++h.count;
    if (e.t > h.last) h.last = e.t;
    // Linear search: a resource involves only a few sessions.
    auto addSession = [&h](const std::string& s) {
      if (!s.empty() && std::find(h.sessions.begin(), h.sessions.end(), s) == h.sessions.end()) {
        h.sessions.push_back(s);
      }
    };
    addSession(e.session);
    addSession(e.holder);
  }

  void countPair(std::string_view session, std::string_view holder, std::int64_t count) {
    // Length-prefixed, so that no text inside the names can make two pairs share a key.
    const std::size_t n = session.size();
    key.assign(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(session);
    key.append(holder);
    auto it = pairs.find(key);
    if (it == pairs.end()) it = pairs.emplace(key, PairCount{std::string(session), std::string(holder), 0}).first;
    it->second.count += count;
    if (local) {
      if (const std::uint32_t p = localEvents->pairOf(session, holder);
          p != HookLogEvents::kNone && localPairs[p] == kApart) {
        localPairs[p] = kCounted;
        it->second.count += local->pairCount(p);
      }
    }
  }

  void countOutcome(std::string_view outcome, std::int64_t count) {
    if (auto it = report.byOutcome.find(outcome); it != report.byOutcome.end()) {
      it->second += count;
    } else {
      report.byOutcome.emplace(outcome, count);
    }
  }

  void noteBlocking(const Event& e) { noteBlocking(e, seq); }
  void noteBlocking(const Event& e, std::uint64_t at) {
    if (!e.holder.empty()) {
      joinKey(key, e.holder, e.resource);
      if (!leases.contains(key)) return;  // the holder has let go since
    }
    joinKey(key, e.session, e.resource);
    auto [it, added] = blocked.try_emplace(key);
    it->second.event = e;
    it->second.seq = at;
  }
};

ConflictsBuilder::ConflictsBuilder(std::span<const FileLease> leases, Time now, Duration window)
    : s_(std::make_unique<State>()) {
  s_->now = now;
  const Duration back = window.count() == std::numeric_limits<Duration::rep>::min()
                            ? Duration::max()
                            : -window;
  s_->report.since = now.plus(back);
  for (const FileLease& l : leases) {
    joinKey(s_->key, l.session, l.resource);
    s_->leases.insert(s_->key);
  }
}

ConflictsBuilder::~ConflictsBuilder() = default;
ConflictsBuilder::ConflictsBuilder(ConflictsBuilder&&) noexcept = default;
ConflictsBuilder& ConflictsBuilder::operator=(ConflictsBuilder&&) noexcept = default;

void ConflictsBuilder::add(const Event& e) {
  State& s = *s_;
  if (e.t < s.report.since || e.t > s.now) return;
  ++s.seq;
  ++s.report.total;
  s.countOutcome(e.outcome, 1);
  s.keepRecent(e);
  if (!e.resource.empty()) s.countHotFile(e);
  if (!e.holder.empty() && e.holder != e.session) s.countPair(e.session, e.holder, 1);
  if (blockingOutcomes.contains(e.outcome) && s.now.since(e.t) < kBlockingAge) s.noteBlocking(e);
}

void ConflictsBuilder::add(const HookLogEvents& st, std::optional<Time> before) {
  State& s = *s_;
  s.mergeAllLocal();  // a window of the same events is about to move
  // Inside the window, and before `before`: since <= t <= last.
  Time last = s.now;
  if (before && !(s.now < *before)) {
    if (!(s.report.since < *before)) return;  // nothing can be both inside and before
    last = before->plus(Duration(-1));
  }
  s.local = st.window(s.report.since, last);
  s.localEvents = &st;
  s.localFiles.assign(st.resources.size(), State::kApart);
  s.localPairs.assign(st.pairs.size(), State::kApart);
  const HookLogEvents::Window& w = *s.local;
  constexpr auto kDeny = 0, kBusy = 5;  // the blocking outcomes' places in conflictOutcomes
  static_assert(conflictOutcomes.words[kDeny] == blockingOutcomes.words[0] &&
                conflictOutcomes.words[kBusy] == blockingOutcomes.words[1]);

  const std::uint64_t seqBase = s.seq;  // event i stands at seqBase + 1 + i in the list
  s.seq += st.size();
  s.report.total += w.total();
  for (std::size_t k = 0; k < conflictOutcomes.size(); ++k) {
    if (const std::int64_t n = w.outcomeCount(k); n > 0) s.countOutcome(conflictOutcomes.words[k], n);
  }

  // Files and pairs already met take the local counts now; the rest wait for finish().
  for (auto& [resource, h] : s.hot) {
    if (const std::uint32_t r = s.localFile(resource)) s.mergeLocal(h, r, false);
  }
  for (auto& [k, p] : s.pairs) {
    if (const std::uint32_t i = st.pairOf(p.from, p.to); i != HookLogEvents::kNone) {
      s.localPairs[i] = State::kCounted;
      p.count += w.pairCount(i);
    }
  }

  // The newest kMaxRecent, handed on in file order as add() would have met them.
  std::vector<std::size_t> picked;
  picked.reserve(kMaxRecent);
  w.newestFirst([&](std::size_t i) {
    picked.push_back(i);
    return picked.size() < kMaxRecent;
  });
  std::sort(picked.begin(), picked.end());
  for (std::size_t i : picked) s.keepRecent(st.event(i), seqBase + 1 + i);

  using Key = std::pair<std::int64_t, std::int32_t>;
  const Time blockingSince = s.now.plus(-kBlockingAge);
  const Key blockingAfter{blockingSince.unixSeconds(), blockingSince.nanos()};
  picked.clear();
  w.newestFirst([&](std::size_t i) {
    const HookLogEvents::Counted& c = st.counted[i];
    if (!(Key{c.seconds, c.nanos} > blockingAfter)) return false;
    if (c.outcome == kDeny || c.outcome == kBusy) picked.push_back(i);
    return true;
  });
  std::sort(picked.begin(), picked.end());
  for (std::size_t i : picked) s.noteBlocking(st.event(i), seqBase + 1 + i);
}

varko::Conflicts ConflictsBuilder::finish() && {
  State& s = *s_;
  varko::Conflicts report = std::move(s.report);

  std::sort(s.recent.begin(), s.recent.end(), State::newer);
  const std::size_t newest = std::min(s.recent.size(), kMaxRecent);
  report.recent.reserve(newest);
  for (std::size_t i = 0; i < newest; ++i) report.recent.push_back(std::move(s.recentEvents[s.recent[i].slot]));

  if (s.local) {
    // Of the local files met nowhere else, only the first kMaxHotFiles can make the list.
    const HookLogEvents& st = *s.localEvents;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> apart;  // (count, resource id)
    for (std::uint32_t r = 1; r < s.localFiles.size(); ++r) {
      if (s.localFiles[r] == State::kApart) {
        if (const std::uint32_t n = s.local->resourceCount(r); n > 0) apart.emplace_back(n, r);
      }
    }
    auto hotter = [&](const std::pair<std::uint32_t, std::uint32_t>& a, const std::pair<std::uint32_t, std::uint32_t>& b) {
      if (a.first != b.first) return a.first > b.first;
      return st.resources.text(a.second) < st.resources.text(b.second);
    };
    const std::size_t take = std::min(apart.size(), kMaxHotFiles);
    std::partial_sort(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(take), apart.end(), hotter);
    for (std::size_t i = 0; i < take; ++i) s.mergeLocal(s.hotFile(st.resources.text(apart[i].second)), apart[i].second, false);
  }
  std::vector<HotFile*> hot;
  hot.reserve(s.hot.size());
  for (auto& [resource, h] : s.hot) hot.push_back(&h);
  auto hotterFirst = [](const HotFile* a, const HotFile* b) {
    if (a->count != b->count) return a->count > b->count;
    return a->resource < b->resource;  // std::string compares bytes as unsigned
  };
  const std::size_t keep = std::min(hot.size(), kMaxHotFiles);
  std::partial_sort(hot.begin(), hot.begin() + static_cast<std::ptrdiff_t>(keep), hot.end(), hotterFirst);
  report.hotFiles.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    if (const std::uint32_t r = s.localFile(hot[i]->resource)) s.mergeLocal(*hot[i], r, true);
    report.hotFiles.push_back(std::move(*hot[i]));
  }

  // Sorted as views, built as strings once in order.
  struct Joined {
    std::string_view from, to;
    std::int64_t count;
  };
  std::vector<Joined> joined;
  joined.reserve(s.pairs.size());
  for (auto& [k, p] : s.pairs) joined.push_back({p.from, p.to, p.count});
  if (s.local) {
    const HookLogEvents& st = *s.localEvents;
    for (std::uint32_t p = 0; p < s.localPairs.size(); ++p) {
      if (s.localPairs[p] != State::kApart) continue;
      if (const std::uint32_t n = s.local->pairCount(p); n > 0) {
        joined.push_back({st.names.text(st.pairs[p].first), st.names.text(st.pairs[p].second), n});
      }
    }
  }
  std::sort(joined.begin(), joined.end(), [](const Joined& a, const Joined& b) {
    if (a.count != b.count) return a.count > b.count;
    if (const int c = compareJoined(a.from, a.to, b.from, b.to); c != 0) return c < 0;
    return a.from < b.from;  // "ab"+"c" and "a"+"bc": an order all the same
  });
  report.pairs.reserve(joined.size());
  for (const Joined& j : joined) report.pairs.push_back(Pair{std::string(j.from), std::string(j.to), j.count});

  std::vector<State::Placed> blocked;
  blocked.reserve(s.blocked.size());
  for (auto& [k, p] : s.blocked) blocked.push_back(std::move(p));
  std::sort(blocked.begin(), blocked.end(), State::before);
  report.blockedNow.reserve(blocked.size());
  for (auto& p : blocked) report.blockedNow.push_back(std::move(p.event));

  s_.reset();
  return report;
}

varko::Conflicts buildConflicts(std::span<const Event> events, std::span<const FileLease> leases,
                                Time now, Duration window) {
  ConflictsBuilder builder(leases, now, window);
  for (const Event& e : events) builder.add(e);
  return std::move(builder).finish();
}

// ---- Board ----

Result<std::vector<Event>> Board::remoteEvents(Time start) const {
  // Whole seconds in UTC: the fraction is dropped, not rounded.
  const std::string since = Time::fromUnix(start.unixSeconds(), 0, 0).format();
  auto reply = call("GET", "/coordination/events?limit=2000&since=" + queryEscape(since));
  if (!reply.ok()) return reply.error();
  return parseRemoteEvents(*reply);
}

varko::Conflicts Board::Conflicts(std::int64_t hours) const {
  const Duration window = conflictsWindow(hours);
  const Time windowStart = now().plus(-window);

  // The service's events first: they come first in the report's list, and the earliest
  // of them decides which local events are left out.
  auto remote = remoteEvents(windowStart);
  const SnapshotPtr snapshot = Agents();  // immutable once stored: safe to read unlocked
  std::span<const FileLease> leases;
  if (snapshot->files) leases = *snapshot->files;
  std::optional<Time> earliestRemote;
  if (remote.ok()) {
    for (const Event& e : *remote) {
      if (!earliestRemote || e.t < *earliestRemote) earliestRemote = e.t;
    }
  }

  // `now` is read once the hook log is read, so an event logged during the call counts.
  auto build = [&](const HookLogEvents* local) {
    ConflictsBuilder builder(leases, now(), window);
    if (remote.ok()) {
      for (const Event& e : *remote) builder.add(e);
    }
    if (local) builder.add(*local, earliestRemote);
    return std::move(builder).finish();
  };
  varko::Conflicts report;
  if (home().empty()) {
    report = build(nullptr);
  } else {
    hookLog_.read(hookLogPath(home()), [&](const HookLogEvents* local) { report = build(local); });
  }
  report.since = report.since.local();
  return report;
}

}  // namespace varko
