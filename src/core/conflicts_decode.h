// Decoding of one event object, shared by the hook-log reader and the service's event
// reply. Inside core only: it speaks simdjson's types.
//
// Thread-safety: touches only its arguments.
#pragma once

#include <string>

#include "core/conflicts.h"
#include "core/json.h"
#include "core/result.h"

namespace varko {

// What a source's event objects hold beyond the shared fields, and what it keeps.
struct EventDecoding {
  // Where the service's extra key, `detail`, is read to; null for the hook log, which
  // has no such key.
  std::string* detail = nullptr;
  // Refuse an object whose outcome is not in conflictOutcomes, before any text is
  // copied or the time parsed.
  bool conflictOutcomesOnly = false;
};

// A hook-log line: conflict outcomes only, no detail.
inline constexpr EventDecoding kHookLogLine{.conflictOutcomesOnly = true};

// Decodes one event object by the shared rules (later keys win, null leaves a field,
// a wrong type fails, other keys are ignored) into a cleared `e`, as `how` says. On
// failure, `error` (when given) receives the reason; the hook log's scan skips building
// it.
bool decodeEvent(json::Element value, Event& e, const EventDecoding& how, Error* error = nullptr);

// Empties every field of `e`, keeping the strings' storage for the next line.
void clearEvent(Event& e);

}  // namespace varko
