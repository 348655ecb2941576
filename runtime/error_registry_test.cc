/*
 * Checks from script that an OpError thrown by an op arrives as the right JavaScript exception.
 * Small ops throw by class name, DOM name or errno, a script module defines the error classes, and
 * the fixture builds a runtime holding both. Registration waits behind `registerAll`, so the same
 * calls can be tried before and after it. `describe` folds each outcome into one
 * "kind/name/message" string for the comparison.
 */
#include "runtime/error_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/messages.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zrt {
namespace {

using testing::Eval;

// Gives an empty string when the conversion throws, which shows as a null `*text`; otherwise it
// copies by length, so embedded NULs survive.
std::string Utf8(OpCall& call, int index) {
  v8::String::Utf8Value text(call.isolate(), call[index]);
  return *text ? std::string(*text, text.length()) : std::string();
}

// throwError(className, message)
void OpTestThrow(OpCall& call) { call.Throw(OpError{Utf8(call, 0), Utf8(call, 1)}); }
// throwDom(name, message)
void OpTestThrowDom(OpCall& call) { call.Throw(OpError::Dom(Utf8(call, 0), Utf8(call, 1))); }
// throwErrno(errno)
void OpTestThrowErrno(OpCall& call) {
  // An argument whose conversion throws counts as errno 0.
  call.Throw(OpError::FromErrno(call[0]->Int32Value(call.context()).FromMaybe(0)));
}
// open(path): opens and closes a file; a failure is thrown from errno.
void OpTestOpen(OpCall& call) {
  int fd = open(Utf8(call, 0).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno tells of the latest failure, so it is read before anything else in this branch runs.
    call.Throw(OpError::FromErrno(errno));
    return;
  }
  close(fd);
}

// A stand-in for the web layer's DOMException, registered the way the bootstrap will.
constexpr char kRegistrations[] = R"js(
import { core } from "ext:core/mod.js";
class DOMException extends Error {
  constructor(message, name) { super(message); this.name = name; }
}
class NotFound extends Error {
  constructor(message) { super(message); this.name = "NotFound"; }
}
class Grumpy extends Error {
  constructor() { throw new Error("constructor refused"); }
}
globalThis.DOMException = DOMException;
globalThis.NotFound = NotFound;
globalThis.registerBad = () => core.registerErrorClass("X", 5);
globalThis.registerAll = () => {
  core.registerErrorClass("NotFound", NotFound);
  core.registerErrorClass("Grumpy", Grumpy);
  core.registerErrorBuilder("DOMExceptionInvalidStateError",
                            (msg) => new DOMException(msg, "InvalidStateError"));
  core.registerErrorBuilder("DOMExceptionAbortError", (msg) => new DOMException(msg, "AbortError"));
};
globalThis.describe = (fn) => {
  try { fn(); return "no throw"; } catch (e) {
    const kind = e instanceof DOMException ? "DOMException" : e instanceof NotFound ? "NotFound"
      : e instanceof RangeError ? "RangeError" : e instanceof TypeError ? "TypeError"
      : e instanceof Error ? "Error" : typeof e;
    return `${kind}/${e.name}/${e.message}`;
  }
};
)js";

// gtest makes a new fixture for each test, so classes registered in one test do not reach the
// runtime of another.
class ErrorRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // V8 has to be initialised before a runtime can make its isolate.
    testing::StartTestV8();
    Extension ext = testing::ExposeOps(
        "errors_test", "errorOps",
        {"op_test_throw", "op_test_throw_dom", "op_test_throw_errno", "op_test_open"},
        kRegistrations);
    // These names repeat the list given to ExposeOps; script reaches them through `errorOps`, as
    // in `errorOps.op_test_open`.
    ext.ops = {{"op_test_throw", &OpTestThrow},
               {"op_test_throw_dom", &OpTestThrowDom},
               {"op_test_throw_errno", &OpTestThrowErrno},
               {"op_test_open", &OpTestOpen}};
    std::vector<Extension> extensions;
    // Moved in with push_back, since a braced list would copy the extension.
    extensions.push_back(std::move(ext));
    auto made = Runtime::Create({.extensions = std::move(extensions)});
    // A failed ASSERT returns from SetUp and gtest then skips the test body, so no test reads a
    // null `runtime_`.
    ASSERT_TRUE(made.ok()) << made.error().message;
    runtime_ = std::move(made).value();
  }

  std::unique_ptr<Runtime> runtime_;
};

// Rows whose two results differ have an entry made by `registerAll`: 'AbortError' goes from a
// plain Error to a DOMException, and ENOENT, reported as NotFound, becomes an instance of that
// class. Rows with equal results show what registration leaves alone, such as engine classes and
// names without an entry. The name is right even before registration, because the fallback sets it
// on a plain Error.
TEST_F(ErrorRegistryTest, OpErrorsBecomeTheirRegisteredClass) {
  struct Case {
    std::string call;
    std::string before;  // before registration
    std::string after;
  };
  const Case cases[] = {
      {"errorOps.op_test_throw('TypeError', 'bad type')", "TypeError/TypeError/bad type",
       "TypeError/TypeError/bad type"},
      {"errorOps.op_test_throw('RangeError', 'too big')", "RangeError/RangeError/too big",
       "RangeError/RangeError/too big"},
      {"errorOps.op_test_throw('Error', 'plain')", "Error/Error/plain", "Error/Error/plain"},
      {"errorOps.op_test_throw_dom('InvalidStateError', 'not configured')",
       "Error/InvalidStateError/not configured",
       "DOMException/InvalidStateError/not configured"},
      {"errorOps.op_test_throw_dom('AbortError', 'stopped')", "Error/AbortError/stopped",
       "DOMException/AbortError/stopped"},
      {"errorOps.op_test_throw_dom('OperationError', 'no builder')",
       "Error/OperationError/no builder", "Error/OperationError/no builder"},
      {"errorOps.op_test_throw_errno(" + std::to_string(ENOENT) + ")",
       "Error/NotFound/No such file or directory", "NotFound/NotFound/No such file or directory"},
      {"errorOps.op_test_throw_errno(" + std::to_string(EEXIST) + ")",
       "Error/AlreadyExists/File exists", "Error/AlreadyExists/File exists"},
      {"errorOps.op_test_throw_errno(" + std::to_string(EACCES) + ")",
       "Error/Error/Permission denied", "Error/Error/Permission denied"},
      {"errorOps.op_test_open('/nonexistent/zrt/file')",
       "Error/NotFound/No such file or directory", "NotFound/NotFound/No such file or directory"},
      // A constructor that throws cannot replace the op's error with its own.
      {"errorOps.op_test_throw('Grumpy', 'kept')", "Error/Grumpy/kept", "Error/Grumpy/kept"},
  };
  // This pass has to come before `registerAll`, as nothing here takes a registration back. The
  // call is printed on failure to tell the rows apart.
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(*runtime_, "describe(() => " + c.call + ")"), c.before) << c.call;
  }
  EXPECT_EQ(Eval(*runtime_, "registerAll(); 'ok'"), "ok");
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(*runtime_, "describe(() => " + c.call + ")"), c.after) << c.call;
  }
}

// `registerBad` passes 5 where a function belongs. `describe` calls it and catches the TypeError
// in script, so the check covers both the error's class and its exact message.
TEST_F(ErrorRegistryTest, RegistrationNeedsANameAndAFunction) {
  EXPECT_EQ(Eval(*runtime_, "describe(registerBad)"),
            "TypeError/TypeError/" + std::string(msg::kErrorClassArgs));
}

}  // namespace
}  // namespace zrt
