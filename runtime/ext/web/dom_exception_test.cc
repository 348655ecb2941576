// DOMException on a real isolate: names, legacy codes, constants, its error shape, subclasses,
// and op errors that the error registry turns into instances.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

TEST(DomExceptionTest, NamesCodesAndShape) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  Show(*runtime, "globalThis.DOMException = ext.domException.DOMException");
  ExpectShows(*runtime, {
      {"(() => { const e = new DOMException('m', 'NotFoundError');"
       " return [e.name, e.message, e.code, e instanceof Error, e instanceof DOMException,"
       " Object.prototype.toString.call(e)].join(); })()",
       "NotFoundError,m,8,true,true,[object DOMException]"},
      {"[new DOMException().name, new DOMException().message === '', new DOMException().code,"
       " new DOMException('x', 'OperationError').code, new DOMException('x', 'Nope').code,"
       " new DOMException('x', 'DataCloneError').code, new DOMException('x', 'InvalidStateError').code"
       "].join()",
       "Error,true,0,0,0,25,11"},
      {"[DOMException.INDEX_SIZE_ERR, DOMException.INVALID_STATE_ERR, DOMException.DATA_CLONE_ERR,"
       " new DOMException().ABORT_ERR, DOMException.VALIDATION_ERR].join()",
       "1,11,25,20,16"},
      {"(() => { 'use strict'; try { DOMException.ABORT_ERR = 1; } catch (e) { return e.name; } })()",
       "TypeError"},
      {"new DOMException('m', 'AbortError').stack.startsWith('AbortError: m\\n    at ')", "true"},
      {"String(new DOMException('m', 'SyntaxError'))", "SyntaxError: m"},
      {"Object.getOwnPropertyDescriptor(DOMException.prototype, 'name').get.call(new Error())",
       "TypeError: Illegal invocation"},
      {"new DOMException(Symbol())",
       "TypeError: Failed to construct 'DOMException': Argument 1 is a symbol, which cannot be "
       "converted to a string."},
      // The shape of a subclass such as the binding's pipeline error.
      {"(() => { class PipelineError extends DOMException {"
       " constructor(m) { super(m, 'GPUPipelineError'); } }"
       " const e = new PipelineError('failed');"
       " return [e.name, e.message, e.code, e instanceof DOMException,"
       " e.stack.startsWith('GPUPipelineError: failed\\n')].join(); })()",
       "GPUPipelineError,failed,0,true,true"},
      {"ext.console.inspect(new DOMException('m', 'NotFoundError')).startsWith("
       "'NotFoundError: m\\n    at ')",
       "true"},
      {"ext.console.inspect({ e: new DOMException('m', 'NotFoundError') }).includes('Symbol')",
       "false"},
  });
}

TEST(DomExceptionTest, OpErrorsBecomeInstancesForEveryName) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  for (const char* name :
       {"OperationError", "AbortError", "InvalidCharacterError", "DataError", "InvalidStateError",
        "NotSupportedError", "NotFoundError", "SyntaxError", "QuotaExceededError",
        "NotAllowedError", "TimeoutError", "EncodingError"}) {
    EXPECT_EQ(Show(*runtime, std::string("(() => { try { throwDom('") + name +
                                 "', 'op text'); } catch (e) { return (e instanceof"
                                 " ext.domException.DOMException) + ' ' + e.name + ' ' +"
                                 " e.message; } })()"),
              std::string("true ") + name + " op text");
  }
}

}  // namespace
}  // namespace zrt::ext
