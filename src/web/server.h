// WebServer: the board in a browser. Serves the embedded page and the bridge over HTTP on
// 127.0.0.1 only.
//
//   POST /bridge/call    {"name": "main.Board.X", "args": [...]} ->
//                        {"result": ...} or {"error": {"kind": ..., "message": ...}}
//   GET  /bridge/events  text/event-stream of `agents` events, each carrying a snapshot as
//                        JSON; the current snapshot comes first, then the last
//                        `connection` event; `waiting` events as they come, never replayed
//   GET  anything else   the page's files; "/" is index.html; others 404
//
// Every request whose Host header is not exactly 127.0.0.1:PORT or localhost:PORT is
// refused with 403, so a foreign site that rebinds its name to the loopback address
// cannot talk to the server. Every /bridge/ request must carry the per-start token in the
// header X-Varko-Token (401 without it, 403 with a wrong one); the event stream may carry
// it as the query parameter `token` instead, since a browser's EventSource cannot set
// headers. The page reads the token from the URL fragment, which browsers never send.
//
// Anyone on the machine can connect, so every cost is bounded. One thread accepts
// connections and gathers each request's head (and, once Host and token have passed, its
// body) without blocking on any client; a request that is too big is refused as soon as
// that shows (431 for the head, 413 for the body, 411 without a length) and a refused
// request's body is never kept. A request must arrive whole within readTimeout, and at
// most maxWaiting connections wait for theirs (the oldest is dropped for a new one), so
// slow clients cost a socket each, never a thread. Whole requests run on a pool of
// `workers` threads with room for `queue` more (503 beyond), event streams on threads
// of their own up to maxStreams (503 beyond). Each connection carries one request.
//
// Thread-safety: publish() may be called from any thread at any time; start() and
// stop() from one controlling thread. The destructor stops the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/board.h"
#include "core/result.h"
#include "core/snapshot.h"
#include "web/http_head.h"

namespace varko::web {

struct WebOptions {
  int port = 0;       // 0: any free port
  std::string token;  // empty: a fresh random token
  // An idle event stream gets a comment line this often, so a client that went away is
  // noticed and its connection freed.
  std::chrono::milliseconds keepAlive{15'000};

  HeadLimits head;                             // 431 beyond
  std::size_t maxBody = 256 * 1024;            // 413 beyond; a call's arguments need far less
  std::chrono::milliseconds readTimeout{10'000};   // for the whole request to arrive
  std::chrono::milliseconds writeTimeout{10'000};  // for each reply (and event) to be taken
  std::size_t maxWaiting = 256;  // connections whose request has not arrived whole
  std::size_t workers = 8;       // page calls and files at once
  std::size_t queue = 64;        // whole requests waiting for a worker
  std::size_t maxStreams = 16;   // open event streams
};

class WebServer {
 public:
  WebServer(Board& board, WebOptions options = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 and serves on threads of its own; returns the port. Call once.
  Result<int> start();
  // Stops taking connections, ends every event stream and waits up to `grace` for the
  // requests under way (milliseconds::max(): as long as they take). True when all have
  // ended; false when some still run, abandoned: the caller must then end the process
  // without destroying the Board or this server (bridge::quitAbandoning). Idempotent.
  bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

  // Sends the snapshot as an `agents` event to every open event stream. A stream that is
  // still writing an earlier snapshot gets only the newest one next.
  void publish(const SnapshotPtr& snapshot);
  // Sends `waiting` (news: every one, in order, up to 32 behind; a new stream gets none
  // of the earlier ones) or `connection` (a state: a stream gets only the newest, and a
  // new stream starts with the last one, after the board) with its JSON payload.
  void publishEvent(std::string_view event, std::string_view payloadJson);

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/#token=TOKEN": what a browser opens.
  std::string url() const;
  // Event streams open right now.
  int openStreams() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 128 random bits from the system's generator, as 32 lower-case hex digits.
std::string randomToken();

// Whether a Host header names this server: "127.0.0.1:PORT" or "localhost:PORT" exactly
// (without ":PORT" only when the port is 80).
bool hostAllowed(std::string_view host, int port);

// Compares a token without an early exit, so the time taken tells nothing of the token.
bool sameToken(std::string_view given, std::string_view token);

}  // namespace varko::web
