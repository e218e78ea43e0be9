#include "bridge/dispatcher.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/activity.h"
#include "core/conflicts.h"
#include "core/memory.h"
#include "core/snapshot.h"

namespace varko::bridge {

using Json = nlohmann::ordered_json;

Outcome Outcome::success(Json result) {
  Outcome o;
  o.result = std::move(result);
  return o;
}

Outcome Outcome::failure(std::string_view kind, std::string message) {
  Outcome o;
  o.kind.assign(kind);
  o.message = std::move(message);
  return o;
}

Json Outcome::wire() const {
  Json j;
  if (ok()) {
    j["result"] = result;
  } else {
    j["error"]["kind"] = kind;
    j["error"]["message"] = message;
  }
  return j;
}

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// ---- Arguments ----

// What the page sent, in words, for a TypeError message.
std::string_view describe(json::Value v) {
  switch (v.kind()) {
    case json::Kind::array: return "an array";
    case json::Kind::object: return "an object";
    case json::Kind::number: return "a number";
    case json::Kind::string: return "a string";
    case json::Kind::boolean: return "a boolean";
    case json::Kind::null: return "null";
  }
  return "a value";
}

std::string argumentError(std::string_view name, std::size_t index, std::string_view want,
                          json::Value got) {
  std::string m(name);
  m += ": argument ";
  m += std::to_string(index + 1);
  m += " must be ";
  m += want;
  m += ", not ";
  m += describe(got);
  return m;
}

// Each decoder fills `out` or returns the TypeError's text.
std::optional<std::string> decodeArg(json::Value v, std::size_t i, std::string_view name,
                                     std::int64_t& out) {
  // A fraction or a value beyond 64 bits is refused, never rounded or clamped.
  if (auto n = v.int64()) {
    out = *n;
    return std::nullopt;
  }
  return argumentError(name, i, "an integer", v);
}

std::optional<std::string> decodeArg(json::Value v, std::size_t i, std::string_view name,
                                     std::string& out) {
  if (auto s = v.string()) {
    out.assign(*s);
    return std::nullopt;
  }
  return argumentError(name, i, "a string", v);
}

std::optional<std::string> decodeArg(json::Value v, std::size_t i, std::string_view name, bool& out) {
  if (auto b = v.boolean()) {
    out = *b;
    return std::nullopt;
  }
  return argumentError(name, i, "a boolean", v);
}

// A parameter's decoded value; views become owned strings, since the parsed document
// may be reused by the operation itself.
template <class P>
using Stored = std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, std::string_view>, std::string,
                                  std::remove_cvref_t<P>>;

template <class Method>
struct Signature;
template <class R, class... P>
struct Signature<R (Board::*)(P...)> {
  using Args = std::tuple<Stored<P>...>;
};
template <class R, class... P>
struct Signature<R (Board::*)(P...) const> {
  using Args = std::tuple<Stored<P>...>;
};

template <class Tuple, std::size_t... I>
std::optional<std::string> decodeAll([[maybe_unused]] Tuple& out, [[maybe_unused]] std::span<const json::Value> in,
                                     [[maybe_unused]] std::string_view name, std::index_sequence<I...>) {
  std::optional<std::string> error;
  ((error = error ? error : decodeArg(in[I], I, name, std::get<I>(out))), ...);
  return error;
}

std::string countError(std::string_view name, std::size_t want, std::size_t got) {
  std::string m(name);
  m += " takes ";
  m += std::to_string(want);
  m += want == 1 ? " argument" : " arguments";
  m += ", not ";
  m += std::to_string(got);
  return m;
}

// ---- Results ----

Json encode(const SnapshotPtr& snapshot) { return toJson(snapshot ? *snapshot : Snapshot{}); }
Json encode(const Unit&) { return Json::object(); }
Json encode(bool value) { return value; }
Json encode(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}
template <class T>
auto encode(const T& value) -> decltype(toJson(value)) {
  return toJson(value);
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
Outcome respond(R&& r) {
  if constexpr (IsResult<std::remove_cvref_t<R>>::value) {
    if (!r.ok()) return Outcome::failure(kRuntimeError, r.error().message);
    return Outcome::success(encode(r.value()));
  } else {
    return Outcome::success(encode(r));
  }
}

// ---- The table ----

template <auto Method>
Outcome invoke(Board& board, std::span<const json::Value> args, std::string_view name) {
  using Args = typename Signature<decltype(Method)>::Args;
  constexpr std::size_t arity = std::tuple_size_v<Args>;
  if (args.size() != arity) return Outcome::failure(kTypeError, countError(name, arity, args.size()));
  Args values;
  if (auto error = decodeAll(values, args, name, std::make_index_sequence<arity>{})) {
    return Outcome::failure(kTypeError, std::move(*error));
  }
  return respond(std::apply([&](auto&... v) { return (board.*Method)(v...); }, values));
}

using Invoker = Outcome (*)(Board&, std::span<const json::Value>, std::string_view);

// An argument's kind in words, for the page's table to be checked against; one per
// decodeArg overload.
template <class T>
constexpr std::string_view kindOf() {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return "integer";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else {
    static_assert(std::is_same_v<T, bool>, "a parameter type the decoder does not know");
    return "boolean";
  }
}

template <class Tuple>
struct Kinds;
template <class... A>
struct Kinds<std::tuple<A...>> {
  static constexpr std::array<std::string_view, sizeof...(A)> value{kindOf<A>()...};
};

struct Operation {
  std::string_view name;
  Invoker invoke;
  std::span<const std::string_view> args;
};

// The name, the call and the argument kinds all come from the one Board method.
template <auto Method>
constexpr Operation op(std::string_view name) {
  return {name, &invoke<Method>, Kinds<typename Signature<decltype(Method)>::Args>::value};
}

// Every operation the page may call, and nothing else.
constexpr std::array<Operation, 10> kOperations{{
    op<&Board::Agents>("Agents"),
    op<&Board::Conflicts>("Conflicts"),
    op<&Board::LocalActivity>("LocalActivity"),
    op<&Board::Activity>("Activity"),
    op<&Board::ShareActivity>("ShareActivity"),
    op<&Board::SetShareActivity>("SetShareActivity"),
    op<&Board::Rules>("Rules"),
    op<&Board::Recent>("Recent"),
    op<&Board::Search>("Search"),
    op<&Board::Send>("Send"),
}};

const Operation* find(std::string_view name) {
  if (!name.starts_with(kBoardPrefix)) return nullptr;
  name.remove_prefix(kBoardPrefix.size());
  for (const Operation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// ---- The Notifier's operations (notification choices) ----

QuietState quietNow(Quiet& q) { return q.quietState(); }
Result<QuietState> pauseFor(Quiet& q, const std::string& length) { return q.pauseFor(length); }
QuietState resumeNow(Quiet& q) { return q.resumeNow(); }
Result<QuietState> setMuted(Quiet& q, const std::string& repo, bool muted) { return q.setMuted(repo, muted); }

// Decodes the arguments into P... (the Board operations' rules), then runs `Run`.
template <auto Run, class... P>
Outcome quietOp(Quiet& quiet, std::span<const json::Value> args, std::string_view name) {
  constexpr std::size_t arity = sizeof...(P);
  if (args.size() != arity) return Outcome::failure(kTypeError, countError(name, arity, args.size()));
  std::tuple<P...> values;
  if (auto error = decodeAll(values, args, name, std::index_sequence_for<P...>{})) {
    return Outcome::failure(kTypeError, std::move(*error));
  }
  return std::apply([&](auto&... v) { return respond(Run(quiet, v...)); }, values);
}

using QuietInvoker = Outcome (*)(Quiet&, std::span<const json::Value>, std::string_view);

struct QuietOperation {
  std::string_view name;
  QuietInvoker invoke;
  std::span<const std::string_view> args;
};

template <auto Run, class... P>
constexpr QuietOperation quietEntry(std::string_view name) {
  return {name, &quietOp<Run, P...>, Kinds<std::tuple<P...>>::value};
}

constexpr std::array<QuietOperation, 4> kQuietOperations{{
    quietEntry<&quietNow>("Quiet"),
    quietEntry<&pauseFor, std::string>("Pause"),
    quietEntry<&resumeNow>("Resume"),
    quietEntry<&setMuted, std::string, bool>("Mute"),
}};

const QuietOperation* findQuiet(std::string_view name) {
  if (!name.starts_with(kNotifierPrefix)) return nullptr;
  name.remove_prefix(kNotifierPrefix.size());
  for (const QuietOperation& op : kQuietOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// A callable operation of either table.
struct Found {
  const Operation* board = nullptr;
  const QuietOperation* quiet = nullptr;
  explicit operator bool() const { return board || quiet; }
};

Found lookup(std::string_view name, Quiet* quiet) {
  Found f;
  f.board = find(name);
  if (!f.board && quiet) f.quiet = findQuiet(name);
  return f;
}

Outcome invokeFound(Board& board, Quiet* quiet, Found op, std::span<const json::Value> items,
                    std::string_view name) {
  return op.board ? op.board->invoke(board, items, name) : op.quiet->invoke(*quiet, items, name);
}

Outcome unknown(std::string_view name) {
  std::string m = "no operation named ";
  m += dumpJson(Json(std::string(name)));
  return Outcome::failure(kReferenceError, std::move(m));
}

Outcome run(Board& board, Quiet* quiet, Found op, std::string_view name, json::Value args) {
  auto items = args.items();
  if (!items) {
    return Outcome::failure(kTypeError, std::string(name) + ": arguments must be an array, not " +
                                            std::string(describe(args)));
  }
  return invokeFound(board, quiet, op, *items, name);
}

}  // namespace

nlohmann::ordered_json toJson(const QuietState& state) {
  Json j;
  j["paused"] = state.paused;
  j["until"] = state.until ? state.until->format() : std::string();
  j["muted"] = state.muted;
  return j;
}

Outcome Dispatcher::call(std::string_view name, json::Value args) {
  const Found op = lookup(name, quiet_);
  if (!op) return unknown(name);
  return run(board_, quiet_, op, name, args);
}

Outcome Dispatcher::call(std::string_view name, std::string_view args) {
  const Found op = lookup(name, quiet_);
  if (!op) return unknown(name);
  auto parsed = json::parseValue(args);
  if (!parsed) return Outcome::failure(kTypeError, std::string(name) + ": arguments are not JSON: " + parsed.error().message);
  return run(board_, quiet_, op, name, *parsed);
}

Outcome Dispatcher::callMessage(std::string_view message) {
  static constexpr std::string_view kForm = "a call is an object with a name and a list of arguments";
  auto parsed = json::parseValue(message);
  if (!parsed) return Outcome::failure(kTypeError, std::string(kForm) + ": " + parsed.error().message);
  const auto nameValue = parsed->member("name");
  const auto nameText = nameValue ? nameValue->string() : std::nullopt;
  if (!nameText) return Outcome::failure(kTypeError, std::string(kForm));
  const std::string name(*nameText);
  const Found op = lookup(name, quiet_);
  if (!op) return unknown(name);
  const auto args = parsed->member("args");
  if (!args) {
    // No "args": the call has no arguments.
    return invokeFound(board_, quiet_, op, {}, name);
  }
  return run(board_, quiet_, op, name, *args);
}

void Dispatcher::post(std::string name, std::string args, std::function<void(Outcome)> done) {
  auto sink = std::make_shared<std::function<void(Outcome)>>(std::move(done));
  const bool queued = pool_.submit([this, name = std::move(name), args = std::move(args), sink] {
    (*sink)(call(name, args));
  });
  // Refused for want of room is answered; after shutdown nothing is.
  if (!queued && !pool_.stopped()) (*sink)(Outcome::failure("Error", std::string(kBusyText)));
}

std::vector<std::string> Dispatcher::names() {
  std::vector<std::string> out;
  for (const Operation& op : kOperations) out.push_back(std::string(kBoardPrefix) + std::string(op.name));
  return out;
}

std::vector<std::string> Dispatcher::notifierNames() {
  std::vector<std::string> out;
  for (const QuietOperation& op : kQuietOperations) out.push_back(std::string(kNotifierPrefix) + std::string(op.name));
  return out;
}

std::vector<OperationInfo> Dispatcher::operations() {
  std::vector<OperationInfo> out;
  for (const Operation& op : kOperations) {
    out.push_back({std::string(kBoardPrefix) + std::string(op.name), {op.args.begin(), op.args.end()}});
  }
  for (const QuietOperation& op : kQuietOperations) {
    out.push_back({std::string(kNotifierPrefix) + std::string(op.name), {op.args.begin(), op.args.end()}});
  }
  return out;
}

}  // namespace varko::bridge
