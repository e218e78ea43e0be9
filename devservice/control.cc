/*
 * Exposes the state of a DevService over HTTP under /_dev/, so that a client can read, replace,
 * extend and clear it. Each route is a small action wrapped by one shared handler, which checks
 * the sender, parses the body, runs the action and sends its Json result with status 200. Actions
 * take their arguments from the body through listOf, textOf and flagOf, whose BadRequest
 * exceptions become JSON error replies. The catch-all routes must stay last, because httplib takes
 * the first pattern that matches.
 */
#include "control.h"

#include <httplib.h>

#include <functional>

#include "dev_service.h"
#include "rfc3339.h"

namespace varko::dev {
namespace {

// Holds the request by reference, so a Call must not outlive the handler invocation that built it.
struct Call {
  const httplib::Request& req;
  Json body;  // the request body parsed; null when empty, discarded when not JSON
};

using Action = std::function<Json(DevService&, const Call&)>;

// Thrown by the body helpers and by actions to end a request early; the shared handler turns it
// into an {"error": message} reply with this status.
struct BadRequest {
  std::string message;
  int status = 400;
};

// The array under `key` of an object body, or the body itself when it is an array.
Json listOf(const Json& body, const char* key) {
  // An empty request body arrives as null, passes neither test and so ends in the 400 below,
  // whereas an empty array is accepted as a list of nothing.
  if (body.is_array()) return body;
  if (body.is_object() && body.contains(key) && body[key].is_array()) return body[key];
  throw BadRequest{std::string("body must be an array or an object with an array \"") + key +
                   "\""};
}

std::string textOf(const Json& body, const char* key) {
  // The contains() test has to come before body[key], since operator[] on a const Json must not be
  // given a missing key. An empty string still counts as text.
  if (body.is_object() && body.contains(key) && body[key].is_string())
    return body[key].get<std::string>();
  throw BadRequest{std::string("body needs a text \"") + key + "\""};
}

bool flagOf(const Json& body, const char* key, bool fallback) {
  // The fallback covers a missing key and also a body that is empty or not an object. A key that
  // is present with another type, null included, is an error rather than the fallback.
  if (!body.is_object() || !body.contains(key)) return fallback;
  if (!body[key].is_boolean()) throw BadRequest{std::string("\"") + key + "\" must be true or false"};
  return body[key].get<bool>();
}

const Json kOk = Json{{"ok", true}};

// Only requests addressed to our own loopback address: a page elsewhere that resolves its
// name to 127.0.0.1 must not drive the control API.
bool fromLoopback(const httplib::Request& req, int port) {
  // The Host header must carry the port, so with port 8080 "localhost:8080" passes while plain
  // "localhost" and "[::1]:8080" do not.
  std::string host = req.get_header_value("Host");
  std::string p = ":" + std::to_string(port);
  return req.remote_addr == "127.0.0.1" &&
         (host == "127.0.0.1" + p || host == "localhost" + p);
}

}  // namespace

// The routes keep a reference to svc, so the service must outlive the server's use of these
// handlers.
void registerControlEndpoints(httplib::Server& server, DevService& svc) {
  auto handle = [&svc](Action action) {
    // The action is captured by value because the returned handler lives on in the server after
    // this call ends; svc stays a reference.
    return [&svc, action](const httplib::Request& req, httplib::Response& res) {
      auto reply = [&](int status, const Json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
      };
      // This runs before the body is parsed or the action called, so a refused request changes
      // nothing.
      if (!fromLoopback(req, svc.port())) return reply(403, Json{{"error", "loopback only"}});
      Json body;
      if (!req.body.empty()) {
        // The false argument makes parse() return a discarded value for malformed text instead of
        // throwing, which the next line turns into a 400.
        body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded()) return reply(400, Json{{"error", "body is not JSON"}});
      }
      try {
        // The action finishes before reply() is entered, so a BadRequest thrown inside it leaves
        // the response untouched for the catch below. Other exception types are not handled here
        // and pass on to httplib.
        reply(200, action(svc, Call{req, std::move(body)}));
      } catch (const BadRequest& e) {
        reply(e.status, Json{{"error", e.message}});
      }
    };
  };

  server.Get("/_dev/health", handle([](DevService&, const Call&) { return kOk; }));

  server.Get("/_dev/claims", handle([](DevService& s, const Call&) {
    return Json{{"claims", s.claims()}};
  }));
  server.Put("/_dev/claims", handle([](DevService& s, const Call& c) {
    s.putClaims(listOf(c.body, "claims"));
    return kOk;
  }));
  server.Post("/_dev/claims", handle([](DevService& s, const Call& c) {
    // An object without "claims" is itself one claim; anything else goes through listOf as a
    // batch.
    if (c.body.is_object() && !c.body.contains("claims")) {
      s.addClaim(c.body);
    } else {
      // A batch is appended to a copy of the current claims and stored by one putClaims call. A
      // malformed body throws in listOf before that, leaving the stored claims as they were.
      Json all = s.claims();
      for (const auto& claim : listOf(c.body, "claims")) all.push_back(claim);
      s.putClaims(all);
    }
    return kOk;
  }));
  server.Delete("/_dev/claims", handle([](DevService& s, const Call&) {
    s.clearClaims();
    return kOk;
  }));

  server.Get("/_dev/events", handle([](DevService& s, const Call&) {
    return Json{{"events", s.events()}};
  }));
  server.Put("/_dev/events", handle([](DevService& s, const Call& c) {
    s.putEvents(listOf(c.body, "events"));
    return kOk;
  }));
  server.Post("/_dev/events", handle([](DevService& s, const Call& c) {
    // Same choice as for claims, but a batch is added one event at a time, in the order of the
    // array.
    if (c.body.is_object() && !c.body.contains("events"))
      s.addEvent(c.body);
    else
      for (const auto& e : listOf(c.body, "events")) s.addEvent(e);
    return kOk;
  }));
  server.Delete("/_dev/events", handle([](DevService& s, const Call&) {
    s.clearEvents();
    return kOk;
  }));

  server.Get("/_dev/activity", handle([](DevService& s, const Call& c) {
    // Without a "session" parameter, get_param_value gives an empty string, which is passed on as
    // it is.
    return Json{{"activity", s.activity(c.req.get_param_value("session"))}};
  }));
  server.Put("/_dev/activity", handle([](DevService& s, const Call& c) {
    // Since textOf needs an object, the bare array that listOf would accept is refused here. Both
    // arguments are checked before putActivity runs.
    s.putActivity(textOf(c.body, "session"), listOf(c.body, "activity"));
    return kOk;
  }));
  server.Post("/_dev/activity", handle([](DevService& s, const Call& c) {
    std::string session = textOf(c.body, "session");
    // textOf has already proved that the body is an object. If both "line" and "activity" are
    // sent, "line" wins and the list is ignored.
    if (c.body.contains("line"))
      s.addActivity(session, c.body["line"]);
    else
      for (const auto& line : listOf(c.body, "activity")) s.addActivity(session, line);
    return kOk;
  }));
  server.Delete("/_dev/activity", handle([](DevService& s, const Call&) {
    s.clearActivity();
    return kOk;
  }));

  server.Get("/_dev/settings", handle([](DevService& s, const Call&) {
    return Json{{"share_activity", s.shareActivity()}};
  }));
  server.Put("/_dev/settings", handle([](DevService& s, const Call& c) {
    // Leaving out "share_activity" turns sharing off, as does an empty body.
    s.putShareActivity(flagOf(c.body, "share_activity", false));
    return kOk;
  }));
  server.Get("/_dev/settings/writes", handle([](DevService& s, const Call&) {
    return Json{{"writes", s.settingsWrites()}};
  }));
  server.Delete("/_dev/settings/writes", handle([](DevService& s, const Call&) {
    s.clearSettingsWrites();
    return kOk;
  }));

  server.Put("/_dev/whoami", handle([](DevService& s, const Call& c) {
    // The body is handed over without a shape check; an empty request passes null.
    s.putWhoami(c.body);
    return kOk;
  }));

  server.Put("/_dev/memories", handle([](DevService& s, const Call& c) {
    s.putMemories(textOf(c.body, "agent"), listOf(c.body, "memories"));
    return kOk;
  }));
  server.Put("/_dev/rules", handle([](DevService& s, const Call& c) {
    s.putRules(textOf(c.body, "repo"), listOf(c.body, "rules"));
    return kOk;
  }));
  server.Delete("/_dev/memories", handle([](DevService& s, const Call&) {
    s.clearMemories();
    return kOk;
  }));

  server.Get("/_dev/intents", handle([](DevService& s, const Call&) {
    return Json{{"intents", s.intents()}};
  }));
  server.Delete("/_dev/intents", handle([](DevService& s, const Call&) {
    s.clearIntents();
    return kOk;
  }));

  server.Get("/_dev/requests", handle([](DevService& s, const Call&) {
    Json list = Json::array();
    for (const auto& r : s.requests()) list.push_back(r.toJson());
    return Json{{"requests", list}};
  }));
  server.Delete("/_dev/requests", handle([](DevService& s, const Call&) {
    s.clearRequests();
    return kOk;
  }));

  server.Get("/_dev/faults", handle([](DevService& s, const Call&) {
    Json list = Json::array();
    for (const auto& f : s.faults()) list.push_back(f.toJson());
    return Json{{"faults", list}};
  }));
  server.Put("/_dev/faults", handle([](DevService& s, const Call& c) {
    auto f = Fault::fromJson(c.body);
    if (!f) throw BadRequest{"fault needs a text \"path\" and well-typed fields"};
    s.setFault(*f);
    return kOk;
  }));
  server.Delete("/_dev/faults", handle([](DevService& s, const Call& c) {
    // With a "path" parameter one path is cleared, and without it the whole set of faults. An
    // empty "?path=" still counts as present.
    if (c.req.has_param("path"))
      s.clearFault(c.req.get_param_value("path"));
    else
      s.clearFaults();
    return kOk;
  }));

  server.Get("/_dev/stream", handle([](DevService& s, const Call&) {
    return Json{{"open", s.openStreams()}};
  }));
  server.Post("/_dev/stream/cut", handle([](DevService& s, const Call& c) {
    s.cutStreams(flagOf(c.body, "clean", false));
    return kOk;
  }));
  server.Put("/_dev/stream/silent", handle([](DevService& s, const Call& c) {
    // The default here is true, so a PUT with no body silences the streams; sending false undoes
    // it.
    s.setStreamSilent(flagOf(c.body, "silent", true));
    return kOk;
  }));
  server.Post("/_dev/stream/change", handle([](DevService& s, const Call&) {
    s.emitChange();
    return kOk;
  }));
  server.Post("/_dev/stream/send", handle([](DevService& s, const Call& c) {
    s.sendStreamText(textOf(c.body, "text"));
    return kOk;
  }));

  server.Post("/_dev/demo/advance", handle([](DevService& s, const Call& c) {
    // The order of the tests matters: object, then key, then type, then value. 0 passes, while -1,
    // 2.5, 2.0 and "5" are refused.
    if (!c.body.is_object() || !c.body.contains("seconds") ||
        !c.body["seconds"].is_number_integer() || c.body["seconds"].get<long long>() < 0)
      throw BadRequest{"body needs a whole, non-negative \"seconds\""};
    s.advanceDemo(std::chrono::seconds(c.body["seconds"].get<long long>()));
    return Json{{"now", formatTime(s.demoNow())}};
  }));

  // Unknown control paths answer 404 here rather than reaching the service's catch-all.
  auto unknown = handle([](DevService&, const Call&) -> Json {
    // This lambda spells out its Json return type because it only throws, leaving nothing to
    // deduce it from.
    throw BadRequest{"unknown control path", 404};
  });
  const char* any = R"(/_dev/.*)";
  server.Get(any, unknown);
  server.Put(any, unknown);
  server.Post(any, unknown);
  server.Delete(any, unknown);
}

}  // namespace varko::dev
