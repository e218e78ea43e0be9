/*
 * Keeps the service's state under one mutex and wakes waiting threads through one condition
 * variable. Changes to the claims also append a message to a bounded log, where each message has a
 * sequence number and each stream has its own cursor. A stream calls openStream, then
 * nextStreamStep repeatedly, then closeStream. Since all waits share the condition variable, each
 * one rechecks its own condition after a wakeup, and setStopping ends them all.
 */
#include "store.h"

#include <algorithm>

namespace varko::dev {
namespace {

// Anything that isn't an array becomes an empty one, so the add methods can append and allMemories
// can iterate without checking the type.
Json asArray(Json j) { return j.is_array() ? std::move(j) : Json::array(); }

bool faultMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

}  // namespace

void Store::putClaims(Json claims) {
  {
    std::lock_guard lk(mu_);
    claims_ = asArray(std::move(claims));
  }
  // Must run after the lock is released: publishChange takes mu_ itself, and the mutex is not
  // recursive.
  publishChange();
}

void Store::addClaim(Json claim) {
  {
    std::lock_guard lk(mu_);
    claims_.push_back(std::move(claim));
  }
  publishChange();
}

bool Store::replaceClaimsIfChanged(Json claims) {
  {
    std::lock_guard lk(mu_);
    // An equal list returns before the publish, so open streams hear nothing; putClaims announces
    // even an equal list.
    if (claims_ == claims) return false;
    claims_ = asArray(std::move(claims));
  }
  publishChange();
  return true;
}

Json Store::claims() const {
  std::lock_guard lk(mu_);
  return claims_;
}

void Store::putEvents(Json events) {
  std::lock_guard lk(mu_);
  events_ = asArray(std::move(events));
}

void Store::addEvent(Json event) {
  std::lock_guard lk(mu_);
  events_.push_back(std::move(event));
  // Drops at most one event per add, so a list that putEvents made longer than the limit keeps its
  // length: 6000 grows to 6001 and goes back to 6000.
  if (events_.size() > kMaxEvents) events_.erase(events_.begin());
}

Json Store::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

void Store::putActivity(const std::string& session, Json lines) {
  std::lock_guard lk(mu_);
  activity_[session] = asArray(std::move(lines));
}

void Store::addActivity(const std::string& session, Json line) {
  std::lock_guard lk(mu_);
  auto& v = activity_[session];
  // For a new session, operator[] has just created a default value, which is made an empty array
  // here.
  if (!v.is_array()) v = Json::array();
  v.push_back(std::move(line));
  if (v.size() > kMaxActivity) v.erase(v.begin());
}

void Store::clearActivity() {
  std::lock_guard lk(mu_);
  activity_.clear();
}

Json Store::activity(const std::string& session) const {
  std::lock_guard lk(mu_);
  // Uses find so that asking about an unknown session doesn't create an entry for it.
  auto it = activity_.find(session);
  return it == activity_.end() ? Json::array() : it->second;
}

void Store::putShareActivity(bool on) {
  std::lock_guard lk(mu_);
  shareActivity_ = on;
}

bool Store::shareActivity() const {
  std::lock_guard lk(mu_);
  return shareActivity_;
}

// Logs the body and sets the flag under one lock, so a reader who sees the new entry can't then
// read the flag from before it.
void Store::recordSettingsWrite(Json body, bool on) {
  std::lock_guard lk(mu_);
  settingsWrites_.push_back(std::move(body));
  shareActivity_ = on;
}

Json Store::settingsWrites() const {
  std::lock_guard lk(mu_);
  return settingsWrites_;
}

void Store::clearSettingsWrites() {
  std::lock_guard lk(mu_);
  settingsWrites_ = Json::array();
}

void Store::putWhoami(Json reply) {
  std::lock_guard lk(mu_);
  whoami_ = std::move(reply);
}

Json Store::whoami() const {
  std::lock_guard lk(mu_);
  return whoami_;
}

void Store::putMemories(const std::string& agent, Json memories) {
  std::lock_guard lk(mu_);
  memories_[agent] = asArray(std::move(memories));
}

void Store::putRules(const std::string& repo, Json rules) {
  std::lock_guard lk(mu_);
  rules_[repo] = asArray(std::move(rules));
}

// Clears the rules as well as the memories.
void Store::clearMemories() {
  std::lock_guard lk(mu_);
  memories_.clear();
  rules_.clear();
}

Json Store::memories(const std::string& agent) const {
  std::lock_guard lk(mu_);
  auto it = memories_.find(agent);
  return it == memories_.end() ? Json::array() : it->second;
}

Json Store::rules(const std::string& repo) const {
  std::lock_guard lk(mu_);
  auto it = rules_.find(repo);
  return it == rules_.end() ? Json::array() : it->second;
}

// Within each group the order follows the map's sorted keys, not the order in which lists were
// stored.
Json Store::allMemories() const {
  std::lock_guard lk(mu_);
  Json all = Json::array();
  for (const auto& [agent, list] : memories_)
    for (const auto& m : list) all.push_back(m);
  for (const auto& [repo, list] : rules_)
    for (const auto& m : list) all.push_back(m);
  return all;
}

void Store::addIntent(Json intent) {
  std::lock_guard lk(mu_);
  intents_.push_back(std::move(intent));
}

Json Store::intents() const {
  std::lock_guard lk(mu_);
  return intents_;
}

void Store::clearIntents() {
  std::lock_guard lk(mu_);
  intents_ = Json::array();
}

void Store::recordRequest(RecordedRequest r) {
  {
    std::lock_guard lk(mu_);
    requests_.push_back(std::move(r));
    if (requests_.size() > kMaxRequests) requests_.pop_front();
  }
  cv_.notify_all();
}

std::vector<RecordedRequest> Store::requests() const {
  std::lock_guard lk(mu_);
  return {requests_.begin(), requests_.end()};
}

void Store::clearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

// Counts the requests held now, including those recorded before the call. The log keeps at most
// kMaxRequests, so a larger n can't be reached. The second size test tells success from a wakeup
// caused by stopping.
bool Store::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n || stopping_; }) &&
         requests_.size() >= n;
}

void Store::setFault(const Fault& f) {
  std::lock_guard lk(mu_);
  // Keeps one fault per path text, so a new one replaces the old one along with its remaining
  // count. With times at 0 nothing is added back, which makes the call a removal.
  std::erase_if(faults_, [&](const Fault& g) { return g.path == f.path; });
  if (f.times != 0) faults_.push_back(f);
}

void Store::clearFault(const std::string& path) {
  std::lock_guard lk(mu_);
  std::erase_if(faults_, [&](const Fault& g) { return g.path == path; });
}

void Store::clearFaults() {
  std::lock_guard lk(mu_);
  faults_.clear();
}

std::vector<Fault> Store::faults() const {
  std::lock_guard lk(mu_);
  return faults_;
}

std::optional<Fault> Store::takeFault(const std::string& path) {
  std::lock_guard lk(mu_);
  // An exact path wins over a prefix, a longer prefix over a shorter one.
  auto best = faults_.end();
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!faultMatches(it->path, path)) continue;
    if (best == faults_.end() || it->path == path ||
        (best->path != path && it->path.size() > best->path.size()))
      best = it;
  }
  if (best == faults_.end()) return std::nullopt;
  // Copied before the count changes, because the erase below would invalidate best. With times at
  // 1 the caller gets a copy still saying 1 and the fault is gone; a negative count is never used
  // up.
  Fault f = *best;
  if (best->times > 0 && --best->times == 0) faults_.erase(best);
  return f;
}

void Store::publish(std::string text) {
  {
    std::lock_guard lk(mu_);
    broadcast_.push_back(std::move(text));
    ++broadcastEnd_;
    // broadcastEnd_ stays as it is, so the log always covers the sequences from broadcastEnd_
    // minus its size up to broadcastEnd_. After 1001 messages it holds 1 to 1000.
    if (broadcast_.size() > kMaxBroadcast) broadcast_.pop_front();
  }
  cv_.notify_all();
}

void Store::publishChange() {
  std::uint64_t seq;
  {
    std::lock_guard lk(mu_);
    seq = broadcastEnd_ + 1;
  }
  // The blank line ends the event in the server-sent events format.
  publish("event: change\ndata: {\"seq\":" + std::to_string(seq) + "}\n\n");
}

void Store::cutStreams(bool clean) {
  {
    std::lock_guard lk(mu_);
    // A generation rather than a flag: streams opened before the cut see a different number and
    // end, while those opened later start with the new one and carry on.
    ++cutGen_;
    cleanCut_ = clean;
  }
  cv_.notify_all();
}

void Store::setStreamSilent(bool silent) {
  {
    std::lock_guard lk(mu_);
    silent_ = silent;
  }
  // Needed because a silent stream waits without a deadline and would not otherwise notice that
  // silence was lifted.
  cv_.notify_all();
}

bool Store::streamSilent() const {
  std::lock_guard lk(mu_);
  return silent_;
}

Store::StreamCursor Store::openStream() {
  StreamCursor c;
  {
    std::lock_guard lk(mu_);
    // Starts at the end of the log, so a new stream gets no messages from before it opened.
    c.next = broadcastEnd_;
    c.cutGen = cutGen_;
    c.counted = true;
    ++openStreams_;
  }
  cv_.notify_all();
  return c;
}

void Store::closeStream(StreamCursor& c) {
  // Makes a second close of the same cursor harmless to the count.
  if (!c.counted) return;
  c.counted = false;
  {
    std::lock_guard lk(mu_);
    --openStreams_;
  }
  cv_.notify_all();
}

int Store::openStreams() const {
  std::lock_guard lk(mu_);
  return openStreams_;
}

bool Store::waitForStreams(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return openStreams_ >= n || stopping_; }) &&
         openStreams_ >= n;
}

// Stopping and cuts are tested before messages, so a cut stream ends without sending what was
// still pending.
Store::StreamStep Store::nextStreamStep(StreamCursor& c,
                                        std::chrono::steady_clock::time_point until) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (stopping_) return {StreamStep::kAbort, {}};
    if (c.cutGen != cutGen_) return {cleanCut_ ? StreamStep::kEnd : StreamStep::kAbort, {}};
    if (c.next < broadcastEnd_) {
      // A slow stream may point at messages already dropped. With next at 5, the end at 1010 and
      // 1000 messages held, first is 10, so reading resumes there and 5 to 9 are skipped.
      std::uint64_t first = broadcastEnd_ - broadcast_.size();
      std::string text;
      for (std::uint64_t s = std::max(c.next, first); s < broadcastEnd_; ++s)
        text += broadcast_[s - first];
      c.next = broadcastEnd_;
      // While silent, announcements are dropped rather than held back.
      if (!silent_) return {StreamStep::kSend, std::move(text)};
    }
    // A silent stream never reports idle, even past its deadline; it stays here until silence is
    // lifted, a cut or a stop.
    if (std::chrono::steady_clock::now() >= until && !silent_) return {StreamStep::kIdle, {}};
    if (silent_)
      cv_.wait(lk);
    else
      cv_.wait_until(lk, until);
  }
}

// Other notifications wake the wait too, but the predicate sends it back to sleep for the
// remaining time. True means the full time passed without a stop.
bool Store::sleepUnlessStopping(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return !cv_.wait_for(lk, d, [&] { return stopping_; });
}

void Store::setStopping() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

bool Store::stopping() const {
  std::lock_guard lk(mu_);
  return stopping_;
}

}  // namespace varko::dev
