// An operation's error as a value: the name of the script class to throw and its message.
// The error registry turns it into an exception on the loop thread; worker threads may build
// these freely since they hold no script objects.
#pragma once

#include <string>
#include <string_view>

namespace zrt {

// The I/O error kinds that scripts can tell apart; every other failure is a plain Error.
enum class IoErrorKind {
  kNotFound,
  kAlreadyExists,
  kInvalidData,
  kTimedOut,
  kWriteZero,
  kUnexpectedEof,
  kNotSupported,
  kOther,
};

// The class name an I/O error kind is thrown as ("NotFound" ... ; "Error" for kOther).
std::string_view IoErrorClassName(IoErrorKind kind);
IoErrorKind IoErrorKindFromErrno(int error_number);

struct OpError {
  std::string class_name;
  std::string message;

  static OpError Generic(std::string message);  // Error
  static OpError Type(std::string message);     // TypeError
  static OpError Range(std::string message);    // RangeError
  // A DOMException with the given name ("InvalidStateError", "OperationError", ...).
  static OpError Dom(std::string_view name, std::string message);
  static OpError Io(IoErrorKind kind, std::string message);
  // The system's text for `error_number`, thrown as the class of its I/O kind.
  static OpError FromErrno(int error_number);
};

}  // namespace zrt
