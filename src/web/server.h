// WebServer: the board in a browser. Serves the embedded page and the bridge over HTTP on
// the loopback addresses only: 127.0.0.1 and [::1], on the same port.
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
// cannot talk to the server. Both addresses are bound because a browser sent to
// localhost may try [::1] first: were that port free, any local user could listen there
// and be handed the token. Where the machine has no IPv6 loopback, only 127.0.0.1 is
// served and `localhost` is refused. Every /bridge/ request must carry the per-start
// token in the header X-Varko-Token (401 without it, 403 with a wrong one); the event
// stream may carry it as the query parameter `token` instead, since a browser's
// EventSource cannot set headers. The page reads the token from the URL fragment, which
// browsers never send. A /bridge/ request that a browser marks as coming from another
// site (Sec-Fetch-Site other than same-origin, or an Origin other than this server's)
// is refused with 403 too, token or not. The page may not be framed.
//
// Anyone on the machine can connect, so every cost is bounded. One thread (the reactor)
// accepts connections, gathers each request's head without blocking on any client and
// judges it from the head alone; a request that is too big is refused as soon as that
// shows (431 for the head, 413 for the body, 411 without a length). Only an authorised
// call's body is ever kept, once its declared length has passed, and all the request
// bytes held at once stay within maxBuffered (beyond it the oldest connections without
// a token are dropped, then calls are answered 503); freed buffers go back to the
// system. A request must arrive whole within readTimeout, and at most maxWaiting
// connections without a token are held (the oldest is dropped for a new one), so slow
// clients cost a socket each, never a thread. When descriptors run out, the listeners
// rest a moment and the oldest connection without a token is dropped.
//
// The reactor also serves the page's files, straight from memory, so they never wait
// behind a call, and writes every answer. Calls go to the Dispatcher it is given, whose
// executor runs them on its lanes; a refusal for want of room or because it is stopping
// is answered 503, and a call whose client has gone (its connection closed) is
// cancelled. Event streams run on threads of their own up to maxStreams (503 beyond); an
// HTTP/1.0 client gets its stream delimited by the connection's close instead of
// chunked. Each connection carries one request.
//
// Thread-safety: publish() may be called from any thread at any time; start(), close()
// and stop() from one controlling thread. The destructor stops the server.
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

namespace varko::bridge {
class Dispatcher;
}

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
  std::size_t maxWaiting = 256;  // connections without a token held at once
  std::size_t maxStreams = 16;   // open event streams
  // Request bytes (heads and calls' bodies) held across all connections at once.
  std::size_t maxBuffered = 8 * 1024 * 1024;
  // The IPv6 loopback address bound beside 127.0.0.1. Tests name one this machine does
  // not have, to stand in for a machine without IPv6.
  std::string ipv6Loopback = "::1";
};

class WebServer {
 public:
  // `board` feeds the event streams; `calls` runs the page's calls. Both must outlive
  // the server.
  WebServer(Board& board, bridge::Dispatcher& calls, WebOptions options = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 and [::1] on one port and serves on threads of its own; returns the
  // port. With port 0, ports are tried until one is free on both addresses; a fixed
  // port taken on either is an error naming it. Call once.
  Result<int> start();
  // Takes no more connections or requests and ends every event stream; the answers to
  // calls already taken still go out, so a caller may now stop the dispatcher's executor
  // (which refuses its queued calls: 503) and then stop(). Idempotent.
  void close();
  // close(), then waits up to `grace` for the calls taken to be answered (milliseconds::
  // max(): as long as they take) and a moment for the answers to be written, and ends the
  // reactor and the streams. True when every call taken was answered; false when some
  // were still without an answer, abandoned: the caller must then end the process
  // without destroying the Board or the dispatcher (bridge::quitAbandoning). Idempotent.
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
  // Whether [::1] is served too, and with it the name localhost (after start()).
  bool servesLocalhost() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 128 random bits from the system's generator, as 32 lower-case hex digits.
std::string randomToken();

// Whether a Host header names this server: "127.0.0.1:PORT" or, when `localhost` is
// served, "localhost:PORT" exactly (without ":PORT" only when the port is 80).
bool hostAllowed(std::string_view host, int port, bool localhost = true);

// Whether an Origin header names this server's own page: "http://" and a Host that
// hostAllowed() accepts.
bool originAllowed(std::string_view origin, int port, bool localhost = true);

// Compares a token without an early exit, so the time taken tells nothing of the token.
bool sameToken(std::string_view given, std::string_view token);

}  // namespace varko::web
