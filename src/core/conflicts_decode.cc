#include "core/conflicts_decode.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include <simdjson.h>

namespace varko {
namespace {

enum EventField { kT, kTool, kSession, kHolder, kResource, kOutcome, kCommand, kDetail };

// A key of up to 8 bytes as an integer, so that a comparison is one instruction.
constexpr std::uint64_t packKey(std::string_view k) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < k.size() && i < 8; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(k[i])) << (8 * i);
  }
  return v;
}

// Which event field a key names, or -1. The names are distinct lower-case words, so the
// shared rule (exact match first, else regardless of ASCII case) comes down to
// comparing the key folded to lower case. This runs for every key of every log line.
int eventField(std::string_view key, bool withDetail) {
  static_assert(std::endian::native == std::endian::little, "packKey's byte order");
  // The names hold lower-case letters only. Setting bit 5 of every byte turns an
  // upper-case letter into its lower-case one and no other byte into a letter at all.
  constexpr std::uint64_t kFold = 0x2020202020202020ull;
  const char* p = key.data();
  // Loads of fixed sizes (the lengths the names have) compile to plain moves.
  auto load4 = [p](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, p + at, 4);
    return std::uint64_t{v};
  };
  switch (key.size()) {
    case 1: return (static_cast<unsigned char>(p[0]) | 0x20) == 't' ? kT : -1;
    case 4: return (load4(0) | (kFold >> 32)) == packKey("tool") ? kTool : -1;
    case 6: {
      const std::uint64_t w = (load4(0) | (load4(2) >> 16) << 32) | (kFold >> 16);
      if (w == packKey("holder")) return kHolder;
      return withDetail && w == packKey("detail") ? kDetail : -1;
    }
    case 7: {
      const std::uint64_t w = (load4(0) | (load4(3) >> 8) << 32) | (kFold >> 8);
      if (w == packKey("session")) return kSession;
      if (w == packKey("outcome")) return kOutcome;
      return w == packKey("command") ? kCommand : -1;
    }
    case 8: {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return (w | kFold) == packKey("resource") ? kResource : -1;
    }
    default: return -1;
  }
}

constexpr std::string_view kFieldNames[] = {"t", "tool", "session", "holder", "resource", "outcome", "command", "detail"};

}  // namespace

bool decodeEvent(json::Element value, Event& e, const EventDecoding& how, Error* error) {
  std::array<std::optional<std::string_view>, std::size(kFieldNames)> texts;
  if (!value.is_null()) {
    simdjson::dom::object object;
    if (value.get(object) != simdjson::SUCCESS) {
      if (error) *error = json::typeError("event", "object", value);
      return false;
    }
    for (auto field : object) {
      const int index = eventField(field.key, how.detail != nullptr);
      if (index < 0 || field.value.is_null()) continue;
      std::string_view text;
      if (field.value.get(text) != simdjson::SUCCESS) {
        if (error) {
          *error = json::typeError(kFieldNames[index], index == kT ? "RFC 3339 time" : "string", field.value);
        }
        return false;
      }
      texts[static_cast<std::size_t>(index)] = text;
    }
  }
  if (how.conflictOutcomesOnly && !conflictOutcomes.contains(texts[kOutcome].value_or(""))) return false;
  if (texts[kT]) {
    auto t = Time::parse(*texts[kT]);
    if (!t) {
      if (error) *error = Error::decode("cannot parse t: not an RFC 3339 time");
      return false;
    }
    e.t = *t;
  }
  std::string* const targets[] = {nullptr,     &e.tool,    &e.session, &e.holder,
                                  &e.resource, &e.outcome, &e.command, how.detail};
  for (std::size_t i = kTool; i < texts.size(); ++i) {
    if (texts[i]) targets[i]->assign(*texts[i]);
  }
  return true;
}

void clearEvent(Event& e) {
  // clear() rather than a fresh Event keeps the strings' storage for the next line.
  e.t = Time();
  e.tool.clear();
  e.session.clear();
  e.holder.clear();
  e.resource.clear();
  e.outcome.clear();
  e.command.clear();
}

Result<std::vector<Event>> parseRemoteEvents(std::string_view reply) {
  auto root = json::parse(reply);
  if (!root.ok()) return root.error();
  std::vector<Event> events;
  static constexpr std::array<std::string_view, 1> kReplyFields = {"events"};
  Status status = json::decodeObject(*root, "reply", kReplyFields, [&](int, json::Element list) -> Status {
    return json::decodeArray(list, "events", [&](json::Element item) -> Status {
      Event e;
      std::string detail;
      Error error;
      if (!decodeEvent(item, e, {.detail = &detail}, &error)) return error;
      e.command = std::move(detail);
      events.push_back(std::move(e));
      return okStatus();
    });
  });
  if (!status.ok()) return status.error();
  return events;
}

}  // namespace varko
