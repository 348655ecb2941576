// The structured clone op: values the serializer refuses (functions, symbols, native objects,
// shared memory) throw a DOMException named "DataCloneError" with the serializer's text.
#include <string>

#include "runtime/ext/web/clone_serializer.h"
#include "runtime/ext/web/web_ops.h"
#include "runtime/runtime.h"

namespace zrt::ext {
namespace {

void ThrowDataCloneError(void* context, v8::Local<v8::String> message) {
  Runtime& runtime = *static_cast<Runtime*>(context);
  v8::Isolate* isolate = runtime.isolate();
  v8::String::Utf8Value text(isolate, message);
  OpError error = OpError::Dom("DataCloneError", *text ? std::string(*text, text.length()) : "");
  isolate->ThrowException(runtime.errors().MakeException(isolate, runtime.context(), error));
}

// structuredClone(value) -> a deep copy
void OpStructuredClone(OpCall& call) {
  v8::Local<v8::Value> copy;
  if (StructuredCloneValue(call.isolate(), call.context(), call[0], &ThrowDataCloneError,
                           &call.runtime())
          .ToLocal(&copy)) {
    call.Return(copy);
  }
}

}  // namespace

std::vector<OpDecl> CloneOps() { return {{"op_structured_clone", &OpStructuredClone, {}}}; }

}  // namespace zrt::ext
