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

// Decodes one event object by the shared rules (later keys win, null leaves a field,
// a wrong type fails, other keys are ignored) into a cleared `e`. With `detail`, the
// service's extra key is read into it; the hook log has no such key. With
// `conflictsOnly`, an object whose outcome is not in conflictOutcomes is refused before
// any text is copied or the time parsed. On failure, `error` (when given) receives the
// reason; the hook log's scan skips building it.
bool decodeEvent(json::Element value, Event& e, std::string* detail, Error* error, bool conflictsOnly);

// Empties every field of `e`, keeping the strings' storage for the next line.
void clearEvent(Event& e);

}  // namespace varko
