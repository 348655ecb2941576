/*
 * Builds OpError values, each pairing a script class name with a message. Errno values are first
 * reduced to an IoErrorKind, and that kind picks the class, so the errno path and direct Io calls
 * share one naming table. Nothing here touches V8 or shared state.
 */
#include "runtime/op_error.h"

#include <cerrno>
#include <cstring>

#include "runtime/messages.h"

namespace zrt {

std::string_view IoErrorClassName(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::kNotFound: return "NotFound";
    case IoErrorKind::kAlreadyExists: return "AlreadyExists";
    case IoErrorKind::kInvalidData: return "InvalidData";
    case IoErrorKind::kTimedOut: return "TimedOut";
    case IoErrorKind::kWriteZero: return "WriteZero";
    case IoErrorKind::kUnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::kNotSupported: return "NotSupported";
    case IoErrorKind::kOther: return "Error";
  }
  // Reached only for a value outside the enumerators. With no default above, a compiler can warn
  // when a new kind lacks a case.
  return "Error";
}

IoErrorKind IoErrorKindFromErrno(int error_number) {
  switch (error_number) {
    case ENOENT: return IoErrorKind::kNotFound;
    case EEXIST: return IoErrorKind::kAlreadyExists;
    case EILSEQ:
    case EBADMSG: return IoErrorKind::kInvalidData;
    case ETIMEDOUT: return IoErrorKind::kTimedOut;
    case ENOSYS:
    case ENOTSUP: return IoErrorKind::kNotSupported;  // EOPNOTSUPP is the same number on Linux
    default: return IoErrorKind::kOther;
  }
}

OpError OpError::Generic(std::string message) { return {"Error", std::move(message)}; }
OpError OpError::Type(std::string message) { return {"TypeError", std::move(message)}; }
OpError OpError::Range(std::string message) { return {"RangeError", std::move(message)}; }

// The prefix and name are joined without a separator: "OperationError" becomes
// "DOMExceptionOperationError".
OpError OpError::Dom(std::string_view name, std::string message) {
  std::string class_name(msg::kDomExceptionPrefix);
  class_name += name;
  return {std::move(class_name), std::move(message)};
}

OpError OpError::Io(IoErrorKind kind, std::string message) {
  return {std::string(IoErrorClassName(kind)), std::move(message)};
}

OpError OpError::FromErrno(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  // The text is copied into a std::string before `buffer` goes out of scope. ENOENT, for example,
  // yields class "NotFound".
  return Io(IoErrorKindFromErrno(error_number), text);
}

}  // namespace zrt
