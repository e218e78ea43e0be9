/*
 * Keeps the board current by refreshing on a timer and whenever the service's event stream
 * announces a change. poll runs the refresh loop on its caller's thread and the stream follower on
 * a second one; they share a ChangeSignal, which the follower sets and the loop waits on. The
 * follower reconnects after growing pauses, and LineReader cuts the received bytes into lines. A
 * FreshStart request cuts short the follower's connection or pause and wakes the loop.
 */
#include "core/stream.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace varko {
namespace {

constexpr std::string_view kEventPrefix = "event: ";
constexpr std::string_view kWaiting = kWaitingState;

class SteadyTiming final : public Timing {
 public:
  Duration now() override {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
  }

  Wake waitUntil(Duration deadline, ChangeSignal* signal, std::stop_token stop) override {
    const auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    if (signal && signal->takeUntil(until, stop)) return Wake::signal;
    if (!signal) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // No other code can notify this local condition, so only the deadline or a stop request ends
      // the wait.
      cv.wait_until(lock, stop, until, [] { return false; });
    }
    return stop.stop_requested() ? Wake::stopped : Wake::deadline;
  }
};

}  // namespace

// ---- ChangeSignal ----

bool ChangeSignal::trySignal() {
  {
    std::lock_guard lock(mu_);
    // At most one signal is held: several announcements during one refresh lead to a single
    // further refresh.
    if (full_) return false;
    full_ = true;
  }
  cv_.notify_one();
  return true;
}

bool ChangeSignal::tryTake() {
  std::lock_guard lock(mu_);
  return std::exchange(full_, false);
}

bool ChangeSignal::takeUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // False means time-out or stop. A signal already set is taken even when the deadline has passed.
  if (!cv_.wait_until(lock, stop, deadline, [this] { return full_; })) return false;
  full_ = false;
  return true;
}

Timing& steadyTiming() {
  static SteadyTiming timing;
  return timing;
}

// ---- FreshStart ----

void FreshStart::request() {
  std::lock_guard lock(mu_);
  // Counting keeps a request that arrives while no step is running; the next Step finds requests_
  // ahead of handled_.
  ++requests_;
  if (step_) step_->request_stop();
  if (loop_) loop_->trySignal();
}

void FreshStart::attachLoop(ChangeSignal* signal) {
  std::lock_guard lock(mu_);
  loop_ = signal;
}

// Joins two reasons to stop in one token: the outer stop, passed on through link_, and a request
// made through fresh_. Without a FreshStart only the first applies.
FreshStart::Step::Step(FreshStart* fresh, std::stop_token outer)
    : fresh_(fresh), link_(std::move(outer), StopIt{&source_}) {
  if (!fresh_) return;
  std::lock_guard lock(fresh_->mu_);
  fresh_->step_ = &source_;
  if (fresh_->requests_ != fresh_->handled_) source_.request_stop();
}

FreshStart::Step::~Step() {
  if (!fresh_) return;
  std::lock_guard lock(fresh_->mu_);
  // Cleared under the lock, so request can't reach a source that is about to be destroyed.
  fresh_->step_ = nullptr;
}

bool FreshStart::Step::takeRequest() {
  if (!fresh_) return false;
  std::lock_guard lock(fresh_->mu_);
  // Several requests count as one: with handled_ 2 and requests_ 5 this returns true and sets
  // handled_ to 5, so a second call returns false.
  return std::exchange(fresh_->handled_, fresh_->requests_) != fresh_->requests_;
}

// ---- Newly waiting agents ----

std::vector<Agent> newlyWaiting(const std::vector<Agent>& previous, const std::vector<Agent>& current) {
  std::unordered_map<std::string_view, std::string_view> waitingTask;
  for (const Agent& a : previous) {
    if (a.state == kWaiting) waitingTask[a.session] = a.task;
  }
  std::vector<Agent> out;
  for (const Agent& a : current) {
    if (a.state != kWaiting) continue;
    auto it = waitingTask.find(a.session);
    // A session is news when it was not waiting before, or now waits with a different task.
    if (it == waitingTask.end() || it->second != a.task) out.push_back(a);
  }
  return out;
}

std::vector<Agent> WaitingTracker::next(const Snapshot& snapshot) {
  // A failed refresh leaves previous_ alone, so an agent waiting both before and after the failure
  // is not announced twice.
  if (!snapshot.error.empty()) return {};
  static const std::vector<Agent> kNone;
  const std::vector<Agent>& agents = snapshot.agents ? *snapshot.agents : kNone;
  std::vector<Agent> fresh;
  // Agents already waiting when the program starts are not news.
  if (succeeded_) fresh = newlyWaiting(previous_, agents);
  previous_ = agents;
  succeeded_ = true;
  return fresh;
}

// ---- The refresh loop ----

void refreshLoop(std::stop_token stop, const std::function<SnapshotPtr()>& refresh,
                 const OnSnapshot& onSnapshot, ChangeSignal& signal, Timing& timing, Duration period) {
  WaitingTracker tracker;
  Duration nextTick = timing.now() + period;
  while (!stop.stop_requested()) {
    SnapshotPtr snapshot = refresh();
    std::vector<Agent> fresh = tracker.next(*snapshot);
    onSnapshot(std::move(snapshot), std::move(fresh));

    // A signal brings the next refresh forward but leaves nextTick where it was, so the timer
    // keeps its beat.
    const Wake wake = timing.waitUntil(nextTick, &signal, stop);
    if (wake == Wake::stopped) return;
    if (wake == Wake::deadline) {
      // Ticks missed while the loop was busy are dropped: the next one is the first
      // multiple of the period still ahead.
      const Duration now = timing.now();
      // The division drops the remainder. With a period of 10 s, nextTick at 100 s and now at 125
      // s, the factor is 1 + 2 = 3 and nextTick becomes 130 s.
      nextTick += period * (1 + (now - nextTick) / period);
    }
  }
}

void poll(Board& board, const OnSnapshot& onSnapshot, std::stop_token stop, const PollOptions& options) {
  Timing& timing = options.timing ? *options.timing : steadyTiming();
  ChangeSignal signal;
  FreshStart* fresh = options.fresh;
  if (fresh) fresh->attachLoop(&signal);
  {
    std::jthread follower([&board, &signal, &timing, fresh](std::stop_token followerStop) {
      board.watch(followerStop, signal, timing, fresh);
    });
    refreshLoop(stop, [&board] { return board.refresh(); }, onSnapshot, signal, timing);
    // The follower's jthread asks it to stop and joins it on leaving this scope.
  }
  // signal is about to go out of scope, so later requests must no longer reach it.
  if (fresh) fresh->attachLoop(nullptr);
}

// ---- The stream follower ----

void followChanges(std::stop_token stop, bool haveKey, const std::function<void(std::stop_token)>& connectOnce,
                   Timing& timing, FreshStart* fresh) {
  Duration delay = kFirstReconnectDelay;
  while (!stop.stop_requested()) {
    // haveKey is fixed for the whole call, so without a key this only idles until stopped.
    if (!haveKey) {
      timing.sleepFor(kNoKeyPause, stop);
      continue;
    }
    {
      // FreshStart knows one step at a time, so this block ends the connection's step before the
      // pause registers its own.
      FreshStart::Step connection(fresh, stop);
      const Duration began = timing.now();
      connectOnce(connection.token());
      if (connection.takeRequest()) {
        delay = kFirstReconnectDelay;
        continue;
      }
      // A long-lived connection wipes out earlier failures, and the next pause is the shortest
      // again.
      if (timing.now() - began > kLongConnection) delay = kFirstReconnectDelay;
    }
    FreshStart::Step pause(fresh, stop);
    timing.sleepFor(delay, pause.token());
    if (stop.stop_requested()) return;
    if (pause.takeRequest()) {
      delay = kFirstReconnectDelay;
      continue;
    }
    // Connections that keep ending early wait one, two, then four times the first delay, and so on
    // up to the cap.
    delay = std::min(delay * 2, kMaxReconnectDelay);
  }
}

void Board::watch(std::stop_token stop, ChangeSignal& signal, Timing& timing, FreshStart* fresh) const {
  // No total time-out: the stream stays open for as long as the service keeps it.
  // TCP keep-alive (set by HttpClient::stream) notices a peer that has gone away.
  const HttpClient streamClient(std::chrono::milliseconds(0));
  followChanges(
      stop, !key().empty() && addressUsable(),
      [&](std::stop_token connection) { streamOnce(connection, streamClient, signal); }, timing, fresh);
}

bool isChangeAnnouncement(std::string_view line) {
  if (!line.starts_with(kEventPrefix)) return false;
  const std::string_view name = line.substr(kEventPrefix.size());
  // The whole name must match: "event: change" counts, "event: changed" does not.
  return name == "change" || name == "ready";
}

void Board::streamOnce(std::stop_token stop, const HttpClient& streamClient, ChangeSignal& signal) const {
  if (!addressUsable()) return;  // the key never goes to a misrouting address
  HttpRequest request;
  request.method = "GET";
  request.url = api() + "/coordination/stream";
  request.headers = {{"Authorization", "Bearer " + key()},
                     {"X-Session-Id", "desktop"},
                     {"Accept", "text/event-stream"}};
  LineReader lines(kMaxStreamLine, [&signal](std::string_view line) {
    if (isChangeAnnouncement(line)) signal.trySignal();
  });
  bool complete = true;
  auto status = streamClient.stream(
      request, [](long code) { return code == 200; },
      [&](std::string_view data) { return complete = lines.feed(data); }, stop);
  // A last line without its line feed still counts, unless the stream was refused
  // or ended by an over-long line.
  if (status.ok() && *status == 200 && complete && !stop.stop_requested()) lines.finish();
}

// ---- LineReader ----

bool LineReader::feed(std::string_view chunk) {
  if (spent_) return false;
  while (!chunk.empty()) {
    const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
    if (!nl) {
      // Bounds the memory an endless line can take. With maxLine_ 10 and 6 bytes pending, 4 more
      // fit and 5 end the reader for good.
      if (pending_.size() + chunk.size() > maxLine_) {
        spent_ = true;
        return false;
      }
      pending_.append(chunk);
      return true;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data());
    if (pending_.size() + end > maxLine_) {
      spent_ = true;
      return false;
    }
    if (pending_.empty()) {
      // A line that lies wholly in the chunk is handed on without a copy.
      deliver(chunk.substr(0, end));
    } else {
      pending_.append(chunk.substr(0, end));
      deliver(pending_);
      pending_.clear();
    }
    // Skips the line and its line feed: "ab\ncd" delivers "ab" and leaves "cd" for pending_.
    chunk.remove_prefix(end + 1);
  }
  return true;
}

void LineReader::finish() {
  if (spent_) return;
  spent_ = true;
  if (!pending_.empty()) deliver(pending_);
  pending_.clear();
}

void LineReader::deliver(std::string_view line) {
  // Stripped here rather than in feed, because "\r" and "\n" may arrive in different chunks.
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The view points into the chunk or pending_, so the callback must copy whatever it wants to
  // keep.
  onLine_(line);
}

}  // namespace varko
