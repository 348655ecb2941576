// Errors as values: every fallible call returns Result<T>; callers propagate with TRY/TRY_ASSIGN
// and add a "while doing X" line with TRY_CONTEXT as the error travels up.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zb {

// What the caller may do about an error decides its kind, not where it came from.
enum class ErrorKind {
  kInvalidInput,  // the caller's input was wrong; reporting it is the whole remedy
  kUnavailable,   // a dependency or device is missing here; the caller may go on without it
  kIo,            // the file system or a pipe failed
  kInternal,      // a broken invariant; report and stop
};

struct Error {
  ErrorKind kind = ErrorKind::kInternal;
  std::string message;
  std::vector<std::string> context;  // innermost first

  // The message followed by each context line, outermost last.
  std::string Text() const {
    std::string out = message;
    for (const auto& line : context) {
      out += "\n  while ";
      out += line;
    }
    return out;
  }
};

inline Error MakeError(ErrorKind kind, std::string message) {
  return Error{kind, std::move(message), {}};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design, like expected
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace zb

#define ZB_CONCAT_INNER(a, b) a##b
#define ZB_CONCAT(a, b) ZB_CONCAT_INNER(a, b)

#define TRY(expr)                                          \
  do {                                                     \
    auto zb_try_result = (expr);                           \
    if (!zb_try_result.ok()) return std::move(zb_try_result).error(); \
  } while (0)

#define TRY_ASSIGN_IMPL(tmp, var, expr)                    \
  auto tmp = (expr);                                       \
  if (!tmp.ok()) return std::move(tmp).error();            \
  var = std::move(tmp).value()

#define TRY_ASSIGN(var, expr) TRY_ASSIGN_IMPL(ZB_CONCAT(zb_try_, __LINE__), var, expr)

#define TRY_CONTEXT(expr, line)                            \
  do {                                                     \
    auto zb_try_result = (expr);                           \
    if (!zb_try_result.ok()) {                             \
      ::zb::Error zb_err = std::move(zb_try_result).error(); \
      zb_err.context.emplace_back(line);                   \
      return zb_err;                                       \
    }                                                      \
  } while (0)
