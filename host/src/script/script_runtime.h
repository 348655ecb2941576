// Script mode: the JavaScript runtime that runs the main module named on the command line, the
// bootstrap hooks through which the host drives it, and one script frame per pump iteration.
//
//   CreateScriptRuntime(app, wake)   once, after the window exists (its handles in Shared)
//   RunScriptFrame(app)              per frame: frame hook, present hook, two loop polls, and
//                                    the decision whether the run ends and with which code
//   CallResizeHook / CallEventsHook  from the window events and the page-message drain
#pragma once

#include <v8-function.h>
#include <v8-persistent-handle.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/src/window/app.h"
#include "platform/window/event_loop.h"
#include "runtime/runtime.h"

namespace zantrel_host {

// A bootstrap hook: a persistent handle to the function, released before its isolate goes.
using Hook = v8::Global<v8::Function>;

// App::script_runtime. Members are declared so that the hooks are released before the runtime
// that owns their isolate.
struct ScriptRuntime {
  std::unique_ptr<zrt::Runtime> runtime;
  Hook frame_hook;
  Hook present_hook;
  Hook resize_hook;
  Hook events_hook;
  // The number of animation-frame callbacks queued, asked before an idle exit.
  Hook queued_hook;
  // The main module's evaluation while it waits on top-level awaits; absent once finished.
  std::optional<zrt::ModuleEvaluation> module_evaluation;
  // An evaluation that failed before it could even be awaited; reported by the next frame.
  std::optional<std::string> evaluation_error;
  bool module_evaluated = false;
};

// Builds the runtime with its six extensions, calls `bootstrap()`, keeps the four hooks, loads
// the main module and starts its evaluation; the result goes to app.script_runtime. The error
// is the text the caller prints after "[host] " before the run ends with exit code 1.
// `wake_loop` wakes the window loop when an asynchronous operation completes on a worker.
// `prepared`, when given, is the runtime PrepareScriptRuntime built earlier: the host's state goes
// into it here instead.
[[nodiscard]] zb::Status CreateScriptRuntime(App& app, std::function<void()> wake_loop,
                                             std::unique_ptr<zrt::Runtime> prepared = nullptr);

// The engine, the isolate and the six extensions with their modules evaluated, built before the
// window and the App's parts exist, so that this work can run beside the rest of start-up (the
// adapter probe). Nothing of it is visible to a script: bootstrap() sets the time origin again.
// A failure is a broken build and ends the process as a panic.
[[nodiscard]] std::unique_ptr<zrt::Runtime> PrepareScriptRuntime();

// Calls a hook with numeric arguments. An exception is printed as "[host] uncaught: " and its
// stack and yields 0; otherwise microtasks run and the result is read as ToInt32 (0 for none).
int32_t CallHook(ScriptRuntime& script, const Hook& hook, std::span<const double> args);

// The resize hook with the new client size (the window events call it when both are non-zero).
void CallResizeHook(App& app, uint32_t width, uint32_t height);

// The events hook with one JSON array text of queued event objects; the result is not used.
void CallEventsHook(App& app, std::string_view events_json);

// One script frame. Ends the run through App::RequestExit: with the script's exit request,
// with 1 after "[host] error: " when the script failed, with 0 once --frames is reached or the
// script has nothing left to do.
void RunScriptFrame(App& app);

// The `wake_loop` of other threads: wakes the window loop; after the loop has ended it does
// nothing.
class WakeLoop {
 public:
  explicit WakeLoop(zplatform::window::LoopProxy proxy) : proxy_(std::move(proxy)) {}
  void operator()() const { proxy_.Wake(); }

 private:
  zplatform::window::LoopProxy proxy_;
};

}  // namespace zantrel_host
