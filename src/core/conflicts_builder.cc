#include "core/conflicts_builder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace varko {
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

  // A hot file as it gathers, and where the local run's sessions go among its own.
  struct Hot {
    HotFile file;
    std::size_t sessionsBeforeLocal = 0;  // those met before the local run was added
    std::uint32_t localFile = 0;          // the local run's file of the same name, at finish
  };
  TextMap<Hot> hot;
  TextMap<PairCount> pairs;
  TextMap<Placed> blocked;  // by session NUL resource
  std::string key;          // scratch for building keys

  // The local run, once added. Its counts per file and per pair stay in its tallies until
  // the report is finished (or another run comes), and only the files the report shows
  // take its sessions and times: so a report costs what it shows, not every file and
  // pair the run names.
  std::unique_ptr<const LocalTallies> local;
  std::vector<std::string_view> names;  // scratch

  Hot& hotEntry(std::string_view resource) {
    auto it = hot.find(resource);
    if (it == hot.end()) it = hot.emplace(resource, Hot{HotFile{std::string(resource), 0, Time(), {}}}).first;
    return it->second;
  }

  // Gives `h` the newest time and the sessions of the local run's `file`: its sessions
  // come after those met before the run and before those met after it, each once.
  void joinLocalDetails(HotFile& h, std::size_t before, std::uint32_t file) {
    if (const std::optional<Time> last = local->fileLast(file); last && *last > h.last) h.last = *last;
    local->fileSessions(file, names);
    std::vector<std::string> after(std::make_move_iterator(h.sessions.begin() + static_cast<std::ptrdiff_t>(before)),
                                   std::make_move_iterator(h.sessions.end()));
    h.sessions.resize(before);
    for (std::string_view name : names) {
      const auto end = h.sessions.begin() + static_cast<std::ptrdiff_t>(before);
      if (std::find(h.sessions.begin(), end, name) == end) h.sessions.emplace_back(name);
    }
    for (std::string& name : after) {
      if (std::find(h.sessions.begin(), h.sessions.end(), name) == h.sessions.end()) {
        h.sessions.push_back(std::move(name));
      }
    }
  }

  // Joins the whole local run to the entries, as if its events had been added one by
  // one: before a second run's tallies are asked for.
  void foldLocal() {
    if (!local) return;
    const std::span<const std::uint32_t> files = local->fileCounts();
    for (std::uint32_t r = 1; r < files.size(); ++r) {
      if (files[r] == 0) continue;
      Hot& h = hotEntry(local->fileName(r));
      h.file.count += files[r];
      joinLocalDetails(h.file, h.sessionsBeforeLocal, r);
    }
    const std::span<const std::uint32_t> counts = local->pairCounts();
    for (std::uint32_t p = 0; p < counts.size(); ++p) {
      if (counts[p] == 0) continue;
      const auto [from, to] = local->pairNames(p);
      countPair(from, to, counts[p]);
    }
    local.reset();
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
    HotFile& h = hotEntry(e.resource).file;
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

void ConflictsBuilder::add(const LocalEvents& events, std::optional<Time> before) {
  State& s = *s_;
  s.foldLocal();  // before the same events' tallies move to another window
  // Inside the window, and before `before`: since <= t <= last.
  Time last = s.now;
  if (before && !(s.now < *before)) {
    if (!(s.report.since < *before)) return;  // nothing can be both inside and before
    last = before->plus(Duration(-1));
  }
  s.local = events.tallies(s.report.since, last);
  const LocalTallies& w = *s.local;
  for (auto& [resource, h] : s.hot) h.sessionsBeforeLocal = h.file.sessions.size();

  const std::uint64_t seqBase = s.seq;  // event i stands at seqBase + 1 + i in the list
  s.seq += events.size();
  s.report.total += w.total();
  for (std::size_t k = 0; k < conflictOutcomes.size(); ++k) {
    if (const std::int64_t n = w.outcomeCount(k); n > 0) s.countOutcome(conflictOutcomes.words[k], n);
  }

  // The newest kMaxRecent and the blocking ones, handed on in run order as add() would
  // have met them.
  std::vector<std::size_t> picked;
  picked.reserve(kMaxRecent);
  w.newest(kMaxRecent, picked);
  std::sort(picked.begin(), picked.end());
  for (std::size_t i : picked) s.keepRecent(w.event(i), seqBase + 1 + i);

  picked.clear();
  w.blockingAfter(s.now.plus(-kBlockingAge), picked);
  std::sort(picked.begin(), picked.end());
  for (std::size_t i : picked) s.noteBlocking(w.event(i), seqBase + 1 + i);
}

varko::Conflicts ConflictsBuilder::finish() && {
  State& s = *s_;
  varko::Conflicts report = std::move(s.report);

  std::sort(s.recent.begin(), s.recent.end(), State::newer);
  const std::size_t newest = std::min(s.recent.size(), kMaxRecent);
  report.recent.reserve(newest);
  for (std::size_t i = 0; i < newest; ++i) report.recent.push_back(std::move(s.recentEvents[s.recent[i].slot]));

  // The hot files: the entries, each with the local run's count of the same name, and of
  // the local files met nowhere else the first kMaxHotFiles, the only ones of them that
  // can make the list.
  std::vector<State::Hot*> hot;
  hot.reserve(s.hot.size() + kMaxHotFiles);
  for (auto& [resource, h] : s.hot) hot.push_back(&h);
  std::vector<State::Hot> apartEntries;
  if (s.local) {
    const std::span<const std::uint32_t> files = s.local->fileCounts();
    std::vector<std::uint8_t> taken(files.size());
    for (State::Hot* h : hot) {
      if (const std::uint32_t r = s.local->fileId(h->file.resource); r != 0 && files[r] > 0) {
        h->file.count += files[r];
        h->localFile = r;
        taken[r] = 1;
      }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> apart;  // (count, file id)
    for (std::uint32_t r = 1; r < files.size(); ++r) {
      if (!taken[r] && files[r] > 0) apart.emplace_back(files[r], r);
    }
    auto hotter = [&](const std::pair<std::uint32_t, std::uint32_t>& a, const std::pair<std::uint32_t, std::uint32_t>& b) {
      if (a.first != b.first) return a.first > b.first;
      return s.local->fileName(a.second) < s.local->fileName(b.second);
    };
    const std::size_t take = std::min(apart.size(), kMaxHotFiles);
    std::partial_sort(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(take), apart.end(), hotter);
    apartEntries.reserve(take);
    for (std::size_t i = 0; i < take; ++i) {
      const auto [count, r] = apart[i];
      apartEntries.push_back(State::Hot{HotFile{std::string(s.local->fileName(r)), count, Time(), {}}, 0, r});
      hot.push_back(&apartEntries.back());
    }
  }
  auto hotterFirst = [](const State::Hot* a, const State::Hot* b) {
    if (a->file.count != b->file.count) return a->file.count > b->file.count;
    return a->file.resource < b->file.resource;  // std::string compares bytes as unsigned
  };
  const std::size_t keep = std::min(hot.size(), kMaxHotFiles);
  std::partial_sort(hot.begin(), hot.begin() + static_cast<std::ptrdiff_t>(keep), hot.end(), hotterFirst);
  report.hotFiles.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    State::Hot& h = *hot[i];
    if (h.localFile != 0) s.joinLocalDetails(h.file, h.sessionsBeforeLocal, h.localFile);
    report.hotFiles.push_back(std::move(h.file));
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
    const std::span<const std::uint32_t> counts = s.local->pairCounts();
    std::vector<std::uint8_t> taken(counts.size());
    for (Joined& j : joined) {
      if (const std::uint32_t p = s.local->pairId(j.from, j.to); p != LocalTallies::kNone) {
        j.count += counts[p];
        taken[p] = 1;
      }
    }
    for (std::uint32_t p = 0; p < counts.size(); ++p) {
      if (!taken[p] && counts[p] > 0) {
        const auto [from, to] = s.local->pairNames(p);
        joined.push_back({from, to, counts[p]});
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

}  // namespace varko
