// The bridge's host side: the page calls an operation by name with a JSON array of
// arguments and gets back one outcome.
//
// One table holds every callable operation: the ten Board operations the page uses,
// "main.Board." + Agents, Conflicts, LocalActivity, Activity, ShareActivity,
// SetShareActivity, Rules, Recent, Search and Send, and, with a Quiet (the desktop
// program), the four "main.Notifier." operations of bridge/quiet.h. Nothing else of the
// Board (refresh, watch, call, agentID, ...) is reachable. Each entry also says which
// lane of the executor the operation runs on and whether identical calls may share one
// run (reads may; writes never). Arguments are decoded in order with the shared
// strictness: the count must match, and each value must have the parameter's JSON type (a
// number with no fraction that fits in 64 bits for an integer; null is never accepted).
//
// Outcomes:
//   success          the result as JSON; `{}` for an operation whose only result is an error
//   operation error  kind "RuntimeError", message exactly the operation's error text
//   unknown name     kind "ReferenceError"
//   bad arguments    kind "TypeError"
//   refused          kind "Error" (the executor had no room, or is stopping)
// An unknown name or bad arguments never reach an operation.
//
// Thread-safety: every member may be used from any number of threads at once; the
// Board's own lock makes the operations safe to overlap with each other and with the
// refresh loop. The Board, the Quiet and the Executor must outlive the Dispatcher.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/executor.h"
#include "bridge/outcome.h"
#include "bridge/quiet.h"
#include "core/board.h"
#include "core/json_value.h"

namespace varko::bridge {

inline constexpr std::string_view kBoardPrefix = "main.Board.";
inline constexpr std::string_view kNotifierPrefix = "main.Notifier.";

// One callable operation: its full name, the JSON kind of each argument in order
// ("integer", "string" or "boolean", as the decoder checks them), and how it is run.
struct OperationInfo {
  std::string name;
  std::vector<std::string_view> args;
  Lane lane = Lane::service;
  bool shared = false;
};

class Dispatcher {
 public:
  // `quiet` may be null: no "main.Notifier." operations then. Posted calls run on `executor`.
  Dispatcher(Board& board, Quiet* quiet, Executor& executor) : board_(board), quiet_(quiet), executor_(executor) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the call on the calling thread. `args` is the JSON text of the argument array.
  Outcome call(std::string_view name, std::string_view args);
  // As above with arguments already parsed (with json::parseValue on this thread).
  Outcome call(std::string_view name, json::Value args);
  // A whole call message, {"name": "main.Board.X", "args": [...]}; "args" may be left out
  // when there are none. A message of another form is a TypeError.
  Outcome callMessage(std::string_view message);

  // Runs the call on its lane of the executor and hands the outcome to `done` there (see
  // executor.h for sharing, refusals and what `cancelled` does). An unknown name is
  // answered at once, on this thread.
  void post(std::string name, std::string args, std::function<void(Outcome)> done, std::stop_token cancelled = {});

  // Every operation, the Board's then the Notifier's, in table order.
  static std::vector<OperationInfo> operations();

 private:
  Board& board_;
  Quiet* quiet_;
  Executor& executor_;
};

}  // namespace varko::bridge
