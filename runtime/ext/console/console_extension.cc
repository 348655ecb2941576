#include "runtime/ext/console/console_extension.h"

#include <v8-array-buffer.h>
#include <v8-container.h>
#include <v8-promise.h>
#include <v8-proxy.h>

#include "platform/clock/clock.h"
#include "runtime/ext/console_js_gen.h"
#include "runtime/runtime.h"

namespace zrt::ext {
namespace {

// now() -> milliseconds on the runtime's clock, for console.time.
void OpConsoleNow(OpCall& call) {
  call.Return(zplatform::TicksToMs(call.runtime().loop().clock().Now()));
}

// promiseDetails(value) -> undefined for a non-promise, else [state, result] with state
// 0 pending, 1 fulfilled, 2 rejected.
void OpConsolePromiseDetails(OpCall& call) {
  if (!call[0]->IsPromise()) return;
  auto promise = call[0].As<v8::Promise>();
  v8::Local<v8::Value> items[2];
  switch (promise->State()) {
    case v8::Promise::kPending:
      items[0] = v8::Integer::New(call.isolate(), 0);
      items[1] = v8::Undefined(call.isolate());
      break;
    case v8::Promise::kFulfilled:
      items[0] = v8::Integer::New(call.isolate(), 1);
      items[1] = promise->Result();
      break;
    case v8::Promise::kRejected:
      items[0] = v8::Integer::New(call.isolate(), 2);
      items[1] = promise->Result();
      break;
  }
  call.Return(v8::Array::New(call.isolate(), items, 2));
}

// proxyDetails(value) -> undefined for a non-proxy, null for a revoked proxy, else its target.
// The formatter shows the target, so that inspecting a proxy runs none of its traps.
void OpConsoleProxyDetails(OpCall& call) {
  if (!call[0]->IsProxy()) return;
  auto proxy = call[0].As<v8::Proxy>();
  if (proxy->IsRevoked()) {
    call.ReturnNull();
    return;
  }
  call.Return(proxy->GetTarget());
}

}  // namespace

Extension MakeConsoleExtension() {
  Extension ext;
  ext.name = "console";
  ext.modules = {
      {"ext:console/messages.js", js::console::kMessagesJs},
      {"ext:console/01_console.js", js::console::k01ConsoleJs},
  };
  ext.ops = {
      {"op_console_now", &OpConsoleNow, {}},
      {"op_console_promise_details", &OpConsolePromiseDetails, {}},
      {"op_console_proxy_details", &OpConsoleProxyDetails, {}},
  };
  return ext;
}

}  // namespace zrt::ext
