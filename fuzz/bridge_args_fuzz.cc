// The bridge's call decoding (Dispatcher::callMessage and Dispatcher::call).
//
// The Board behind the dispatcher has no address (every request fails before any network
// is touched) and an empty home directory, so a call that gets through decoding runs the
// real operation, offline.
//
// Input: the first byte picks the entry point. Even: the rest is a whole call message
// {"name": ..., "args": [...]}. Odd: the rest is the name, a line feed, then the
// argument array's text.
//
// Oracle: the ten operations' parameter lists, checked here on their own. A call is a
// ReferenceError exactly when the name is not one of the ten, a TypeError exactly when
// the message or the arguments do not fit the operation's parameters, and otherwise
// reaches the operation: Agents, Conflicts and LocalActivity then succeed, and the others
// succeed or fail with a RuntimeError. No outcome shows the bearer key (unless the call
// itself carried it), and every outcome encodes to valid JSON.
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/board.h"
#include "bridge/dispatcher.h"
#include "fuzz_support.h"
#include "json_oracle.h"

namespace {

namespace fs = std::filesystem;
using Type = simdjson::dom::element_type;

constexpr std::string_view kKey = "vk_FUZZ_KEY_1b7c";

struct Signature {
  std::string_view name;
  std::vector<Type> params;
  bool alwaysSucceeds;
};

const std::array<Signature, 10> kSignatures{{
    {"Agents", {}, true},
    {"Conflicts", {Type::INT64}, true},
    {"LocalActivity", {Type::STRING}, true},
    {"Activity", {Type::STRING}, false},
    {"ShareActivity", {}, false},
    {"SetShareActivity", {Type::BOOL}, false},
    {"Rules", {Type::STRING}, false},
    {"Recent", {}, false},
    {"Search", {Type::STRING}, false},
    {"Send", {Type::STRING, Type::STRING}, false},
}};

const Signature* signatureOf(std::string_view name) {
  if (!name.starts_with("main.Board.")) return nullptr;
  name.remove_prefix(11);
  for (const Signature& s : kSignatures) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

enum class Expect { typeError, referenceError, reached };

// Whether `args` (absent: no "args" key) fits the operation.
bool fits(const Signature& sig, std::optional<simdjson::dom::element> args) {
  if (!args) return sig.params.empty();
  simdjson::dom::array list;
  if (args->get(list) != simdjson::SUCCESS) return false;
  std::size_t i = 0;
  for (simdjson::dom::element item : list) {
    if (i >= sig.params.size() || item.type() != sig.params[i]) return false;
    ++i;
  }
  return i == sig.params.size();
}

Expect expectMessage(simdjson::dom::parser& parser, std::string_view message, const Signature*& sig) {
  simdjson::dom::element root;
  simdjson::dom::object object;
  if (!varko::fuzz::parseTolerantly(parser, message, root) || root.get(object) != simdjson::SUCCESS) {
    return Expect::typeError;
  }
  std::optional<simdjson::dom::element> name, args;
  for (auto member : object) {
    // A repeated key: the last one counts.
    if (member.key == "name") name = member.value;
    if (member.key == "args") args = member.value;
  }
  std::string_view text;
  if (!name || name->get(text) != simdjson::SUCCESS) return Expect::typeError;
  sig = signatureOf(text);
  if (!sig) return Expect::referenceError;
  return fits(*sig, args) ? Expect::reached : Expect::typeError;
}

Expect expectCall(simdjson::dom::parser& parser, std::string_view name, std::string_view args,
                  const Signature*& sig) {
  sig = signatureOf(name);
  if (!sig) return Expect::referenceError;
  simdjson::dom::element root;
  if (!varko::fuzz::parseTolerantly(parser, args, root)) return Expect::typeError;
  return fits(*sig, root) ? Expect::reached : Expect::typeError;
}

struct Offline {
  fs::path home;
  std::unique_ptr<varko::Board> board;
  varko::bridge::Executor executor;
  std::unique_ptr<varko::bridge::Dispatcher> dispatcher;

  Offline() {
    std::string dir = (fs::temp_directory_path() / "varko-fuzz-bridge-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    home = dir;
    varko::BoardConfig config;
    config.api = "";  // no address: every request fails before reaching a network
    config.key = std::string(kKey);
    config.home = home;
    board = std::make_unique<varko::Board>(config);
    dispatcher = std::make_unique<varko::bridge::Dispatcher>(*board, nullptr, executor);
  }
  ~Offline() {
    dispatcher.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
};

Offline& offline() {
  static Offline o;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varko::bridge;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  simdjson::dom::parser parser;  // the oracle's own, apart from the dispatcher's
  const Signature* sig = nullptr;

  Expect expect;
  Outcome outcome;
  if (data[0] % 2 == 0) {
    expect = expectMessage(parser, rest, sig);
    outcome = offline().dispatcher->callMessage(rest);
  } else {
    const std::size_t nl = rest.find('\n');
    const std::string_view name = rest.substr(0, nl);
    const std::string_view args = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    expect = expectCall(parser, name, args, sig);
    outcome = offline().dispatcher->call(name, args);
  }

  switch (expect) {
    case Expect::typeError:
      FUZZ_CHECK(outcome.kind == kTypeError);
      break;
    case Expect::referenceError:
      FUZZ_CHECK(outcome.kind == kReferenceError);
      break;
    case Expect::reached:
      FUZZ_CHECK(outcome.ok() || outcome.kind == kRuntimeError);
      FUZZ_CHECK(outcome.ok() || !sig->alwaysSucceeds);
      break;
  }

  const std::string wire = dumpJson(outcome.wire());
  // An unknown name is echoed back, so only a key the caller sent may come back.
  if (rest.find(kKey) == std::string_view::npos) FUZZ_CHECK(wire.find(kKey) == std::string::npos);
  FUZZ_CHECK(nlohmann::json::accept(wire));
  return 0;
}
