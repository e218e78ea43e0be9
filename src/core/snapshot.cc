/*
 * Encodes the board's plain values as JSON with the keys in the order they are set. The Snapshot
 * encoder builds both its lists through one template, which picks the encoder by item type.
 */
#include "core/snapshot.h"

namespace varko {

nlohmann::ordered_json toJson(const Agent& a) {
  nlohmann::ordered_json j;
  j["session"] = a.session;
  j["state"] = a.state;
  j["repo"] = a.repo;
  j["task"] = a.task;
  j["files"] = a.files.empty() ? nlohmann::ordered_json::array() : nlohmann::ordered_json(a.files);
  j["since"] = a.since.format();
  return j;
}

nlohmann::ordered_json toJson(const FileLease& l) {
  nlohmann::ordered_json j;
  j["resource"] = l.resource;
  j["session"] = l.session;
  j["checkout"] = l.checkout;
  j["since"] = l.since.format();
  return j;
}

template <class T>
static nlohmann::ordered_json listOrNull(const std::optional<std::vector<T>>& list) {
  // An absent list gives null, while a present but empty one gives [], so the two stay distinct
  // for the reader.
  if (!list) return nullptr;
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : *list) out.push_back(toJson(item));
  return out;
}

nlohmann::ordered_json toJson(const std::vector<Agent>& agents) {
  auto out = nlohmann::ordered_json::array();
  for (const Agent& a : agents) out.push_back(toJson(a));
  return out;
}

nlohmann::ordered_json toJson(const Snapshot& s) {
  nlohmann::ordered_json j;
  j["agents"] = listOrNull(s.agents);
  j["files"] = listOrNull(s.files);
  // error and signedOut are written only when set; a missing key means no error, or not signed
  // out.
  if (!s.error.empty()) j["error"] = s.error;
  if (s.signedOut) j["signedOut"] = true;
  j["at"] = s.at.format();
  return j;
}

}  // namespace varko
