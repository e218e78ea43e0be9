/*
 * Answers the client-facing routes from the store held by ServiceContext. Most requests pass
 * through serve(), which logs them, takes a matching fault, checks the key, runs a Handler that
 * returns a Reply, and then applies the body faults to the serialised text. The event stream
 * shares the logging, fault and key steps but writes its own response piece by piece. Handlers run
 * on several server threads at once and keep no state of their own, so what they share goes
 * through the store.
 */
#include "endpoints.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "rfc3339.h"

namespace varko::dev {
namespace {

// What a Handler produces. It stays JSON until serve() dumps it, because faults such as malformed
// need plain text to work on.
struct Reply {
  int status = 200;
  Json body;
};

using Handler = Reply (*)(ServiceContext&, const httplib::Request&);

Reply error(int status, std::string message) {
  return {status, Json{{"error", std::move(message)}}};
}

bool isLocalHeader(const std::string& name) {
  // Added by the HTTP library itself, not sent by the client.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  // Without a '?' find() gives npos and substr() keeps the whole target; "/rules?repo=a+b" gives
  // "/rules". Nothing is unescaped, so fault paths are matched against the escaped form.
  r.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [name, value] : req.headers)
    if (!isLocalHeader(name)) r.headers.emplace_back(name, value);
  r.body = req.body;
  return r;
}

// Compares in time independent of where the texts differ.
bool sameSecret(const std::string& a, const std::string& b) {
  // Starts at 1 when the lengths differ, so a prefix cannot match. The loop runs over a, the
  // header the client sent, and compares with 0 past the end of b, so its length does not follow
  // the key's.
  unsigned char diff = a.size() != b.size();
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ (i < b.size() ? b[i] : 0);
  return diff == 0;
}

bool authorized(const ServiceContext& ctx, const httplib::Request& req) {
  // Exactly one Authorization header is required; with two it would be unclear which one counts,
  // so the request is refused.
  if (ctx.key.empty() || req.get_header_value_count("Authorization") != 1) return false;
  // The whole value is compared, scheme included and letter case kept: with the default key only
  // "Bearer dev-key" passes.
  return sameSecret(req.get_header_value("Authorization"), "Bearer " + ctx.key);
}

// Parses the `limit` query value; missing gives `fallback`, anything but a whole
// non-negative number gives nothing.
std::optional<std::size_t> limitOf(const httplib::Request& req, std::size_t fallback) {
  if (!req.has_param("limit")) return fallback;
  std::string v = req.get_param_value("limit");
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars takes no sign or leading space and stops at the first non-digit, so "-1", "12x", an
  // empty value and a number too large for size_t are all refused. "0" is valid and yields an
  // empty list.
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// The last `n` elements of an array.
Json lastN(const Json& list, std::size_t n) {
  Json out = Json::array();
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. Five elements
  // with n = 2 skip 3 and return the last two; n = 9 skips none.
  std::size_t skip = list.size() > n ? list.size() - n : 0;
  for (std::size_t i = skip; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

Json firstN(const Json& list, std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

// ASCII only; the bytes of multi-byte UTF-8 characters pass unchanged.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Pads a reply to the wanted size while keeping valid JSON valid: an object gets an extra
// "padding" member, anything else gets trailing spaces. A body that is already long enough is
// returned as it is.
std::string applyHuge(std::string body, std::size_t bytes) {
  if (body.size() >= bytes) return body;
  if (!body.empty() && body.back() == '}') {
    std::string head = body.substr(0, body.size() - 1);
    std::string key = head == "{" ? "\"padding\":\"" : ",\"padding\":\"";
    // The 2 is for the closing quote and brace. For {"ok":true} and bytes = 40, head is 10 and key
    // is 12, so fixed is 24 and 16 x's fill the rest. When bytes is below fixed, pad is 0 and the
    // result is slightly longer than asked.
    std::size_t fixed = head.size() + key.size() + 2;
    std::size_t pad = bytes > fixed ? bytes - fixed : 0;
    return head + key + std::string(pad, 'x') + "\"}";
  }
  body.append(bytes - body.size(), ' ');
  return body;
}

void sendJson(httplib::Response& res, int status, const std::string& body,
              const std::optional<Fault>& fault) {
  res.status = status;
  if (fault && fault->truncate) {
    // Announce the whole length, send half of it, then drop the connection.
    auto text = std::make_shared<std::string>(body);
    // The provider runs after the handler has returned, so it shares ownership of the text instead
    // of referring to body.
    res.set_content_provider(
        text->size(), "application/json",
        [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Returning false makes the library give up the connection, so a client told to expect
          // 101 bytes receives 50.
          std::size_t half = text->size() / 2;
          if (offset < half) sink.write(text->data() + offset, half - offset);
          return false;
        });
    return;
  }
  res.set_content(body, "application/json");
}

// Records the request and takes the fault set for its path, sleeping out the fault's delay.
// False when the service stops during that delay: the reply is then a bare 503.
bool admit(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res,
           std::optional<Fault>& fault) {
  RecordedRequest r = record(req);
  // Copied before r is moved into the log, because the fault lookup still needs it.
  std::string path = r.path;
  // Logged on arrival, before the key check and any delay, so refused requests appear in the log
  // too, and waitForRequests() can return while the reply is still pending.
  ctx.store.recordRequest(std::move(r));
  fault = ctx.store.takeFault(path);
  if (fault && fault->delayMs > 0 &&
      !ctx.store.sleepUnlessStopping(std::chrono::milliseconds(fault->delayMs))) {
    res.status = 503;
    return false;
  }
  return true;
}

// The steps every endpoint shares, then the endpoint itself, then any body fault.
void serve(ServiceContext& ctx, Handler handler, const httplib::Request& req,
           httplib::Response& res) {
  std::optional<Fault> fault;
  if (!admit(ctx, req, res, fault)) return;
  Reply reply;
  // A status fault wins over the key check and skips the handler, so a faulted POST of an intent
  // stores nothing. The other faults let the handler run, and its changes to the store stay even
  // if the reply is then spoiled.
  if (fault && fault->status != 0)
    reply = error(fault->status, "injected fault");
  else if (!authorized(ctx, req))
    reply = error(401, "missing or wrong bearer key");
  else
    reply = handler(ctx, req);
  std::string body = reply.body.dump();
  if (fault) {
    // The order matters when faults are combined: the replacement body comes first, then its last
    // byte is spoiled, then the result is padded, and sendJson() may finally cut it in half.
    // {"ok":true} made malformed ends in a comma, so applyHuge() pads it with spaces and it stays
    // invalid.
    if (fault->body) body = *fault->body;
    if (fault->malformed && !body.empty()) body.back() = ',';
    if (fault->hugeBytes > 0) body = applyHuge(std::move(body), fault->hugeBytes);
  }
  sendJson(res, reply.status, body, fault);
}

// GET /coordination/active
Reply active(ServiceContext& ctx, const httplib::Request&) {
  return {200, Json{{"claims", ctx.store.claims()}}};
}

// GET /coordination/events?limit=&since=
Reply events(ServiceContext& ctx, const httplib::Request& req) {
  auto limit = limitOf(req, 2000);
  if (!limit) return error(400, "limit must be a whole number");
  std::optional<SysTime> since;
  if (req.has_param("since")) {
    since = parseTime(req.get_param_value("since"));
    if (!since) return error(400, "since must be an RFC 3339 time");
  }
  Json kept = Json::array();
  for (const auto& e : ctx.store.events()) {
    // Only events with a readable time before since are dropped; one exactly at since is kept, and
    // so is one whose t is missing or cannot be parsed.
    if (since && e.is_object() && e.contains("t") && e["t"].is_string()) {
      auto t = parseTime(e["t"].get<std::string>());
      if (t && *t < *since) continue;
    }
    kept.push_back(e);
  }
  // The limit applies after the time filter and keeps the end of the list, which is the newest
  // part when events are stored oldest first.
  return {200, Json{{"events", lastN(kept, *limit)}}};
}

// GET /coordination/activity?limit=&session=
Reply activity(ServiceContext& ctx, const httplib::Request& req) {
  auto limit = limitOf(req, 200);
  if (!limit) return error(400, "limit must be a whole number");
  Json lines = ctx.store.activity(req.get_param_value("session"));
  return {200, Json{{"activity", lastN(lines, *limit)}}};
}

// GET /coordination/settings
Reply getSettings(ServiceContext& ctx, const httplib::Request&) {
  return {200, Json{{"share_activity", ctx.store.shareActivity()}}};
}

// PUT /coordination/settings
Reply putSettings(ServiceContext& ctx, const httplib::Request& req) {
  // With exceptions off, invalid JSON gives a discarded value that fails is_object() and ends in
  // the 400 below.
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("share_activity") ||
      !body["share_activity"].is_boolean())
    return error(400, "body must be an object with a true or false share_activity");
  // Read before body is moved into the store. The log receives the whole body, extra members
  // included.
  bool on = body["share_activity"].get<bool>();
  ctx.store.recordSettingsWrite(std::move(body), on);
  return {200, Json{{"share_activity", on}}};
}

// GET /auth/whoami
Reply whoami(ServiceContext& ctx, const httplib::Request&) { return {200, ctx.store.whoami()}; }

// GET /memory/agent/{id}?limit=
Reply agentMemories(ServiceContext& ctx, const httplib::Request& req) {
  auto limit = limitOf(req, 100);
  if (!limit) return error(400, "limit must be a whole number");
  // Cut from the raw target, not from the library's already decoded path, so escapes are undone
  // exactly once: "team%2Fbob" gives "team/bob", and "a%2541" gives "a%41" rather than "aA".
  std::string path = req.target.substr(0, req.target.find('?'));
  std::string id = decodePathSegment(path.substr(std::string_view("/memory/agent/").size()));
  return {200, firstN(ctx.store.memories(id), *limit)};
}

// GET /rules?repo=
Reply rules(ServiceContext& ctx, const httplib::Request& req) {
  return {200, ctx.store.rules(req.get_param_value("repo"))};
}

// GET /search?limit=&query=
// Relevance is the share of the query's words found in a memory's content.
Reply search(ServiceContext& ctx, const httplib::Request& req) {
  auto limit = limitOf(req, 20);
  if (!limit) return error(400, "limit must be a whole number");
  std::string query = lower(req.get_param_value("query"));
  std::vector<std::string> words;
  std::string word;
  // The added space flushes the last word: "fix db-lock" gives fix, db and lock.
  for (char c : query + ' ') {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as word characters, so
    // accented words are not split.
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // A query of punctuation alone, such as "++", is searched for as it stands; an empty query finds
  // nothing.
  if (words.empty() && !query.empty()) words.push_back(query);
  std::vector<std::pair<double, Json>> scored;
  if (!words.empty()) {
    for (const auto& m : ctx.store.allMemories()) {
      if (!m.is_object() || !m.contains("content") || !m["content"].is_string()) continue;
      std::string content = lower(m["content"].get<std::string>());
      std::size_t found = 0;
      // Matches substrings, not whole words: "log" is found in "catalog". A word repeated in the
      // query counts each time, in found and in the total.
      for (const auto& w : words) found += content.find(w) != std::string::npos;
      if (found == 0) continue;
      // Rounded to three decimals: two of three words give 0.667.
      double score = std::round(1000.0 * double(found) / double(words.size())) / 1000.0;
      Json hit = m;
      hit["similarity"] = score;
      scored.emplace_back(score, std::move(hit));
    }
  }
  // The stable sort keeps equal scores in the store's order, so results are repeatable.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json results = Json::array();
  for (std::size_t i = 0; i < scored.size() && i < *limit; ++i)
    results.push_back(std::move(scored[i].second));
  return {200, Json{{"results", std::move(results)}}};
}

// POST /coordination/intent: stored as a message for the resource's inbox.
Reply intent(ServiceContext& ctx, const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("resource") || !body["resource"].is_string() ||
      !body.contains("intent") || !body["intent"].is_string())
    return error(400, "body must be an object with text resource and intent");
  Json stored = body;
  // Replaces any received_at the client sent.
  stored["received_at"] = formatTime(std::chrono::system_clock::now());
  // Stored before the callback runs, so the message is already in the store when the demo fleet
  // reacts to it. The callback runs on this request's thread, and the reply waits for it.
  ctx.store.addIntent(stored);
  if (ctx.onIntent) ctx.onIntent(stored);
  return {200, Json{{"ok", true}}};
}

// GET /coordination/stream: "ready" on connect, then every broadcast, with keep-alive
// comments in between.
void stream(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::optional<Fault> fault;
  if (!admit(ctx, req, res, fault)) return;
  // Of a fault, the delay (in admit), the status and hugeBytes take effect on this endpoint.
  if (fault && fault->status != 0) {
    res.status = fault->status;
    res.set_content(Json{{"error", "injected fault"}}.dump(), "application/json");
    return;
  }
  if (!authorized(ctx, req)) {
    res.status = 401;
    res.set_content(Json{{"error", "missing or wrong bearer key"}}.dump(), "application/json");
    return;
  }
  struct Conn {
    Store::StreamCursor cursor;
    bool started = false;
    std::chrono::steady_clock::time_point lastWrite;
  };
  // Shared by the provider, which the library calls again and again after this function has
  // returned, and by the release callback, which needs the same cursor.
  auto conn = std::make_shared<Conn>();
  std::size_t hugeLine = fault ? fault->hugeBytes : 0;
  Store& store = ctx.store;
  auto keepAlive = ctx.keepAlive;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [conn, &store, keepAlive, hugeLine](std::size_t, httplib::DataSink& sink) {
        if (!conn->started) {
          conn->started = true;
          // Opened on the first provider call, not in the handler, so a stream counts as open only
          // once its response headers have been sent. waitForStreams() relies on this.
          conn->cursor = store.openStream();
          conn->lastWrite = std::chrono::steady_clock::now();
          // A silent stream sends no greeting and goes straight on to wait for its next step.
          if (!store.streamSilent()) {
            std::string hello = "event: ready\ndata: {}\n\n";
            if (hugeLine > 0) hello += "data: " + std::string(hugeLine, 'x') + "\n\n";
            return sink.write(hello.data(), hello.size());
          }
        }
        // The deadline moves with every write, so a keep-alive goes out only after a full quiet
        // interval, 15 seconds by default.
        auto step = store.nextStreamStep(conn->cursor, conn->lastWrite + keepAlive);
        switch (step.kind) {
          case Store::StreamStep::kAbort:
            // Returning false drops the connection without the final chunk, which the client sees
            // as a broken stream; sink.done() below ends it properly.
            return false;
          case Store::StreamStep::kEnd:
            sink.done();
            return true;
          case Store::StreamStep::kIdle:
            // A line starting with a colon is a comment in the event-stream format: clients ignore
            // it, but it shows that the connection is alive.
            step.text = ": keep-alive\n\n";
            break;
          case Store::StreamStep::kSend:
            break;
        }
        conn->lastWrite = std::chrono::steady_clock::now();
        // A failed write, as when the client has gone, ends the stream; the release callback below
        // then hands the cursor back to the store.
        return sink.write(step.text.data(), step.text.size());
      },
      [conn, &store](bool) { store.closeStream(conn->cursor); });
}

// Any other path: logged, then 404.
Reply notFound(ServiceContext&, const httplib::Request&) { return error(404, "not found"); }

}  // namespace

// Undoes percent escapes and nothing else: '+' stays a plus sign, unlike in a query.
std::string decodePathSegment(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the '%'; a cut-off "%4" or a wrong "%zz" is copied as
    // it stands. "%20" gives 2 * 16 + 0 = 32, a space.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The routes keep a reference to ctx, so it must outlive the server.
void registerServiceEndpoints(httplib::Server& server, ServiceContext& ctx) {
  auto route = [&ctx](Handler h) {
    return [&ctx, h](const httplib::Request& req, httplib::Response& res) {
      serve(ctx, h, req, res);
    };
  };
  server.Get("/coordination/active", route(active));
  // Registered without serve(), because an open-ended stream cannot be returned as a Reply.
  server.Get("/coordination/stream", [&ctx](const httplib::Request& req, httplib::Response& res) {
    stream(ctx, req, res);
  });
  server.Get("/coordination/events", route(events));
  server.Get("/coordination/activity", route(activity));
  server.Get("/coordination/settings", route(getSettings));
  server.Put("/coordination/settings", route(putSettings));
  server.Get("/auth/whoami", route(whoami));
  // The pattern needs at least one character after the last slash, so a bare "/memory/agent/"
  // falls through to notFound.
  server.Get(R"(/memory/agent/.+)", route(agentMemories));
  server.Get("/rules", route(rules));
  server.Get("/search", route(search));
  server.Post("/coordination/intent", route(intent));
  // Registered last, so every path above wins; /_dev/ routes are registered before these.
  const char* any = R"(/.*)";
  // Unknown paths still go through serve(), so they are logged, can carry faults, and answer 401
  // rather than 404 without the right key.
  server.Get(any, route(notFound));
  server.Put(any, route(notFound));
  server.Post(any, route(notFound));
  server.Delete(any, route(notFound));
  server.Patch(any, route(notFound));
}

}  // namespace varko::dev
