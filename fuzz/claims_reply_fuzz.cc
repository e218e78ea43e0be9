// The claims reply decoder (parseAgents), and the checkout tag reader on the same bytes.
//
// Beyond "no crash": a decoded board keeps its own invariants (unique sessions, the
// documented order of agents and leases, every lease listed under its agent), stays
// valid UTF-8 for the page, and a failure is always the decode error with its prefix.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/board.h"
#include "fuzz_support.h"
#include "core/snapshot.h"

namespace {

int rank(const std::string& state) {
  if (state == "waiting for you") return 0;
  if (state == "working") return 1;
  if (state == "idle") return 2;
  return 3;
}

void checkTags(std::string_view reason) {
  const std::string_view run = varko::trailingTags(reason);
  FUZZ_CHECK(run.empty() || reason.ends_with(run));
  FUZZ_CHECK(run.empty() || (run.starts_with(" [") && run.ends_with("]")));
  const std::string checkout = varko::checkoutOf(reason);
  if (checkout.empty()) return;
  FUZZ_CHECK(run.find("[" + checkout + "]") != std::string_view::npos);
  FUZZ_CHECK(checkout.find(']') == std::string::npos);
  FUZZ_CHECK(!checkout.starts_with("zuvov "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkTags(bytes);

  auto parsed = varko::parseAgents(bytes);
  if (!parsed.ok()) {
    FUZZ_CHECK(parsed.error().kind == varko::ErrorKind::decode);
    FUZZ_CHECK(parsed.error().message.starts_with("unexpected reply from Varko: "));
    return 0;
  }
  const auto& agents = parsed->agents;
  const auto& files = parsed->files;

  std::map<std::string, std::map<std::string, int>> heldBy;  // session -> resource -> count
  std::size_t listed = 0;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const varko::Agent& a = agents[i];
    FUZZ_CHECK(heldBy.count(a.session) == 0);  // one agent per session
    auto& held = heldBy[a.session];
    for (const std::string& f : a.files) ++held[f];
    listed += a.files.size();
    if (i > 0) {
      const varko::Agent& prev = agents[i - 1];
      FUZZ_CHECK(rank(prev.state) <= rank(a.state));
      FUZZ_CHECK(rank(prev.state) != rank(a.state) || prev.since >= a.since);
    }
    // The reason's whole run of trailing tags was cut off before the split, so the task,
    // which ends the reason, can't end with a tag.
    FUZZ_CHECK(varko::trailingTags(a.task).empty());
  }
  FUZZ_CHECK(listed == files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const varko::FileLease& lease = files[i];
    FUZZ_CHECK(i == 0 || files[i - 1].resource <= lease.resource);
    auto agent = heldBy.find(lease.session);
    FUZZ_CHECK(agent != heldBy.end());
    FUZZ_CHECK(--agent->second[lease.resource] >= 0);
    FUZZ_CHECK(lease.checkout.find(']') == std::string::npos);
  }

  // What the page receives must be valid UTF-8: dumping strictly would throw otherwise.
  varko::Snapshot snapshot;
  snapshot.agents = agents;
  snapshot.files = files;
  const std::string text = varko::toJson(snapshot).dump();
  FUZZ_CHECK(varko::fuzz::validUtf8(text));
  return 0;
}
