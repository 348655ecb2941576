#include "host/src/script/script_runtime.h"

#include <v8-exception.h>
#include <v8-isolate.h>
#include <v8-json.h>
#include <v8-primitive.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "host/src/command_line/options.h"
#include "host/src/process/messages.h"
#include "host/src/process/panic.h"
#include "host/src/process/startup_marks.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/script/script_messages.h"
#include "host/src/script/host_ops.h"
#include "host/src/script/script_runtime_extensions.h"
#include "host/src/upscale/reflex.h"
#include "host/src/upscale/streamline.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/upscaler_host.h"
#include "kestrine/worker.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "runtime/error_render.h"
#include "runtime/file_url.h"
#include "runtime/messages.h"

namespace zantrel_host {

namespace {

void DestroyScriptRuntime(ScriptRuntime* script) { delete script; }

v8::Local<v8::String> V8String(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

std::string ToUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text != nullptr ? std::string(*text, static_cast<size_t>(text.length())) : std::string();
}

zb::Error SetupError(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// The argument object of bootstrap(); keys in this order.
nlohmann::ordered_json BootstrapSettings(const Options& options, const std::string& cwd,
                                         bool fsr, const std::optional<std::string>& fg) {
  nlohmann::ordered_json settings;
  settings["args"] = options.script_args;
  settings["cwd"] = cwd;
  settings["backend"] = options.backend;
  settings["presentMode"] = options.present;
  settings["powerPreference"] = options.adapter == "low" ? "low-power" : "high-performance";
  settings["size"] = {options.width, options.height};
  settings["swapchain"] = options.swapchain;
  settings["hud"] = options.hud.has_value();
  // "sl" stays false until the script side of Streamline is wired.
  settings["sl"] = false;
  settings["fsr"] = fsr;
  settings["fg"] = fg ? nlohmann::ordered_json(*fg) : nlohmann::ordered_json(nullptr);
  return settings;
}

// get_bootstrap_hook: the embedded bootstrap always returns all four hooks, so a missing one is
// a broken build and the process stops.
Hook GetBootstrapHook(v8::Isolate* isolate, v8::Local<v8::Context> context,
                      v8::Local<v8::Object> hooks, std::string_view name) {
  v8::Local<v8::Value> value;
  if (!hooks->Get(context, V8String(isolate, name)).ToLocal(&value) || !value->IsFunction()) {
    // A fault of the build itself: the process stops as a panic does, without unwinding through
    // the loop that called in.
    Panic(msg::kHookNotFunction);
  }
  return Hook(isolate, value.As<v8::Function>());
}

// bootstrap() with the settings, then the hooks it returns.
zb::Status Bootstrap(ScriptRuntime& script, const nlohmann::ordered_json& settings) {
  zrt::Runtime& runtime = *script.runtime;
  zrt::Runtime::Scope scope(runtime);
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Context> context = runtime.context();

  v8::Local<v8::Value> bootstrap;
  if (!context->Global()->Get(context, V8String(isolate, "bootstrap")).ToLocal(&bootstrap) ||
      !bootstrap->IsFunction()) {
    return SetupError(std::string(msg::kNoBootstrap));
  }

  v8::Local<v8::Value> argument;
  {
    v8::TryCatch try_catch(isolate);
    if (!v8::JSON::Parse(context, V8String(isolate, settings.dump())).ToLocal(&argument)) {
      return SetupError(
          zrt::DescribeException(isolate, context, try_catch.Exception(), try_catch.Message()));
    }
  }

  v8::Local<v8::Value> result;
  {
    v8::TryCatch try_catch(isolate);
    if (!bootstrap.As<v8::Function>()
             ->Call(context, v8::Undefined(isolate), 1, &argument)
             .ToLocal(&result)) {
      return SetupError(std::string(msg::kBootstrapThrew));
    }
  }
  if (!result->IsObject()) return SetupError(std::string(msg::kBootstrapResult));
  auto hooks = result.As<v8::Object>();
  script.frame_hook = GetBootstrapHook(isolate, context, hooks, "frame");
  script.present_hook = GetBootstrapHook(isolate, context, hooks, "present");
  script.resize_hook = GetBootstrapHook(isolate, context, hooks, "resize");
  script.events_hook = GetBootstrapHook(isolate, context, hooks, "events");
  script.queued_hook = GetBootstrapHook(isolate, context, hooks, "queued");
  return zb::Ok();
}

// The text of what a hook threw: its stack when it has one, else its string form ("" when even
// that fails).
std::string HookExceptionText(v8::Isolate* isolate, v8::Local<v8::Context> context,
                              const v8::TryCatch& try_catch) {
  v8::Local<v8::Value> stack;
  if (try_catch.StackTrace(context).ToLocal(&stack) && stack->IsString()) {
    return ToUtf8(isolate, stack);
  }
  v8::TryCatch inner(isolate);
  v8::Local<v8::String> text;
  if (!try_catch.Exception()->ToString(context).ToLocal(&text)) return "";
  return ToUtf8(isolate, text);
}

// Calls `hook` with `args`; prints what it throws as "[host] uncaught: ". Microtasks run after
// a normal return only.
v8::MaybeLocal<v8::Value> InvokeHook(ScriptRuntime& script, const Hook& hook,
                                     std::span<v8::Local<v8::Value>> args) {
  zrt::Runtime& runtime = *script.runtime;
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Context> context = runtime.context();
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> result;
  if (!hook.Get(isolate)
           ->Call(context, v8::Undefined(isolate), static_cast<int>(args.size()), args.data())
           .ToLocal(&result)) {
    if (try_catch.HasCaught()) {
      WriteStderrLine(msg::UncaughtLine(HookExceptionText(isolate, context, try_catch)));
    }
    return {};
  }
  // The caller's scope has entered the isolate already.
  runtime.loop().PerformMicrotaskCheckpoint();
  return result;
}

// One poll of the event loop and of the pending evaluation (run_loop_poll).
struct FramePoll {
  bool done = false;
  std::optional<std::string> error;
};

// Inside the frame's Runtime::Scope.
void PollScript(ScriptRuntime& script, FramePoll& poll) {
  zrt::Runtime& runtime = *script.runtime;
  if (auto state = runtime.loop().PollOnceInScope(); !state.ok()) {
    poll.error = state.error().message;
  } else {
    poll.done = *state == zrt::LoopState::kIdle;
  }
  if (script.evaluation_error) {
    poll.error = std::move(*script.evaluation_error);
    script.evaluation_error.reset();
    script.module_evaluated = true;
  }
  if (!script.module_evaluation) return;
  auto evaluation = runtime.PollEvaluation(*script.module_evaluation);
  if (evaluation.ok() && *evaluation == zrt::EvaluationState::kPending) return;
  if (!evaluation.ok()) {
    // The runtime takes an await for stalled when its own loop has nothing left; a queued
    // animation-frame callback, which the loop cannot see, still settles it next frame.
    if (evaluation.error().message ==
            zrt::msg::StalledTopLevelAwait(script.module_evaluation->url) &&
        CallHook(script, script.queued_hook, {}) > 0) {
      return;
    }
    poll.error = evaluation.error().message;
  }
  script.module_evaluation.reset();
  script.module_evaluated = true;
}

}  // namespace

std::unique_ptr<zrt::Runtime> PrepareScriptRuntime() {
  auto runtime = zrt::Runtime::Create({.extensions = ScriptExtensionsWithoutHostState()});
  if (!runtime.ok()) Panic(msg::ScriptRuntimeCreateFailed(runtime.error().Text()));
  MarkStartup("runtime prepared");
  return std::move(runtime).value();
}

zb::Status CreateScriptRuntime(App& app, std::function<void()> wake_loop,
                               std::unique_ptr<zrt::Runtime> prepared) {
  auto script = std::unique_ptr<ScriptRuntime, ScriptRuntimeDeleter>(
      new ScriptRuntime(), ScriptRuntimeDeleter{&DestroyScriptRuntime});

  MarkStartup("window");
  if (prepared) {
    PutHostExtensionState(prepared->state(), app.shared, app.own_swapchain, app.hal_canvas,
                          app.upscalers);
    script->runtime = std::move(prepared);
  } else {
    // The runtime with its six extensions and the file-system module loader. The extensions'
    // modules are part of the executable: a failure to start them is a broken build.
    auto runtime = zrt::Runtime::Create({.extensions = ScriptExtensions(
                                             app.shared, app.own_swapchain, app.hal_canvas,
                                             app.upscalers)});
    if (!runtime.ok()) {
      Panic(msg::ScriptRuntimeCreateFailed(runtime.error().Text()));
    }
    script->runtime = std::move(runtime).value();
  }
  // The main thread runs this runtime until it goes: a frame's scopes then enter nothing anew.
  script->runtime->StayEntered();
  MarkStartup("runtime built");
  if (wake_loop) script->runtime->loop().SetWakeHook(std::move(wake_loop));

  std::error_code ec;
  const std::filesystem::path cwd_path = std::filesystem::current_path(ec);
  if (ec) return SetupError(ec.message());
  const std::string cwd = zb::Utf8Lossy(cwd_path.native());

  // bootstrap() with the settings, and its hooks.
  const bool fsr = app.upscalers && app.upscalers->ffx();
  std::optional<std::string> fg;
  if (app.upscalers && app.upscalers->framegen()) {
    fg = FrameGenVariantJsonName(app.upscalers->framegen()->variant());
  }
  TRY(Bootstrap(*script, BootstrapSettings(app.options, cwd, fsr, fg)));
  MarkStartup("bootstrap called");

  // The main module's URL, from the script path as the command line gave it.
  auto url = zrt::ResolveMainModuleUrl(app.options.script, cwd_path.native());
  if (!url.ok()) return SetupError(url.error().message);

  // Its static graph, read, compiled and linked.
  auto loaded = script->runtime->LoadMainModule(*url);
  if (!loaded.ok()) return SetupError(loaded.error().message);
  MarkStartup("main module loaded");

  // The synchronous top-level code runs now; the rest follows the frames.
  auto evaluation = script->runtime->EvaluateModule(*loaded);
  if (evaluation.ok()) {
    script->module_evaluation = std::move(evaluation).value();
  } else {
    script->evaluation_error = evaluation.error().message;
  }

  MarkStartup("main module evaluated");
  app.script_runtime = std::move(script);
  return zb::Ok();
}

namespace {

// CallHook inside the caller's Runtime::Scope.
int32_t CallHookInScope(ScriptRuntime& script, const Hook& hook, std::span<const double> args) {
  v8::Isolate* isolate = script.runtime->isolate();
  std::vector<v8::Local<v8::Value>> values;
  values.reserve(args.size());
  for (double arg : args) values.push_back(v8::Number::New(isolate, arg));
  v8::Local<v8::Value> result;
  if (!InvokeHook(script, hook, values).ToLocal(&result)) return 0;
  // The hooks return small whole numbers: no conversion can run script then.
  if (result->IsInt32()) return result.As<v8::Int32>()->Value();
  v8::TryCatch try_catch(isolate);
  return result->Int32Value(script.runtime->context()).FromMaybe(0);
}

}  // namespace

int32_t CallHook(ScriptRuntime& script, const Hook& hook, std::span<const double> args) {
  zrt::Runtime::Scope scope(*script.runtime);
  return CallHookInScope(script, hook, args);
}

void CallResizeHook(App& app, uint32_t width, uint32_t height) {
  if (!app.script_runtime) return;
  const double args[] = {static_cast<double>(width), static_cast<double>(height)};
  CallHook(*app.script_runtime, app.script_runtime->resize_hook, args);
}

void CallEventsHook(App& app, std::string_view events_json) {
  if (!app.script_runtime) return;
  ScriptRuntime& script = *app.script_runtime;
  zrt::Runtime::Scope scope(*script.runtime);
  v8::Local<v8::Value> arg = V8String(script.runtime->isolate(), events_json);
  (void)InvokeHook(script, script.events_hook, std::span(&arg, 1));
}

void RunScriptFrame(App& app) {
  if (app.exiting || !app.script_runtime) return;
  ScriptRuntime& script = *app.script_runtime;
  // One scope for the whole frame: the frame and present hooks run in its context and handle
  // scope. The isolate itself stays entered between frames (CreateScriptRuntime).
  zrt::Runtime::Scope frame_scope(*script.runtime);

  const zplatform::window::Size size =
      app.shared->window ? app.shared->window->ClientSize() : zplatform::window::Size{0, 0};

  int32_t waiting = 0;
  if (size.width != 0 && size.height != 0) {
    int32_t ran = 0;
    {
      // The callbacks and the present are one task: the present drains what the callbacks
      // posted, and the device thread is not woken for jobs this thread runs itself there.
      kestrine::TaskScope rendering;
      if (app.streamline) BeginFrame(*app.streamline);
      ran = CallHookInScope(script, script.frame_hook, {});
      // Markers 1 and 2 close the simulation: a frame whose callbacks submitted nothing still
      // owes them before its present.
      if (app.streamline) ScriptFrameMarkers(*app.streamline);
      waiting = CallHookInScope(script, script.present_hook, {});
    }
    if (ran > 0) {
      app.frame_count += 1;
      const int64_t now = zplatform::QpcNow();
      if (!app.first_frame_at) app.first_frame_at = now;
      const int64_t since = now > *app.first_frame_at ? now - *app.first_frame_at : 0;
      app.frame_times.push_back(static_cast<double>(since) / zplatform::kClockFrequency);
    }
  }

  // Two non-waiting polls: what the first one settles (a completion, a resolved import) may
  // queue work that the second one finishes in the same frame.
  FramePoll poll;
  PollScript(script, poll);
  PollScript(script, poll);

  if (app.shared->exit_request) {
    app.RequestExit(*app.shared->exit_request);
    return;
  }
  if (poll.error) {
    WriteStderrLine(msg::ScriptErrorLine(*poll.error));
    app.RequestExit(1);
    return;
  }
  if (app.options.frames && app.frame_count >= *app.options.frames) {
    app.RequestExit(0);
    return;
  }
  // Nothing left to do. The present hook counted the waiting callbacks before the loop turns,
  // whose timers and reactions may have requested a frame since: that one still has to run.
  if (script.module_evaluated && poll.done && waiting == 0 && size.width != 0 &&
      CallHook(script, script.queued_hook, {}) == 0) {
    app.RequestExit(0);
  }
}

}  // namespace zantrel_host
