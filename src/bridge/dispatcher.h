// The bridge's host side: the page calls a Board operation by name with a JSON array of
// arguments and gets back one outcome.
//
// Names are "main.Board." + operation, for exactly the ten operations the page uses:
// Agents, Conflicts, LocalActivity, Activity, ShareActivity, SetShareActivity, Rules,
// Recent, Search and Send. Nothing else of the Board (refresh, watch, call, agentID, ...)
// is reachable. Arguments are decoded in order with the shared strictness: the count
// must match, and each value must have the parameter's JSON type (a number with no
// fraction that fits in 64 bits for an integer; null is never accepted).
//
// Outcomes:
//   success          the result as JSON; `{}` for an operation whose only result is an error
//   operation error  kind "RuntimeError", message exactly the operation's error text
//   unknown name     kind "ReferenceError"
//   bad arguments    kind "TypeError"
// An unknown name or bad arguments never reach an operation.
//
// With a Quiet (the desktop program), the four "main.Notifier." operations of
// bridge/quiet.h are offered too, with the same argument rules and outcomes.
//
// Thread-safety: call(), post() and shutdown() may be used from any number of threads at once; the
// Board's own lock makes the operations safe to overlap with each other and with the
// refresh loop. The Dispatcher must outlive nothing but its Board.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board.h"
#include "bridge/call_pool.h"
#include "bridge/quiet.h"
#include "core/json_value.h"

namespace varko::bridge {

inline constexpr std::string_view kBoardPrefix = "main.Board.";
inline constexpr std::string_view kNotifierPrefix = "main.Notifier.";

inline constexpr std::string_view kRuntimeError = "RuntimeError";
inline constexpr std::string_view kReferenceError = "ReferenceError";
inline constexpr std::string_view kTypeError = "TypeError";
inline constexpr std::string_view kBusyText = "too many calls under way; try again in a moment";

// One callable operation: its full name and the JSON kind of each argument in order,
// "integer", "string" or "boolean", as the decoder checks them.
struct OperationInfo {
  std::string name;
  std::vector<std::string_view> args;
};

// The one reply to a call.
struct Outcome {
  nlohmann::ordered_json result;  // on success
  std::string kind;               // empty on success
  std::string message;            // on failure: the text the page shows after "Kind: "

  bool ok() const { return kind.empty(); }

  static Outcome success(nlohmann::ordered_json result);
  static Outcome failure(std::string_view kind, std::string message);

  // The HTTP transport's form: {"result": ...} or {"error": {"kind": ..., "message": ...}}.
  nlohmann::ordered_json wire() const;
};

// Compact JSON text. Never throws: invalid UTF-8 in a string is replaced, not refused.
std::string dumpJson(const nlohmann::ordered_json& value);

class Dispatcher {
 public:
  // Posted calls run on a pool of `workers` threads with room for `queue` more waiting.
  // `quiet`, when given, must outlive the Dispatcher.
  explicit Dispatcher(Board& board, Quiet* quiet = nullptr, std::size_t workers = 4, std::size_t queue = 32)
      : board_(board), quiet_(quiet), pool_(workers, queue) {}
  // Waits for calls started with post() to finish.
  ~Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the call on the calling thread. `args` is the JSON text of the argument array.
  Outcome call(std::string_view name, std::string_view args);
  // As above with arguments already parsed (with json::parseValue on this thread).
  Outcome call(std::string_view name, json::Value args);
  // A whole call message, {"name": "main.Board.X", "args": [...]}; "args" may be left out
  // when there are none. A message of another form is a TypeError.
  Outcome callMessage(std::string_view message);

  // Runs the call on the dispatcher's pool and hands the outcome to `done` there, so up to
  // `workers` calls overlap and a slow one holds up no other. When the pool has no room,
  // `done` gets kind "Error" with kBusyText at once, on this thread; after shutdown() it is
  // dropped unrun.
  void post(std::string name, std::string args, std::function<void(Outcome)> done);

  // The pool's shutdown(): no more posted calls; true when none is left running.
  bool shutdown(std::chrono::milliseconds grace) { return pool_.shutdown(grace); }

  // The full names of every Board operation, in table order.
  static std::vector<std::string> names();
  // The full names of the Notifier operations offered with a Quiet.
  static std::vector<std::string> notifierNames();
  // Every operation (the Board's, then the Notifier's) with its argument kinds.
  static std::vector<OperationInfo> operations();

 private:
  Board& board_;
  Quiet* quiet_;
  CallPool pool_;  // last member: its calls end before the rest goes away
};

}  // namespace varko::bridge
