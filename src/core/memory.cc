/*
 * Reads memories and rules from the service, sends messages to agents and turns memories back into
 * JSON. The Board methods share one path: prepare the input, make the request through call(),
 * decode the reply, then filter or reshape it, returning at the first failure. Replies that hold
 * memories go through one list decoder, whatever object surrounds the list. Recent needs the
 * agent's id first, which the Board keeps after the first successful lookup.
 */
#include "core/memory.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "core/board.h"
#include "core/escape.h"
#include "core/json.h"

namespace varko {
namespace {

constexpr std::string_view kNoAgentText = "Varko didn't say which agent this key is";
constexpr std::string_view kSendUsageText = "pick an agent and write a message";
constexpr int kInboxTtlSeconds = 2 * 60 * 60;

bool isSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point that starts at text[at] and its length in bytes; an invalid sequence
// reads as one byte that is not white space.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  // The leading bits of the first byte give the length: 0xE3 >> 4 is 0xE, so three bytes. A
  // continuation byte in first place matches no pattern and gives 0.
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  if (length == 1) return {b0, 1};
  // Keeps the payload bits of the first byte, and each later byte adds six. For E3 80 80, 0xE3 &
  // 0x0F is 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, length};
}

// A name's position here is its case number in decodeMemory, so the two must change together;
// index 4, similarity, is taken by the default case.
constexpr std::array<std::string_view, 5> kMemoryFields = {"id", "content", "memory_type", "created_at",
                                                           "similarity"};

Status decodeMemory(json::Element value, Memory& m) {
  return json::decodeObject(value, "memory", kMemoryFields, [&](int field, json::Element v) -> Status {
    switch (field) {
      case 0: return json::readString(v, "id", m.id);
      case 1: return json::readString(v, "content", m.content);
      case 2: return json::readString(v, "memory_type", m.type);
      case 3: return json::readTime(v, "created_at", m.createdAt);
      default: return json::readDouble(v, "similarity", m.similarity);
    }
  });
}

// Appends to `out` without clearing it, and one bad item fails the whole list, leaving the items
// before it in place. A null list adds nothing.
Status decodeMemoryList(json::Element value, std::vector<Memory>& out) {
  return json::decodeArray(value, "memories", [&](json::Element item) -> Status {
    Memory m;
    if (Status s = decodeMemory(item, m); !s.ok()) return s;
    out.push_back(std::move(m));
    return okStatus();
  });
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [c, n] = decodeAt(text, 0);
    if (!isSpace(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point (at most three continuation bytes).
    std::size_t at = text.size() - 1;
    while (at > 0 && text.size() - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    auto [c, n] = decodeAt(text, at);
    // The step back may land on a character that ends before the text does. For a space followed
    // by a stray 0x80, at is 0 and n is 1 but the size is 2; without the first test the stray byte
    // would be cut off as if it were the space.
    if (at + n != text.size() || !isSpace(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

nlohmann::ordered_json toJson(const Memory& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["content"] = m.content;
  j["memory_type"] = m.type;
  j["created_at"] = m.createdAt.format();
  // Zero is left out, so a reader of this JSON cannot tell a similarity of zero from none.
  if (m.similarity != 0) j["similarity"] = m.similarity;
  return j;
}

nlohmann::ordered_json toJson(const std::vector<Memory>& memories) {
  auto out = nlohmann::ordered_json::array();
  for (const Memory& m : memories) out.push_back(toJson(m));
  return out;
}

Result<std::vector<Memory>> decodeMemories(std::string_view reply) {
  auto root = json::parse(reply);
  if (!root.ok()) return root.error();
  std::vector<Memory> out;
  if (Status s = decodeMemoryList(*root, out); !s.ok()) return s.error();
  return out;
}

// The lock is taken for the cached id and again to store it, but not held during the request. Two
// threads that both find it empty may each ask the service, and the later answer is kept. A
// failure stores nothing, so the next call asks again.
Result<std::string> Board::agentID() {
  {
    std::lock_guard lock(mu_);
    if (!agent_.empty()) return agent_;
  }
  auto reply = call("GET", "/auth/whoami");
  if (!reply.ok()) return reply.error();

  std::string id;
  auto root = json::parse(*reply);
  static constexpr std::array<std::string_view, 1> kReply = {"agent_id"};
  const bool decoded =
      root.ok() && json::decodeObject(*root, "whoami", kReply, [&](int, json::Element v) {
                     return json::readString(v, "agent_id", id);
                   }).ok();
  // A missing or null agent_id decodes without error but leaves the id empty, hence the second
  // test. Malformed replies get this same message.
  if (!decoded || id.empty()) return Error::decode(std::string(kNoAgentText));

  std::lock_guard lock(mu_);
  agent_ = id;
  return id;
}

Result<std::vector<Memory>> Board::Recent() {
  auto id = agentID();
  if (!id.ok()) return id.error();
  auto reply = call("GET", "/memory/agent/" + pathEscape(*id) + "?limit=100");
  if (!reply.ok()) return reply.error();
  auto memories = decodeMemories(*reply);
  if (!memories.ok()) return memories.error();
  std::vector<Memory> out;
  // Rules are dropped after the service has applied its limit, so with 100 memories of which 30
  // are rules the caller gets 70, even if older ones exist.
  for (Memory& m : *memories) {
    if (!m.content.starts_with(kRulePrefix)) out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<std::string>> Board::Rules(std::string_view repo) const {
  if (repo.empty()) return std::vector<std::string>{};
  auto reply = call("GET", "/rules?repo=" + queryEscape(repo));
  if (!reply.ok()) return reply.error();
  auto memories = decodeMemories(*reply);
  if (!memories.ok()) return memories.error();

  // The closing colon and space make the repo match whole: the prefix for "app" does not accept a
  // rule for "app2". The same prefix is then cut off, so callers get the bare rule text.
  std::string prefix(kRulePrefix);
  prefix += repo;
  prefix += ": ";
  std::vector<std::string> texts;
  for (const Memory& m : *memories) {
    if (m.content.starts_with(prefix)) texts.push_back(m.content.substr(prefix.size()));
  }
  return texts;
}

Result<std::vector<Memory>> Board::Search(std::string_view query) const {
  query = trimSpace(query);
  // A blank query is answered with an empty list and no request.
  if (query.empty()) return std::vector<Memory>{};
  auto reply = call("GET", "/search?limit=20&query=" + queryEscape(query));
  if (!reply.ok()) return reply.error();
  auto root = json::parse(*reply);
  if (!root.ok()) return root.error();

  std::vector<Memory> results;
  static constexpr std::array<std::string_view, 1> kReply = {"results"};
  // Not called when the reply has no results or they are null, which then counts as a successful
  // search with nothing found.
  Status s = json::decodeObject(*root, "search reply", kReply, [&](int, json::Element list) {
    results.clear();  // a later "results" key replaces an earlier one
    return decodeMemoryList(list, results);
  });
  if (!s.ok()) return s.error();
  return results;
}

Status Board::Send(std::string_view session, std::string_view message) const {
  message = trimSpace(message);
  if (session.empty() || message.empty()) return Error::other(std::string(kSendUsageText));

  nlohmann::ordered_json body;
  body["intent"] = message;
  // The recipient is named only here: session "s1" gives "inbox/s1", while session_id below is the
  // fixed sender "user".
  body["resource"] = "inbox/" + std::string(session);
  body["session_id"] = "user";
  body["ttl_seconds"] = kInboxTtlSeconds;
  auto reply = call("POST", "/coordination/intent", body);
  if (!reply.ok()) return reply.error();
  return okStatus();
}

}  // namespace varko
