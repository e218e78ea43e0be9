// The bridge transport between the page and the host, as the shell carries it.
//
// Page -> host: the page calls a name with a JSON array of arguments and gets a promise.
// The shell hands each call to the program's BridgeHandler on the main thread and
// sends back exactly one outcome, which the promise resolves with as an envelope (see
// replyEnvelope): {"result": <JSON>} or {"error": {"kind": ..., "message": ...}}.
// Each call carries the page's id for it. The page may cancel a call by its id, and a
// new document (a reload, a navigation) cancels every call of the one it replaced: the
// shell then stops the call's stop token; its reply, if it still comes, reaches nobody.
// Host -> page: Window::emit / Application::emit run `window.__varko.emit(name, payload)`
// in the page with both arguments JSON-encoded.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varko::shell {

// The single reply to one page call. Move-only; resolve or reject at most once, from any
// thread. A reply dropped without either rejects the call with kind "Error" and message
// "no reply", so the page's promise never hangs.
class BridgeReply {
 public:
  struct Outcome {
    std::string resultJson;  // set when ok
    std::string errorKind;   // set when not ok, e.g. "RuntimeError"
    std::string errorMessage;
    bool ok = false;
  };
  using Sink = std::function<void(Outcome)>;

  BridgeReply() = default;
  explicit BridgeReply(Sink sink);
  BridgeReply(BridgeReply&&) noexcept;
  BridgeReply& operator=(BridgeReply&&) noexcept;
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;
  ~BridgeReply();

  // resultJson must be one JSON value ("{}" for an operation that only reports success).
  void resolve(std::string resultJson);
  void reject(std::string kind, std::string message);
  // True until resolve or reject has been called.
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

// Supplied by the program. call() runs on the main thread and must return at once: it
// hands the work to the program's own bounded pool (or answers at once) and resolves the
// reply from there, so the shell starts no threads of its own. name is what the page
// asked for, e.g. "main.Board.Agents"; argsJson is the JSON text of the argument array.
// `cancelled` is stopped when the page no longer wants the reply (any thread may read it);
// work not yet begun may then be skipped, and the reply dropped.
class BridgeHandler {
 public:
  virtual ~BridgeHandler() = default;
  virtual void call(std::string name, std::string argsJson, BridgeReply reply, std::stop_token cancelled) = 0;
};

// Adapts a plain function to a BridgeHandler.
std::shared_ptr<BridgeHandler> bridgeHandler(
    std::function<void(std::string name, std::string argsJson, BridgeReply reply, std::stop_token cancelled)> fn);

// The page's calls under way in one window, for cancelling them: by the id the page gave
// a call, or all at once when a new document replaces the page that made them. Main
// thread only.
class CallsUnderWay {
 public:
  struct Call {
    std::uint64_t key;          // hand back to finish()
    std::stop_token cancelled;  // stopped by cancel(pageId) or newDocument()
  };
  // A call begins; `pageId` is the page's id for it (0: none given, so only a new
  // document cancels it).
  Call start(std::int64_t pageId);
  // Its reply went out.
  void finish(std::uint64_t key);
  // The page no longer wants the call with this id; an unknown id is ignored.
  void cancel(std::int64_t pageId);
  // A new document: every call under way is cancelled and forgotten (the page's ids start
  // again with the new document).
  void newDocument();
  std::size_t size() const { return calls_.size(); }

 private:
  struct Entry {
    std::int64_t pageId;
    std::stop_source source;
  };
  std::uint64_t nextKey_ = 0;
  std::map<std::uint64_t, Entry> calls_;
};

// The JSON text the page's promise resolves with: {"result": <resultJson>} when ok, else
// {"error": {"kind": <kind, "Error" when empty>, "message": <message>}}.
std::string replyEnvelope(const BridgeReply::Outcome& outcome);

// The script text that delivers one host event to the page:
//   window.__varko ? window.__varko.emit("<event>", <payload>)
//                  : (window.__varkoEarly = window.__varkoEarly || []).push(["<event>", <payload>])
// with the event name JSON-encoded: a page whose bridge is not set up yet finds the event
// waiting. Returns nothing when payloadJson is not exactly one JSON value, since it is
// spliced into the script.
std::optional<std::string> emitScript(std::string_view event, std::string_view payloadJson);

// Host events held back from the window's page while it cannot take them or has no use
// for them: while a document loads, a script run then reaches the one being replaced and
// is lost; while the window is hidden, the page draws nothing, and waking it (and the main
// thread) on every refresh costs battery for nothing. Only the latest of most events
// matters to the page (a newer board, the last agent asked for), so one is kept per name,
// in the order the names first came. News is the exception: `waiting` events (arrays of
// agents) are merged, a union by session in which a later copy of an agent replaces the
// earlier one in its place, so no agent that began waiting meanwhile is lost. Any thread.
class HeldEvents {
 public:
  // The script to run in the page now, or nothing when it is held. `payloadJson` is what
  // `script` delivers (emitScript's); it is kept only to merge `waiting` events.
  std::optional<std::string> offer(std::string_view event, std::string script, std::string_view payloadJson = {});
  // A load began (false) or its document exists (true). Returns the held scripts to run
  // now, oldest first, when events flow again.
  std::vector<std::string> setLoaded(bool loaded);
  // The window was hidden (false) or is about to show (true); returns as setLoaded does.
  std::vector<std::string> setShown(bool shown);

 private:
  std::vector<std::string> releaseIfOpen();  // mu_ held

  std::mutex mu_;
  bool loaded_ = false;
  bool shown_ = false;
  struct Held {
    std::string event;
    std::string script;
    std::string payload;  // `waiting` events only
  };
  std::vector<Held> held_;
};

}  // namespace varko::shell
