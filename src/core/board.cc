#include "core/board.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "core/json.h"

namespace varko {

// The longest ending of `text` made only of tags " [x]" (x: one or more bytes other
// than "]"), i.e. the leftmost match of ( \[[^\]]+\])+$ . Scanned by hand because it
// runs for every claim of every refresh; tests hold it to the regular expression.
std::string_view trailingTags(std::string_view text) {
  if (text.empty() || text.back() != ']') return {};
  std::size_t start = std::string_view::npos;
  std::size_t close = text.size() - 1;  // the "]" that ends the tag being looked at
  for (;;) {
    const std::size_t prev = close == 0 ? std::string_view::npos : text.rfind(']', close - 1);
    const std::size_t from = prev == std::string_view::npos ? 0 : prev + 1;
    // The tag's content holds no "]", so it starts at the first " [" after `prev`.
    const std::size_t open = text.substr(0, close).find(" [", from);
    if (open == std::string_view::npos || open + 2 >= close) break;  // none, or empty content
    start = open;
    if (open != from || prev == std::string_view::npos) break;  // no tag right before this one
    close = prev;
  }
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

namespace {

constexpr std::string_view kAgentPrefix = "agents/";
constexpr std::string_view kStateSeparator = " \u00b7 ";  // space, middle dot, space
constexpr std::string_view kTaskSeparator = " \u2014 ";   // space, em dash, space

int stateRank(std::string_view state) {
  if (state == kWaitingState) return 0;
  if (state == "working") return 1;
  if (state == "idle") return 2;
  return 3;
}

void describeAgent(Agent& agent, std::string_view reason) {
  if (std::string_view tags = trailingTags(reason); !tags.empty()) {
    reason = reason.substr(0, static_cast<std::size_t>(tags.data() - reason.data()));
  }
  std::string_view rest;
  if (auto at = reason.find(kStateSeparator); at != std::string_view::npos) {
    agent.state.assign(reason.substr(0, at));
    rest = reason.substr(at + kStateSeparator.size());
  } else {
    agent.state.assign(reason);
  }
  if (auto at = rest.find(kTaskSeparator); at != std::string_view::npos) {
    agent.repo.assign(rest.substr(0, at));
    agent.task.assign(rest.substr(at + kTaskSeparator.size()));
  } else {
    agent.repo.assign(rest);
    agent.task.clear();
  }
}

// One claim as decoded; the views point into the parsed reply.
struct Claim {
  std::string_view resource, reason, sessionId;
  Time heartbeatAt, createdAt;
};

constexpr std::array<std::string_view, 5> kClaimFields = {"resource", "reason", "session_id",
                                                          "heartbeat_at", "created_at"};
constexpr std::array<std::string_view, 1> kReplyFields = {"claims"};

Status decodeClaim(json::Element value, Claim& c) {
  return json::decodeObject(value, "claim", kClaimFields, [&](int field, json::Element v) -> Status {
    switch (field) {
      case 0: return json::readStringView(v, "resource", c.resource);
      case 1: return json::readStringView(v, "reason", c.reason);
      case 2: return json::readStringView(v, "session_id", c.sessionId);
      case 3: return json::readTime(v, "heartbeat_at", c.heartbeatAt);
      default: return json::readTime(v, "created_at", c.createdAt);
    }
  });
}

}  // namespace

std::unique_ptr<Board> loadBoard() { return std::make_unique<Board>(loadBoardConfig()); }

Board::Board(BoardConfig config)
    : config_(std::move(config)),
      address_(checkServiceAddress(config_.api)),
      client_(config_.timeout),
      last_(std::make_shared<const Snapshot>()) {}

Result<std::string> Board::call(std::string_view method, std::string_view path,
                                const std::optional<nlohmann::ordered_json>& body) const {
  // An address that would misroute the key is never used.
  if (!address_.ok()) return address_.error();
  HttpRequest request;
  request.method.assign(method);
  request.url = config_.api;
  request.url += path;
  // An address that does not parse is returned as it is, not as "can't reach".
  if (Status valid = validateUrl(request.url); !valid.ok()) return valid.error();
  request.headers = {{"Authorization", "Bearer " + config_.key}, {"X-Session-Id", "desktop"}};
  if (body) {
    request.body = body->dump();
    request.headers.emplace_back("Content-Type", "application/json");
  }
  auto reply = client_.send(request);
  if (!reply.ok()) return reply.error().wrapped("can't reach Varko: ");
  if (reply->status >= 300) {
    Error refused = Error::status("Varko returned " + std::to_string(reply->status));
    refused.httpStatus = reply->status;
    return refused;
  }
  return std::move(reply->body);
}

std::string checkoutOf(std::string_view reason) {
  // Within a run of trailing tags each tag is " [" + content + "]".
  std::string_view run = trailingTags(reason);
  while (!run.empty()) {
    const std::size_t close = run.find(']');
    std::string_view tag = run.substr(2, close - 2);
    if (!tag.starts_with("zuvov ")) return std::string(tag);
    run.remove_prefix(close + 1);
  }
  return {};
}

Result<ParsedAgents> parseAgents(std::string_view reply) {
  auto fail = [](const Error& e) { return Error::decode("unexpected reply from Varko: " + e.message); };
  auto root = json::parse(reply);
  if (!root.ok()) return fail(root.error());

  ParsedAgents out;
  // Leases are sorted as light views first and only then copied out, in order.
  std::vector<Claim> leases;
  std::unordered_map<std::string_view, std::size_t> bySession;  // -> index into out.agents
  Status status = json::decodeObject(*root, "reply", kReplyFields, [&](int, json::Element claims) -> Status {
    if (simdjson::dom::array list; claims.get(list) == simdjson::SUCCESS) {
      leases.reserve(list.size());
      bySession.reserve(list.size());
    }
    return json::decodeArray(claims, "claims", [&](json::Element item) -> Status {
      Claim claim;
      if (Status s = decodeClaim(item, claim); !s.ok()) return s;
      auto [it, added] = bySession.try_emplace(claim.sessionId, out.agents.size());
      if (added) out.agents.emplace_back().session.assign(claim.sessionId);
      Agent& agent = out.agents[it->second];
      if (claim.resource.size() >= kAgentPrefix.size() && claim.resource.starts_with(kAgentPrefix)) {
        describeAgent(agent, claim.reason);
        agent.since = claim.heartbeatAt;
      } else {
        agent.files.emplace_back(claim.resource);
        leases.push_back(claim);
      }
      return okStatus();
    });
  });
  if (!status.ok()) return fail(status.error());

  // Sorting small keys and moving each record once beats moving whole records around.
  struct AgentKey {
    int rank;
    Time since;
    std::uint32_t index;
  };
  std::vector<AgentKey> agentKeys;
  agentKeys.reserve(out.agents.size());
  for (std::uint32_t i = 0; i < out.agents.size(); ++i) {
    agentKeys.push_back({stateRank(out.agents[i].state), out.agents[i].since, i});
  }
  std::sort(agentKeys.begin(), agentKeys.end(), [](const AgentKey& a, const AgentKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.since != b.since) return a.since > b.since;
    return a.index < b.index;
  });
  std::vector<Agent> agents;
  agents.reserve(out.agents.size());
  for (const AgentKey& k : agentKeys) agents.push_back(std::move(out.agents[k.index]));
  out.agents = std::move(agents);

  std::vector<std::pair<std::string_view, std::uint32_t>> leaseKeys;  // resource, reply order
  leaseKeys.reserve(leases.size());
  for (std::uint32_t i = 0; i < leases.size(); ++i) leaseKeys.emplace_back(leases[i].resource, i);
  std::sort(leaseKeys.begin(), leaseKeys.end());
  out.files.reserve(leases.size());
  for (const auto& [resource, index] : leaseKeys) {
    const Claim& c = leases[index];
    out.files.push_back(FileLease{std::string(c.resource), std::string(c.sessionId), checkoutOf(c.reason), c.createdAt});
  }
  return out;
}

SnapshotPtr Board::refresh() {
  auto next = std::make_shared<Snapshot>();
  next->at = config_.clock();
  SnapshotPtr previous = Agents();
  if (config_.key.empty()) {
    next->signedOut = true;
  } else if (auto reply = call("GET", "/coordination/active"); !reply.ok()) {
    next->agents = previous->agents;
    next->files = previous->files;
    next->error = reply.error().kind == ErrorKind::transport ? std::string(kUnreachableText)
                                                             : reply.error().message;
    next->keyRefused = reply.error().httpStatus == 401 || reply.error().httpStatus == 403;
  } else if (auto parsed = parseAgents(*reply); !parsed.ok()) {
    next->error = parsed.error().message;
  } else {
    next->agents = std::move(parsed->agents);
    next->files = std::move(parsed->files);
  }
  SnapshotPtr stored = std::move(next);
  {
    std::lock_guard lock(mu_);
    last_ = stored;
  }
  return stored;
}

SnapshotPtr Board::Agents() const {
  std::lock_guard lock(mu_);
  return last_;
}

}  // namespace varko
