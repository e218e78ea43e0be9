// The live refresh: the change stream follower and the refresh loop.
//
// poll() refreshes the board at once, then on every tick of a 30-second timer and on
// every change the service announces, and hands each snapshot, with the agents that
// have just started waiting, to onSnapshot. Board::watch() (on a thread of its own)
// holds the service's change stream open, reconnecting with a growing delay, and turns
// each announcement into a signal for the loop. The two share only a ChangeSignal.
//
// Time is injected through Timing, so tests run the timer and the whole reconnect
// sequence on a manual clock; production uses steadyTiming().
//
// Thread-safety: ChangeSignal and steadyTiming() may be used from any thread. A
// WaitingTracker belongs to one thread (the loop's). LineReader is single-threaded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/board.h"
#include "core/snapshot.h"
#include "core/timefmt.h"

namespace varko {

inline constexpr Duration kRefreshPeriod = std::chrono::seconds(30);
inline constexpr Duration kNoKeyPause = std::chrono::seconds(30);  // the follower's wait while signed out
inline constexpr Duration kFirstReconnectDelay = std::chrono::seconds(2);
inline constexpr Duration kMaxReconnectDelay = std::chrono::seconds(60);
inline constexpr Duration kLongConnection = std::chrono::seconds(60);  // lasting longer resets the delay
inline constexpr std::size_t kMaxStreamLine = 64 * 1024;

// A queue with room for one content-free signal. Filling never waits: a signal that
// finds the slot full is dropped, so any burst collapses into one wake-up.
class ChangeSignal {
 public:
  // Fills the slot; returns false when it was already full (the signal is dropped).
  bool trySignal();
  // Empties the slot; returns whether it held a signal.
  bool tryTake();
  // Waits until a signal can be taken (and takes it), `deadline` passes or stop is
  // requested. Returns true only when a signal was taken.
  bool takeUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool full_ = false;  // guarded by mu_
};

enum class Wake { deadline, signal, stopped };

// A request, from any thread, to start afresh at once: the refresh loop refreshes now and
// the stream follower drops its connection (or its pause) and reconnects with the first
// delay. After the machine wakes from sleep or the network changes, an open stream is
// probably dead and the reconnect delay may have grown to a minute. A request while
// nothing runs is kept for the next step of the follower.
//
// Thread-safety: every member may be called from any thread.
class FreshStart {
 public:
  FreshStart() = default;
  FreshStart(const FreshStart&) = delete;
  FreshStart& operator=(const FreshStart&) = delete;

  void request();

  // The loop's signal, while poll() runs (null: none).
  void attachLoop(ChangeSignal* signal);

  // One step of the follower, a connection or a pause. token() is stopped when `outer` is
  // or when a fresh start is requested during the step (or was, unhandled, before it).
  class Step {
   public:
    Step(FreshStart* fresh, std::stop_token outer);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    // Whether a fresh start was requested and not yet handled; marks it handled.
    bool takeRequest();

   private:
    struct StopIt {
      std::stop_source* source;
      void operator()() const { source->request_stop(); }
    };
    FreshStart* fresh_;
    std::stop_source source_;
    std::stop_callback<StopIt> link_;
  };

 private:
  std::mutex mu_;
  std::uint64_t requests_ = 0;            // guarded by mu_
  std::uint64_t handled_ = 0;             // guarded by mu_
  ChangeSignal* loop_ = nullptr;          // guarded by mu_
  std::stop_source* step_ = nullptr;      // guarded by mu_
};

// Where the loop and the follower read the time and wait.
class Timing {
 public:
  virtual ~Timing() = default;
  // A monotonic reading; only differences between readings mean anything.
  virtual Duration now() = 0;
  // Returns once now() >= deadline (Wake::deadline), a signal was taken from `signal`
  // when one is given (Wake::signal), or stop was requested (Wake::stopped).
  virtual Wake waitUntil(Duration deadline, ChangeSignal* signal, std::stop_token stop) = 0;

  // Sleeps for `d`; returns false when stop was requested meanwhile.
  bool sleepFor(Duration d, std::stop_token stop) {
    return waitUntil(now() + d, nullptr, stop) != Wake::stopped;
  }
};

// The steady clock and real waiting. Shared, stateless.
Timing& steadyTiming();

// The agents of `current`, in its order, that wait for the user ("waiting for you") and
// did not wait on the same task in `previous`.
std::vector<Agent> newlyWaiting(const std::vector<Agent>& previous, const std::vector<Agent>& current);

// What the loop remembers between refreshes: whether a refresh has succeeded yet and the
// agents of the last successful snapshot. A snapshot without an error counts as
// successful, the signed-out one included.
class WaitingTracker {
 public:
  // The agents to announce along with `snapshot`: none until a refresh has succeeded
  // before, and none for a failed one. Remembers `snapshot` when it succeeded.
  std::vector<Agent> next(const Snapshot& snapshot);

 private:
  bool succeeded_ = false;
  std::vector<Agent> previous_;
};

using OnSnapshot = std::function<void(SnapshotPtr snapshot, std::vector<Agent> newlyWaiting)>;

// Refreshes, hands the snapshot on, then waits for the next timer tick or a signal,
// until stop is requested. The timer's first tick comes one period after the start; a
// refresh caused by a signal does not move it, and ticks missed while busy collapse
// into one. poll() runs this with Board::refresh; tests run it with their own refresh.
void refreshLoop(std::stop_token stop, const std::function<SnapshotPtr()>& refresh,
                 const OnSnapshot& onSnapshot, ChangeSignal& signal, Timing& timing,
                 Duration period = kRefreshPeriod);

struct PollOptions {
  Timing* timing = nullptr;      // the loop's and the follower's time; null: steadyTiming()
  FreshStart* fresh = nullptr;   // requests to refresh and reconnect at once; null: none
};

// The refresh loop of the program: starts Board::watch on a thread of its own and runs
// refreshLoop with board.refresh() on the calling thread. Returns only once stop is
// requested, after the follower has ended too. onSnapshot runs on the calling thread.
void poll(Board& board, const OnSnapshot& onSnapshot, std::stop_token stop, const PollOptions& options = {});

// The follower's reconnect policy, apart from the connection itself: while not stopped,
// pause kNoKeyPause when there is no key; otherwise connect, then sleep the delay, which
// starts at 2 s, doubles up to 60 s, and falls back to 2 s after a connection that
// lasted more than 60 s. A fresh start (when `fresh` is given) ends the connection or the
// pause under way and reconnects at once with the delay back at 2 s. connectOnce is given
// the token that ends its connection. Board::watch runs it with streamOnce.
void followChanges(std::stop_token stop, bool haveKey, const std::function<void(std::stop_token)>& connectOnce,
                   Timing& timing, FreshStart* fresh = nullptr);

// Splits a byte stream into lines: a line ends at "\n", a "\r" just before it is
// dropped, and finish() hands on a last line without "\n". A line longer than maxLine
// bytes (its "\n" not counted) makes feed() return false; the reader is then spent.
class LineReader {
 public:
  LineReader(std::size_t maxLine, std::function<void(std::string_view line)> onLine)
      : maxLine_(maxLine), onLine_(std::move(onLine)) {}
  bool feed(std::string_view chunk);
  void finish();

 private:
  void deliver(std::string_view line);

  std::size_t maxLine_;
  std::function<void(std::string_view)> onLine_;
  std::string pending_;  // the start of a line whose "\n" has not arrived yet
  bool spent_ = false;
};

// Whether a stream line announces a change: "event: " followed by exactly "change" or
// exactly "ready". Data lines, comments and other events do not.
bool isChangeAnnouncement(std::string_view line);

}  // namespace varko
