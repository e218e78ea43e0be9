// The active board as the page, the status-bar item and the notifications receive it.
// Plain values; a stored Snapshot is never changed, so share it as SnapshotPtr.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/timefmt.h"

namespace varko {

// The state of an agent that waits for the user; the one place the host spells it.
inline constexpr std::string_view kWaitingState = "waiting for you";

struct Agent {
  std::string session;
  std::string state;  // "working", "waiting for you", "idle", or as reported; empty without an agent claim
  std::string repo;
  std::string task;
  std::vector<std::string> files;  // resources of the session's file claims, reply order
  Time since;                      // heartbeat of the agent claim; zero without one

  bool operator==(const Agent&) const = default;
};

struct FileLease {
  std::string resource;
  std::string session;
  std::string checkout;  // tag from the claim's reason; empty when none
  Time since;            // when the claim was created

  bool operator==(const FileLease&) const = default;
};

struct Snapshot {
  std::optional<std::vector<Agent>> agents;     // absent (JSON null) or present
  std::optional<std::vector<FileLease>> files;  // sorted by resource
  std::string error;                            // why this refresh failed; empty on success
  bool signedOut = false;                       // no bearer key configured
  bool keyRefused = false;                      // the service refused the key (401, 403); not encoded
  Time at;                                      // when the refresh began (local clock)
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

nlohmann::ordered_json toJson(const Agent& agent);
nlohmann::ordered_json toJson(const FileLease& lease);
nlohmann::ordered_json toJson(const Snapshot& snapshot);
// A list of agents, each as in the board: the page's `waiting` event.
nlohmann::ordered_json toJson(const std::vector<Agent>& agents);

}  // namespace varko
