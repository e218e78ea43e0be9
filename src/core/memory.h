// Memories and rules the service keeps for the user's agents.
//
// A rule is a memory whose content reads "Rule for REPO: TEXT". The Board operations
// (agentID, Recent, Rules, Search, Send) are declared in board.h and defined in
// memory.cc. Records are plain values; every function here is thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/timefmt.h"

namespace varko {

struct Memory {
  std::string id;
  std::string content;
  std::string type;  // "memory_type", as the service names it
  Time createdAt;
  double similarity = 0;  // how well a search matched; 0 outside search results

  bool operator==(const Memory&) const = default;
};

// Every memory's content that starts with this is a rule, left out of Recent.
inline constexpr std::string_view kRulePrefix = "Rule for ";

// {"id", "content", "memory_type", "created_at", "similarity" (only when not 0)}.
nlohmann::ordered_json toJson(const Memory& memory);
nlohmann::ordered_json toJson(const std::vector<Memory>& memories);

// A JSON list of memories; a top-level null is the empty list. Keys match without
// regard to letter case; other keys are ignored. Errors are the decoder's (kind decode).
Result<std::vector<Memory>> decodeMemories(std::string_view reply);

// The text with Unicode white space removed from both ends (UTF-8).
std::string_view trimSpace(std::string_view text);

}  // namespace varko
