// The one reply to a page call, as both transports carry it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varko::bridge {

inline constexpr std::string_view kRuntimeError = "RuntimeError";
inline constexpr std::string_view kReferenceError = "ReferenceError";
inline constexpr std::string_view kTypeError = "TypeError";
// The kind of a call the host refused to run; the page shows it like any other error.
inline constexpr std::string_view kRefusedError = "Error";
inline constexpr std::string_view kBusyText = "too many calls under way; try again in a moment";
inline constexpr std::string_view kStoppingText = "Varko is quitting";

// Why a call was refused without running: varko-web answers both with 503.
enum class Refusal { none, busy, stopping };

struct Outcome {
  nlohmann::ordered_json result;  // on success
  std::string kind;               // empty on success
  std::string message;            // on failure: the text the page shows after "Kind: "
  Refusal refusal = Refusal::none;

  bool ok() const { return kind.empty(); }

  static Outcome success(nlohmann::ordered_json result);
  static Outcome failure(std::string_view kind, std::string message);
  static Outcome refusedBusy();
  static Outcome refusedStopping();

  // The HTTP transport's form: {"result": ...} or {"error": {"kind": ..., "message": ...}}.
  nlohmann::ordered_json wire() const;
};

// Compact JSON text. Never throws: invalid UTF-8 in a string is replaced, not refused.
std::string dumpJson(const nlohmann::ordered_json& value);

}  // namespace varko::bridge
