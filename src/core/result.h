// Result<T> and Error: how every core operation reports failure.
//
// An Error is a kind plus the one line of text the page shows unchanged. Callers
// branch on the kind (for instance "is this a transport failure"), never on the text.
// Values of these types are plain data and safe to copy between threads.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace varko {

enum class ErrorKind {
  transport,  // no connection, time-out, an address that does not parse
  status,     // the service answered with a status of 300 or more
  decode,     // a reply or a file that does not decode
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;
  int httpStatus = 0;  // the service's status for kind status; 0 otherwise

  static Error transport(std::string m) { return {ErrorKind::transport, std::move(m)}; }
  static Error status(std::string m) { return {ErrorKind::status, std::move(m)}; }
  static Error decode(std::string m) { return {ErrorKind::decode, std::move(m)}; }
  static Error other(std::string m) { return {ErrorKind::other, std::move(m)}; }

  // The same kind with the message prefixed, e.g. "can't reach Varko: " + message.
  Error wrapped(std::string_view prefix) const {
    return {kind, std::string(prefix) + message, httpStatus};
  }
};

// The value of an operation whose only result is success or an error.
struct Unit {};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Requires ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

  // Requires !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<Unit>;
inline Status okStatus() { return Unit{}; }

}  // namespace varko
