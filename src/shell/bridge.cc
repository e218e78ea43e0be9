#include "shell/bridge.h"

#include <nlohmann/json.hpp>

namespace varko::shell {

BridgeReply::BridgeReply(Sink sink) : sink_(std::move(sink)) {}

BridgeReply::BridgeReply(BridgeReply&& other) noexcept : sink_(std::move(other.sink_)) {
  other.sink_ = nullptr;
}

BridgeReply& BridgeReply::operator=(BridgeReply&& other) noexcept {
  if (this != &other) {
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

std::optional<std::string> HeldEvents::offer(std::string_view event, std::string script) {
  std::lock_guard lock(mu_);
  if (loaded_ && shown_) return script;
  for (auto& [name, held] : held_) {
    if (name == event) {
      held = std::move(script);
      return std::nullopt;
    }
  }
  held_.emplace_back(std::string(event), std::move(script));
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
  for (auto& entry : held_) scripts.push_back(std::move(entry.second));
  held_.clear();
  return scripts;
}

CallsUnderWay::Call CallsUnderWay::start(std::int64_t pageId) {
  std::uint64_t key = ++nextKey_;
  auto [it, _] = calls_.emplace(key, Entry{pageId, std::stop_source()});
  return {key, it->second.source.get_token()};
}

void CallsUnderWay::finish(std::uint64_t key) { calls_.erase(key); }

void CallsUnderWay::cancel(std::int64_t pageId) {
  if (pageId == 0) return;
  for (auto& [key, entry] : calls_) {
    if (entry.pageId == pageId) entry.source.request_stop();
  }
}

void CallsUnderWay::newDocument() {
  for (auto& [key, entry] : calls_) entry.source.request_stop();
  calls_.clear();
}

std::string replyEnvelope(const BridgeReply::Outcome& outcome) {
  if (outcome.ok) return R"({"result":)" + outcome.resultJson + "}";
  nlohmann::json error = {{"kind", outcome.errorKind.empty() ? std::string("Error") : outcome.errorKind},
                          {"message", outcome.errorMessage}};
  // A message is the service's or the system's text, not always valid UTF-8.
  return nlohmann::json{{"error", std::move(error)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varko::shell
