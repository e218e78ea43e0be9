/*
 * Carries page calls to a handler and their outcomes back, and host events to the page as script
 * text. A reply owns its sink and gives it up on the first answer, which is what keeps each call
 * to one outcome. Calls under way are tracked by a host key, separate from the page's id, so they
 * can be stopped singly or together. Events become scripts through emitScript() and pass through
 * HeldEvents, which keeps them until the page is both loaded and shown.
 */
#include "shell/bridge.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace varko::shell {

BridgeReply::BridgeReply(Sink sink) : sink_(std::move(sink)) {}

BridgeReply::BridgeReply(BridgeReply&& other) noexcept : sink_(std::move(other.sink_)) {
  // A moved-from std::function has an unspecified value, so it is cleared here; otherwise `other`
  // might still look pending and send a second reply when destroyed.
  other.sink_ = nullptr;
}

BridgeReply& BridgeReply::operator=(BridgeReply&& other) noexcept {
  if (this != &other) {
    // The call this object still owed an answer is rejected before its sink is overwritten, or its
    // promise would never settle.
    if (sink_) reject("Error", "no reply");
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

BridgeReply::~BridgeReply() {
  if (sink_) reject("Error", "no reply");
}

void BridgeReply::resolve(std::string resultJson) {
  if (!sink_) return;
  // The sink leaves the member before it runs, so a second resolve or reject, even one made from
  // inside the sink, finds nothing pending and returns.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  Outcome o;
  o.ok = true;
  o.resultJson = std::move(resultJson);
  sink(std::move(o));
}

void BridgeReply::reject(std::string kind, std::string message) {
  if (!sink_) return;
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  Outcome o;
  o.errorKind = std::move(kind);
  o.errorMessage = std::move(message);
  sink(std::move(o));
}

namespace {

class FunctionHandler final : public BridgeHandler {
 public:
  using Fn = std::function<void(std::string, std::string, BridgeReply, std::stop_token)>;
  explicit FunctionHandler(Fn fn) : fn_(std::move(fn)) {}
  void call(std::string name, std::string argsJson, BridgeReply reply, std::stop_token cancelled) override {
    fn_(std::move(name), std::move(argsJson), std::move(reply), std::move(cancelled));
  }

 private:
  Fn fn_;
};

}  // namespace

std::shared_ptr<BridgeHandler> bridgeHandler(
    std::function<void(std::string, std::string, BridgeReply, std::stop_token)> fn) {
  return std::make_shared<FunctionHandler>(std::move(fn));
}

std::optional<std::string> emitScript(std::string_view event, std::string_view payloadJson) {
  // The payload is pasted into script text, so it must be exactly one JSON value; anything
  // else could carry script of its own.
  if (!nlohmann::json::accept(payloadJson)) return std::nullopt;
  std::string name = nlohmann::json(std::string(event)).dump(-1, ' ', true);
  std::string script = "window.__varko ? window.__varko.emit(";
  script += name;
  script += ", ";
  script += payloadJson;
  script += ") : (window.__varkoEarly = window.__varkoEarly || []).push([";
  script += name;
  script += ", ";
  script += payloadJson;
  script += "])";
  return script;
}

namespace {

constexpr std::string_view kWaitingEvent = "waiting";

// `later`'s agents joined to `earlier`'s by session: an agent in both takes its later
// copy in its earlier place. Anything that is not an array of objects is taken whole.
std::string mergeWaiting(std::string_view earlier, std::string_view later) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an array,
  // so it takes the same way out as any other non-array.
  nlohmann::ordered_json merged = nlohmann::ordered_json::parse(earlier, nullptr, false);
  const nlohmann::ordered_json more = nlohmann::ordered_json::parse(later, nullptr, false);
  if (!merged.is_array() || !more.is_array()) return std::string(later);
  for (const auto& agent : more) {
    if (!agent.is_object()) return std::string(later);
    // Sessions A, B held and B, C arriving give A, the new B, C. An object without a session
    // counts as "", so two such agents match each other.
    auto same = std::find_if(merged.begin(), merged.end(), [&](const nlohmann::ordered_json& held) {
      return held.is_object() && held.value("session", "") == agent.value("session", "");
    });
    if (same != merged.end()) {
      *same = agent;
    } else {
      merged.push_back(agent);
    }
  }
  return merged.dump(-1, ' ', true);
}

}  // namespace

std::optional<std::string> HeldEvents::offer(std::string_view event, std::string script, std::string_view payloadJson) {
  std::lock_guard lock(mu_);
  // Nothing older can be waiting at this point: the setter that made both flags true emptied
  // `held_` under the same lock, so event order is kept.
  if (loaded_ && shown_) return script;
  const bool news = event == kWaitingEvent;
  for (Held& held : held_) {
    if (held.event != event) continue;
    if (news) {
      held.payload = mergeWaiting(held.payload, payloadJson);
      // The script must be rebuilt because the offered one delivers only the newest agents. It is
      // used as it came only if the merged payload is refused.
      held.script = emitScript(event, held.payload).value_or(std::move(script));
    } else {
      held.script = std::move(script);
    }
    return std::nullopt;
  }
  held_.push_back({std::string(event), std::move(script), news ? std::string(payloadJson) : std::string()});
  return std::nullopt;
}

std::vector<std::string> HeldEvents::setLoaded(bool loaded) {
  std::lock_guard lock(mu_);
  loaded_ = loaded;
  return releaseIfOpen();
}

std::vector<std::string> HeldEvents::setShown(bool shown) {
  std::lock_guard lock(mu_);
  shown_ = shown;
  return releaseIfOpen();
}

std::vector<std::string> HeldEvents::releaseIfOpen() {
  std::vector<std::string> scripts;
  if (!loaded_ || !shown_) return scripts;
  scripts.reserve(held_.size());
  for (Held& entry : held_) scripts.push_back(std::move(entry.script));
  held_.clear();
  return scripts;
}

CallsUnderWay::Call CallsUnderWay::start(std::int64_t pageId) {
  // Keys keep counting across documents while page ids start again, so a late finish() from a
  // replaced document cannot erase a newer call. The first key is 1.
  std::uint64_t key = ++nextKey_;
  auto [it, _] = calls_.emplace(key, Entry{pageId, std::stop_source()});
  return {key, it->second.source.get_token()};
}

void CallsUnderWay::finish(std::uint64_t key) { calls_.erase(key); }

void CallsUnderWay::cancel(std::int64_t pageId) {
  // Calls without an id share 0, so matching on it would stop all of them at once.
  if (pageId == 0) return;
  for (auto& [key, entry] : calls_) {
    // The entry stays in the map after the stop; finish() or a new document removes it.
    if (entry.pageId == pageId) entry.source.request_stop();
  }
}

void CallsUnderWay::newDocument() {
  // The stop has to come before the clear, since destroying a stop_source does not request one.
  // Tokens already handed out share its state and still see the stop.
  for (auto& [key, entry] : calls_) entry.source.request_stop();
  calls_.clear();
}

std::string replyEnvelope(const BridgeReply::Outcome& outcome) {
  // The result is spliced in unchecked, so it must already be one JSON value: "[1]" gives
  // {"result":[1]}.
  if (outcome.ok) return R"({"result":)" + outcome.resultJson + "}";
  nlohmann::json error = {{"kind", outcome.errorKind.empty() ? std::string("Error") : outcome.errorKind},
                          {"message", outcome.errorMessage}};
  // A message is the service's or the system's text, not always valid UTF-8.
  return nlohmann::json{{"error", std::move(error)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varko::shell
