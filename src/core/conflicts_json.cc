/*
 * Turns the conflict report's structs into JSON whose keys keep the order of assignment; the
 * Conflicts overload builds the whole report, choosing each list element's overload by type.
 */
#include "core/conflicts.h"

namespace varko {

nlohmann::ordered_json toJson(const Event& e) {
  nlohmann::ordered_json j;
  j["t"] = e.t.format();
  j["tool"] = e.tool;
  j["session"] = e.session;
  // Holder, resource and command are left out when empty; the other keys are written even then.
  if (!e.holder.empty()) j["holder"] = e.holder;
  if (!e.resource.empty()) j["resource"] = e.resource;
  j["outcome"] = e.outcome;
  if (!e.command.empty()) j["command"] = e.command;
  return j;
}

nlohmann::ordered_json toJson(const HotFile& h) {
  nlohmann::ordered_json j;
  j["resource"] = h.resource;
  j["count"] = h.count;
  j["last"] = h.last.format();
  // No sessions gives null, not [], unlike the lists of the whole report.
  j["sessions"] = h.sessions.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(h.sessions);
  return j;
}

nlohmann::ordered_json toJson(const Pair& p) {
  nlohmann::ordered_json j;
  j["from"] = p.from;
  j["to"] = p.to;
  j["count"] = p.count;
  return j;
}

nlohmann::ordered_json toJson(const Conflicts& c) {
  auto list = [](const auto& items) {
    // A default-made value would be null; array() makes an empty list come out as [].
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(toJson(item));
    return out;
  };
  nlohmann::ordered_json j;
  j["since"] = c.since.format();
  j["total"] = c.total;
  auto byOutcome = nlohmann::ordered_json::object();
  for (const auto& [outcome, count] : c.byOutcome) byOutcome[outcome] = count;
  j["byOutcome"] = std::move(byOutcome);
  j["blockedNow"] = list(c.blockedNow);
  j["hotFiles"] = list(c.hotFiles);
  j["pairs"] = list(c.pairs);
  j["recent"] = list(c.recent);
  return j;
}

}  // namespace varko
