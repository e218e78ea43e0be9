/*
 * Turns a named call with JSON arguments into one typed call on the Board or the Quiet, and the
 * result back into JSON. A constexpr table is built from method and function pointers, whose
 * parameter types decide at compile time how many arguments a call takes and how each is decoded.
 * A direct call looks the name up, parses, checks and decodes the arguments, runs the operation
 * and encodes its result, and any failed step ends it with a failure outcome. A posted call does
 * its lookup first on the caller's thread, then goes through that whole path again on the
 * executor.
 */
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
  // Every listed kind returns above; this keeps a defined result for any other value of the enum.
  return "a value";
}

// index counts from 0 and the message from 1: a number as the second argument of Mute (index 1)
// gives "main.Notifier.Mute: argument 2 must be a boolean, not a number".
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

// Copies the text into out, so the decoded argument does not depend on the parsed document.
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

// Reads an operation's parameter list off its pointer type. The primary template has no
// definition, so a pointer of a shape not listed below fails to compile instead of being decoded
// wrongly.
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
// The leading Quiet& is supplied by apply, not by the page, so it is left out of Args and of the
// argument count.
template <class R, class... P>
struct Signature<R (*)(Quiet&, P...)> {
  using Args = std::tuple<Stored<P>...>;
};

template <class Tuple, std::size_t... I>
std::optional<std::string> decodeAll([[maybe_unused]] Tuple& out, [[maybe_unused]] std::span<const json::Value> in,
                                     [[maybe_unused]] std::string_view name, std::index_sequence<I...>) {
  // The first error sticks: once it is set, the conditional skips the remaining decoders. For Mute
  // with [null, 5] only argument 1 is reported.
  std::optional<std::string> error;
  ((error = error ? error : decodeArg(in[I], I, name, std::get<I>(out))), ...);
  return error;
}

// For Pause called with two arguments this reads "main.Notifier.Pause takes 1 argument, not 2".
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
// Takes part in overload resolution only for types that have a toJson, so a result type with no
// encoding is a compile error.
template <class T>
auto encode(const T& value) -> decltype(toJson(value)) {
  return toJson(value);
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// A Result is unwrapped here, its error text passed on unchanged as a RuntimeError; a plain return
// value cannot fail and is encoded directly.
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

// What an operation runs against.
struct Services {
  Board& board;
  Quiet* quiet;  // null: the Notifier's operations are not offered
};

// Calls a Board method or a Notifier function with decoded arguments.
template <auto Method>
decltype(auto) apply(Services& to, auto&... args) {
  // The member pointer goes to the Board, the free function to the Quiet. The Quiet is
  // dereferenced unchecked, which relies on find() having turned away Notifier names when there is
  // none.
  if constexpr (std::is_member_function_pointer_v<decltype(Method)>) {
    return (to.board.*Method)(args...);
  } else {
    return Method(*to.quiet, args...);
  }
}

template <auto Method>
Outcome invoke(Services& to, std::span<const json::Value> args, std::string_view name) {
  using Args = typename Signature<decltype(Method)>::Args;
  constexpr std::size_t arity = std::tuple_size_v<Args>;
  // This has to come before decodeAll, whose index sequence runs to arity whatever the size of
  // args.
  if (args.size() != arity) return Outcome::failure(kTypeError, countError(name, arity, args.size()));
  Args values;
  if (auto error = decodeAll(values, args, name, std::make_index_sequence<arity>{})) {
    return Outcome::failure(kTypeError, std::move(*error));
  }
  // The decoded values are passed as lvalues from this frame, so a string_view parameter points
  // into a string that lives until the result has been encoded.
  return respond(std::apply([&](auto&... v) { return apply<Method>(to, v...); }, values));
}

using Invoker = Outcome (*)(Services&, std::span<const json::Value>, std::string_view);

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

// The array is a static member because Operation keeps only a span over it, which must stay valid
// as long as the table does.
template <class Tuple>
struct Kinds;
template <class... A>
struct Kinds<std::tuple<A...>> {
  static constexpr std::array<std::string_view, sizeof...(A)> value{kindOf<A>()...};
};

// Reads may share one run among identical calls; a write always runs once per call.
enum class Effect { reads, writes };

struct Operation {
  std::string_view prefix;
  std::string_view name;
  Invoker invoke;
  std::span<const std::string_view> args;
  Lane lane;
  Effect effect;

  // Compares without building the joined name. The length test is what makes it exact:
  // "main.Board." (11) and "Agents" (6) match only a name of 17 characters, so nothing can sit
  // between the two parts and they cannot overlap.
  bool named(std::string_view full) const {
    return full.size() == prefix.size() + name.size() && full.starts_with(prefix) && full.ends_with(name);
  }
  bool offeredWith(const Quiet* quiet) const { return prefix != kNotifierPrefix || quiet; }
};

// The name, the call and the argument kinds all come from the one method or function.
template <auto Method>
constexpr Operation op(std::string_view prefix, std::string_view name, Lane lane, Effect effect) {
  // Each invoke<Method> has the same function type, so operations with different parameters fit in
  // one array.
  return {prefix, name, &invoke<Method>, Kinds<typename Signature<decltype(Method)>::Args>::value, lane, effect};
}

// These wrappers give the Quiet's methods the free-function shape Signature expects. Their
// parameter lists are what the page must send: setMuted takes a string, then a boolean.
QuietState quietNow(Quiet& q) { return q.quietState(); }
Result<QuietState> pauseFor(Quiet& q, std::string_view length) { return q.pauseFor(length); }
QuietState resumeNow(Quiet& q) { return q.resumeNow(); }
Result<QuietState> setMuted(Quiet& q, std::string_view repo, bool muted) { return q.setMuted(repo, muted); }
Result<QuietState> setStartAtLogin(Quiet& q, bool on) { return q.setStartAtLogin(on); }

template <auto Method>
constexpr Operation boardOp(std::string_view name, Lane lane, Effect effect) {
  return op<Method>(kBoardPrefix, name, lane, effect);
}
template <auto Method>
constexpr Operation notifierOp(std::string_view name, Effect effect) {
  // The notification choices live in the program: never a wait on the service.
  return op<Method>(kNotifierPrefix, name, Lane::local, effect);
}

// Every operation the page may call, and nothing else. The local lane takes what only
// reads what the program keeps (the last board, the choices, the local activity file).
constexpr std::array<Operation, 15> kOperations{{
    boardOp<&Board::Agents>("Agents", Lane::local, Effect::reads),
    boardOp<&Board::Conflicts>("Conflicts", Lane::service, Effect::reads),
    boardOp<&Board::LocalActivity>("LocalActivity", Lane::local, Effect::reads),
    boardOp<&Board::Activity>("Activity", Lane::service, Effect::reads),
    boardOp<&Board::ShareActivity>("ShareActivity", Lane::service, Effect::reads),
    boardOp<&Board::SetShareActivity>("SetShareActivity", Lane::service, Effect::writes),
    boardOp<&Board::Rules>("Rules", Lane::service, Effect::reads),
    boardOp<&Board::Recent>("Recent", Lane::service, Effect::reads),
    boardOp<&Board::Search>("Search", Lane::service, Effect::reads),
    boardOp<&Board::Send>("Send", Lane::service, Effect::writes),
    notifierOp<&quietNow>("Quiet", Effect::reads),
    notifierOp<&pauseFor>("Pause", Effect::writes),
    notifierOp<&resumeNow>("Resume", Effect::writes),
    notifierOp<&setMuted>("Mute", Effect::writes),
    notifierOp<&setStartAtLogin>("SetStartAtLogin", Effect::writes),
}};

// A Notifier name without a Quiet gives null just like a name that is not in the table, so both
// end in the same ReferenceError.
const Operation* find(std::string_view name, const Quiet* quiet) {
  for (const Operation& op : kOperations) {
    if (op.named(name)) return op.offeredWith(quiet) ? &op : nullptr;
  }
  return nullptr;
}

Outcome unknown(std::string_view name) {
  std::string m = "no operation named ";
  m += dumpJson(Json(std::string(name)));
  return Outcome::failure(kReferenceError, std::move(m));
}

// Anything but an array is refused here, before the operation's own count and type checks.
Outcome run(Services& to, const Operation& op, std::string_view name, json::Value args) {
  auto items = args.items();
  if (!items) {
    return Outcome::failure(kTypeError, std::string(name) + ": arguments must be an array, not " +
                                            std::string(describe(args)));
  }
  return op.invoke(to, *items, name);
}

}  // namespace

// "until" is always present, as an empty text when there is no end time, while "startAtLogin" is
// left out altogether when the state has no value for it.
nlohmann::ordered_json toJson(const QuietState& state) {
  Json j;
  j["paused"] = state.paused;
  j["until"] = state.until ? state.until->format() : std::string();
  j["muted"] = state.muted;
  if (state.startAtLogin) j["startAtLogin"] = *state.startAtLogin;
  return j;
}

Outcome Dispatcher::call(std::string_view name, json::Value args) {
  const Operation* op = find(name, quiet_);
  if (!op) return unknown(name);
  Services to{board_, quiet_};
  return run(to, *op, name, args);
}

// The name is looked up before the arguments are parsed, so an unknown name is a ReferenceError
// even when its arguments are not JSON.
Outcome Dispatcher::call(std::string_view name, std::string_view args) {
  const Operation* op = find(name, quiet_);
  if (!op) return unknown(name);
  auto parsed = json::parseValue(args);
  if (!parsed) return Outcome::failure(kTypeError, std::string(name) + ": arguments are not JSON: " + parsed.error().message);
  Services to{board_, quiet_};
  return run(to, *op, name, *parsed);
}

Outcome Dispatcher::callMessage(std::string_view message) {
  static constexpr std::string_view kForm = "a call is an object with a name and a list of arguments";
  auto parsed = json::parseValue(message);
  if (!parsed) return Outcome::failure(kTypeError, std::string(kForm) + ": " + parsed.error().message);
  const auto nameValue = parsed->member("name");
  const auto nameText = nameValue ? nameValue->string() : std::nullopt;
  if (!nameText) return Outcome::failure(kTypeError, std::string(kForm));
  // An owned copy, so the name does not depend on the parsed document.
  const std::string name(*nameText);
  const Operation* op = find(name, quiet_);
  if (!op) return unknown(name);
  Services to{board_, quiet_};
  const auto args = parsed->member("args");
  // The empty list still goes through the count check, so Pause without "args" fails with "takes 1
  // argument, not 0".
  if (!args) return op->invoke(to, {}, name);  // no "args": the call has no arguments
  return run(to, *op, name, *args);
}

void Dispatcher::post(std::string name, std::string args, std::function<void(Outcome)> done,
                      std::stop_token cancelled) {
  const Operation* op = find(name, quiet_);
  if (!op) {
    done(unknown(name));
    return;
  }
  // Identical reads share a run: the same operation with the same argument text (the key
  // is the Board's one key, so it need not be part of this).
  std::string shareKey;
  // The NUL keeps name and arguments apart in the key. Arguments are compared as raw text, so
  // "[1]" and "[ 1 ]" do not share a run. A write sets no key.
  if (op->effect == Effect::reads) {
    shareKey = name;
    shareKey += '\0';
    shareKey += args;
  }
  // The key is complete before this point because name and args are moved into the task. The task
  // owns both strings but holds a bare this, so the Dispatcher must still exist when it runs.
  executor_.submit(
      op->lane, shareKey,
      [this, name = std::move(name), args = std::move(args)] { return call(name, args); }, std::move(done),
      std::move(cancelled));
}

// Being static, this knows of no Quiet: the Notifier's operations are listed even where a
// particular Dispatcher would refuse them.
std::vector<OperationInfo> Dispatcher::operations() {
  std::vector<OperationInfo> out;
  for (const Operation& op : kOperations) {
    out.push_back({std::string(op.prefix) + std::string(op.name), {op.args.begin(), op.args.end()}, op.lane,
                   op.effect == Effect::reads});
  }
  return out;
}

}  // namespace varko::bridge
