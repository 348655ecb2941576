/*
 * Gives script its print, error registration, timer and lazy module ops. Apart from printing, the
 * ops check or convert their arguments and hand the work to the runtime's error registry, event
 * loop or module map. Where a conversion fails, the op just returns, because V8 already holds the
 * pending exception. The table at the end ties each op name to its function.
 */
#include "runtime/core_extension.h"

#include <v8-function.h>
#include <v8-primitive.h>

#include <cstdio>
#include <string>

#include "runtime/core_js_gen.h"
#include "runtime/messages.h"
#include "runtime/op_error.h"
#include "runtime/runtime.h"

namespace zrt {
namespace {

// print(text: string, isErr: bool)
void OpPrint(OpCall& call) {
  v8::String::Utf8Value text(call.isolate(), call[0]);
  if (*text == nullptr) return;  // ToString threw; the exception propagates
  std::FILE* stream = call[1]->BooleanValue(call.isolate()) ? stderr : stdout;
  // Writing by byte count keeps text with embedded NULs whole, and no newline is added.
  std::fwrite(*text, 1, static_cast<size_t>(text.length()), stream);
}

template <bool kBuilder>
void OpRegisterError(OpCall& call) {
  if (!call[0]->IsString() || !call[1]->IsFunction()) {
    call.Throw(OpError::Type(std::string(msg::kErrorClassArgs)));
    return;
  }
  v8::String::Utf8Value name(call.isolate(), call[0]);
  std::string key(*name, name.length());
  auto fn = call[1].As<v8::Function>();
  if (kBuilder) {
    call.runtime().errors().RegisterBuilder(call.isolate(), std::move(key), fn);
  } else {
    call.runtime().errors().RegisterClass(call.isolate(), std::move(key), fn);
  }
}

// timerStart(callback: Function, delayMs: number, repeat: bool) -> id
void OpTimerStart(OpCall& call) {
  if (!call[0]->IsFunction()) {
    call.Throw(OpError::Type(std::string(msg::kTimerCallbackNotFunction)));
    return;
  }
  double delay = 0;
  // The conversion may run script, such as a valueOf, and is empty if that throws. An undefined
  // delay becomes NaN, which StartTimer counts as 0.
  if (!call[1]->NumberValue(call.context()).To(&delay)) return;
  bool repeat = call[2]->BooleanValue(call.isolate());
  call.Return(call.runtime().loop().StartTimer(call[0].As<v8::Function>(), delay, repeat));
}

// timerCancel(id: number)
void OpTimerCancel(OpCall& call) {
  uint32_t id = 0;
  // Converts as ToUint32 does: undefined becomes 0 and -1 becomes 4294967295.
  if (!call[0]->Uint32Value(call.context()).To(&id)) return;
  call.runtime().loop().CancelTimer(id);
}

// loadLazyModule(specifier: string) -> namespace
void OpLoadLazyModule(OpCall& call) {
  v8::String::Utf8Value specifier(call.isolate(), call[0]);
  if (*specifier == nullptr) return;
  v8::Local<v8::Value> name_space;
  if (call.runtime()
          .modules()
          .EvaluateBuiltinNow(std::string_view(*specifier, specifier.length()))
          .ToLocal(&name_space)) {
    call.Return(name_space);
  }
}

}  // namespace

Extension MakeCoreExtension() {
  Extension ext;
  ext.name = "core";
  ext.modules = {{std::string(kCoreModuleSpecifier), js::kCoreModJs}};
  ext.ops = {
      {"op_print", &OpPrint, {}},
      {"op_register_error_class", &OpRegisterError<false>, {}},
      {"op_register_error_builder", &OpRegisterError<true>, {}},
      {"op_timer_start", &OpTimerStart, {}},
      {"op_timer_cancel", &OpTimerCancel, {}},
      {"op_load_lazy_module", &OpLoadLazyModule, {}},
  };
  return ext;
}

}  // namespace zrt
