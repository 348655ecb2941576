// The web extension's ops, one group per role; MakeWebExtension lists them all.
#pragma once

#include <vector>

#include "runtime/op.h"

namespace zrt::ext {

// op_text_encode, op_text_encode_into, op_text_decode_utf8 (text_ops.cc)
std::vector<OpDecl> TextOps();
// op_now, op_time_origin_reset (clock_ops.cc)
std::vector<OpDecl> ClockOps();
// op_structured_clone (clone_ops.cc)
std::vector<OpDecl> CloneOps();
// op_web_exception_location (exception_ops.cc)
std::vector<OpDecl> ExceptionOps();

}  // namespace zrt::ext
