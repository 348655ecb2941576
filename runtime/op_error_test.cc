/*
 * Checks which script class each error source ends up with, and that an errno error carries the
 * system's own text. The class names are spelled out as literals, so a renamed class fails here.
 */
#include "runtime/op_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace zrt {
namespace {

TEST(OpErrorTest, ErrnoMapsToTheIoClasses) {
  const struct {
    int error_number;
    const char* class_name;
  } cases[] = {
      {ENOENT, "NotFound"},      {EEXIST, "AlreadyExists"}, {EILSEQ, "InvalidData"},
      {EBADMSG, "InvalidData"},  {ETIMEDOUT, "TimedOut"},   {ENOTSUP, "NotSupported"},
      {EOPNOTSUPP, "NotSupported"}, {ENOSYS, "NotSupported"}, {EACCES, "Error"},
      {EINVAL, "Error"},         {0, "Error"},
  };
  // EACCES, EINVAL and 0 take the default branch and must come out as plain "Error". The failing
  // number is printed, since one loop covers the whole table.
  for (const auto& c : cases) {
    OpError error = OpError::FromErrno(c.error_number);
    EXPECT_EQ(error.class_name, c.class_name) << c.error_number;
    EXPECT_EQ(error.message, std::strerror(c.error_number)) << c.error_number;
  }
}

TEST(OpErrorTest, KindsWithoutErrnoHaveTheirOwnClass) {
  EXPECT_EQ(OpError::Io(IoErrorKind::kWriteZero, "m").class_name, "WriteZero");
  EXPECT_EQ(OpError::Io(IoErrorKind::kUnexpectedEof, "m").class_name, "UnexpectedEof");
  EXPECT_EQ(OpError::Dom("OperationError", "m").class_name, "DOMExceptionOperationError");
}

}  // namespace
}  // namespace zrt
