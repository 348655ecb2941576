/*
 * Runs the page's scripts on a V8 runtime that lives on a thread of its own, driven from other
 * threads. Scripts, messages, buffers and frames are turned into closures on a queue guarded by a
 * mutex; Main takes them one at a time and follows each with a microtask checkpoint and one poll
 * of the runtime. The first task builds the runtime, runs page_env.js for the handle that later
 * calls go through, and then runs the wire script. What the page sends comes back through native
 * ops to the PageOutput callbacks, on the page's thread. The destructor stops the loop,
 * interrupting a script that is still running, and joins the thread.
 */
#include "host/src/wire/testing/page_isolate.h"

#include <v8-array-buffer.h>
#include <v8-context.h>
#include <v8-exception.h>
#include <v8-function.h>
#include <v8-object.h>
#include <v8-primitive.h>
#include <v8-script.h>

#include <chrono>
#include <future>
#include <utility>

#include "host/src/wire/page_script.h"
#include "platform/clock/clock.h"
#include "platform/thread/thread_name.h"
#include "runtime/error_render.h"
#include "runtime/ext/console/console_extension.h"
#include "runtime/ext/url/url_extension.h"
#include "runtime/ext/web/web_extension.h"
#include "runtime/ext/webidl/webidl_extension.h"
#include "runtime/runtime.h"
#include "runtime/v8_process.h"
#include "wire_page_env_js_gen.h"

namespace zantrel_host::wire::testing {
namespace {

// The page's native functions, reached from the ops through the runtime's state.
struct PageOps {
  // Both pointers are borrowed from the PageIsolate. They stay valid because its destructor joins
  // the thread, and Main destroys the runtime before that thread ends.
  const PageOutput* output = nullptr;
  PageIsolate* page = nullptr;
};

// V8 leaves the text null when the conversion throws, and an empty string is returned then.
// Passing the length keeps any NUL characters inside the text.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// Runs the callback on the page's thread, in the middle of the calling script, so the script does
// not go on until `post` returns.
void OpPagePost(zrt::OpCall& call) {
  call.state<PageOps>().output->post(Utf8(call.isolate(), call[0]));
}

void OpPagePrint(zrt::OpCall& call) {
  std::string text = Utf8(call.isolate(), call[0]);
  // Drops one newline at most, so "a\n\n" is printed as "a\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  call.state<PageOps>().output->print(text, call[1]->BooleanValue(call.isolate()));
}

void OpPageUncaught(zrt::OpCall& call) {
  call.state<PageOps>().output->uncaught(Utf8(call.isolate(), call[0]));
}

// A task of its own for a function of the page (its MessageChannel).
void OpPageQueueTask(zrt::OpCall& call) {
  // QueueFunction casts its argument to a function without looking, so anything else has to be
  // turned away here.
  if (!call[0]->IsFunction()) return;
  call.state<PageOps>().page->QueueFunction(call);
}

void OpPageExit(zrt::OpCall& call) {
  double code = 0;
  if (!call[0]->NumberValue(call.context()).To(&code)) code = 1;
  call.state<PageOps>().output->exit(static_cast<int>(code));
}

// Puts the web globals the page environment builds on in place, and the native functions.
constexpr std::string_view kEntryJs = R"js(
import {
  op_page_post, op_page_print, op_page_uncaught, op_page_exit, op_page_queue_task,
} from "ext:core/ops";
import { Console } from "ext:console/01_console.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import * as performance from "ext:web/15_performance.js";
import * as encoding from "ext:web/08_text_encoding.js";
import { setTimeout, clearTimeout } from "ext:web/02_timers.js";

performance.setTimeOrigin(Date.now());
const hidden = (value) => ({ value, configurable: true, writable: true, enumerable: false });
Object.defineProperties(globalThis, {
  DOMException: hidden(DOMException),
  Performance: hidden(performance.Performance),
  performance: hidden(performance.performance),
  TextEncoder: hidden(encoding.TextEncoder),
  TextDecoder: hidden(encoding.TextDecoder),
  console: hidden(new Console(op_page_print)),
  setTimeout: hidden(setTimeout),
  clearTimeout: hidden(clearTimeout),
  __pageNative: hidden({
    post: op_page_post, print: op_page_print, uncaught: op_page_uncaught, exit: op_page_exit,
    queueTask: op_page_queue_task,
  }),
});
)js";

// The op names registered here must match the ones that the entry module imports. `output` and
// `page` are captured as bare pointers and must outlive the runtime.
zrt::Extension PageExtension(const PageOutput* output, PageIsolate* page) {
  zrt::Extension ext;
  ext.name = "wire_page";
  ext.entry_point = "ext:wire_page/entry.js";
  ext.modules.push_back({ext.entry_point, kEntryJs});
  ext.ops = {{"op_page_post", &OpPagePost, {}},
             {"op_page_print", &OpPagePrint, {}},
             {"op_page_uncaught", &OpPageUncaught, {}},
             {"op_page_exit", &OpPageExit, {}},
             {"op_page_queue_task", &OpPageQueueTask, {}}};
  // Puts PageOps into the runtime's state, where every op of this extension looks it up.
  ext.init_state = [output, page](zrt::StateStore& state) {
    state.Put(PageOps{output, page});
    state.Put(zrt::ext::TimersPermission{});
  };
  return ext;
}

// The length is passed along because a string_view need not end in NUL. The caller must have a
// handle scope open, and ToLocalChecked ends the process if the string cannot be made.
v8::Local<v8::String> String(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// The shortest distance between two automatic frames, in clock ticks: a sixtieth of a second.
constexpr int64_t kFrameTicks = zplatform::kClockFrequency / 60;

}  // namespace

// The V8 state of the page. It lives on Main's stack and is touched by the page's thread alone, so
// it needs no lock.
struct PageIsolate::Js {
  std::unique_ptr<zrt::Runtime> runtime;
  v8::Global<v8::Object> env;  // page_env.js's handle

  // Runs a classic script; the completion value, or empty after reporting its exception.
  v8::MaybeLocal<v8::Value> Run(const PageOutput& output, std::string_view source,
                                std::string_view name) {
    v8::Isolate* isolate = runtime->isolate();
    // Handles made here are released on return, except for the result, which Escape moves to the
    // caller's scope; a caller therefore needs a scope of its own.
    v8::EscapableHandleScope handles(isolate);
    v8::Local<v8::Context> context = runtime->context();
    v8::TryCatch try_catch(isolate);
    v8::ScriptOrigin origin(isolate, String(isolate, name));
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> result;
    // A syntax error and an exception at run time take the same path: reported once, with an empty
    // result for the caller.
    if (!v8::Script::Compile(context, String(isolate, source), &origin).ToLocal(&script) ||
        !script->Run(context).ToLocal(&result)) {
      output.uncaught(zrt::RenderCaught(isolate, context, try_catch));
      return {};
    }
    return handles.Escape(result);
  }

  // Calls env[name](args...); an exception goes to `uncaught`.
  v8::MaybeLocal<v8::Value> Call(const PageOutput& output, const char* name, int argc,
                                 v8::Local<v8::Value>* argv) {
    v8::Isolate* isolate = runtime->isolate();
    v8::EscapableHandleScope handles(isolate);
    v8::Local<v8::Context> context = runtime->context();
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Object> object = env.Get(isolate);
    v8::Local<v8::Value> function;
    v8::Local<v8::Value> result;
    if (!object->Get(context, String(isolate, name)).ToLocal(&function) ||
        !function->IsFunction() ||
        !function.As<v8::Function>()->Call(context, object, argc, argv).ToLocal(&result)) {
      // A missing property, or one that is not a function, ends up here without an exception, and
      // then there is nothing to report.
      if (try_catch.HasCaught()) output.uncaught(zrt::RenderCaught(isolate, context, try_catch));
      return {};
    }
    return handles.Escape(result);
  }
};

PageIsolate::PageIsolate(PageIsolateOptions options) : options_(std::move(options)) {
  // Terminating a script during shutdown makes it fail like any other, so reports are dropped once
  // stopping_ is set. The given callback is moved into the wrapper before the wrapper takes its
  // place.
  options_.output.uncaught = [this, report = std::move(options_.output.uncaught)](std::string_view text) {
    if (!stopping_.load() && report) report(text);
  };
}

std::unique_ptr<PageIsolate> PageIsolate::Start(PageIsolateOptions options) {
  // V8 as the runtime's tests start it: collectable wrappers, no background recompilation.
  zrt::StartV8({.extra_flags = "--expose-gc --allow-natives-syntax --no-concurrent-recompilation"});
  std::unique_ptr<PageIsolate> page(new PageIsolate(std::move(options)));
  // The environment and the wire script are the first task, so the page is not idle before
  // they ran.
  page->Queue([self = page.get()] {
    const PageOutput& output = self->options_.output;
    zrt::RuntimeOptions runtime_options;
    runtime_options.clock = self->options_.clock;
    runtime_options.extensions.push_back(zrt::ext::MakeWebIdlExtension());
    runtime_options.extensions.push_back(zrt::ext::MakeConsoleExtension());
    runtime_options.extensions.push_back(zrt::ext::MakeUrlExtension());
    runtime_options.extensions.push_back(zrt::ext::MakeWebExtension());
    runtime_options.extensions.push_back(PageExtension(&output, self));
    auto runtime = zrt::Runtime::Create(std::move(runtime_options));
    // After a failure the runtime stays empty. The thread lives on, later tasks return without
    // doing anything, and Eval answers "threw: no page".
    if (!runtime.ok()) {
      output.uncaught(runtime.error().message);
      return;
    }
    self->js_->runtime = std::move(runtime).value();
    // Published for the destructor, which runs on another thread and needs the isolate to
    // interrupt a script.
    self->isolate_.store(self->js_->runtime->isolate());
    zrt::Runtime::Scope scope(*self->js_->runtime);
    v8::Local<v8::Value> env;
    // The script's completion value must be the object whose functions Call looks up. Without it
    // env stays empty: messages, buffers and frames are then ignored, while RunScript and Eval
    // still work.
    if (!self->js_->Run(output, js::kPageEnvJs, "page_env.js").ToLocal(&env) || !env->IsObject()) {
      return;
    }
    self->js_->env.Reset(self->js_->runtime->isolate(), env.As<v8::Object>());
    std::string script = PageScript(self->options_.cfg_json);
    if (!self->options_.frame_extra.empty()) {
      // The last "})();" closes the function that wraps the script, so the extra code lands inside
      // it and can use its local names. If the marker is not found, the script runs unchanged.
      const size_t end = script.rfind("})();");
      if (end != std::string::npos) script.insert(end, self->options_.frame_extra + "\n");
    }
    self->js_->Run(output, script, "gpu-wire.js");
  });
  // The thread starts after the set-up task is queued, so Main finds that task first.
  page->thread_ = std::jthread([self = page.get()] { self->Main(); });
  zplatform::SetThreadName(page->thread_, "wire-page");
  return page;
}

PageIsolate::~PageIsolate() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // stop_ is read by the loop under the mutex; this atomic is for the `uncaught` wrapper, which
    // runs without it.
    stopping_.store(true);
    // A page spinning on the ring (or looping forever) never comes back by itself.
    if (busy_) {
      // TerminateExecution may be called from another thread. Holding the mutex keeps the isolate
      // alive meanwhile, since Main must take the same mutex to clear the pointer before it
      // destroys the runtime.
      if (void* isolate = isolate_.load()) static_cast<v8::Isolate*>(isolate)->TerminateExecution();
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PageIsolate::Queue(std::function<void()> run) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back({std::move(run)});
  }
  wake_.notify_all();
}

bool PageIsolate::Idle() const {
  std::lock_guard lock(mutex_);
  // A task that has left the queue but is still running counts as work. Pending animation frames
  // do not, so a page that keeps asking for frames can still be idle.
  return tasks_.empty() && !busy_;
}

void PageIsolate::Main() {
  Js js;
  js_ = &js;
  const PageOutput& output = options_.output;
  zplatform::Clock& clock = *options_.clock;
  // Starting at the present time makes the first requested frame due at once.
  int64_t next_frame = clock.Now();
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_) break;
        // Queued tasks go ahead of frames, so a frame is made only when the queue is empty.
        if (!tasks_.empty()) break;
        if (options_.auto_frames && frames_pending_) {
          const int64_t now = clock.Now();
          if (now >= next_frame) {
            // Counted from now and not from the missed deadline, so a page that fell behind does
            // not run a burst of frames to catch up.
            next_frame = now + kFrameTicks;
            // Pushed straight onto the queue because the mutex is already held, and Queue() would
            // lock it again. As a task, the frame gets the same checkpoint and poll as the others.
            tasks_.push_back({[this] {
              if (js_->runtime && !js_->env.IsEmpty()) {
                zrt::Runtime::Scope scope(*js_->runtime);
                js_->Call(options_.output, "runFrame", 0, nullptr);
              }
            }});
            break;
          }
          // A new task or a stop ends this wait early, so everything is checked again from the
          // top.
          wake_.wait_for(lock, std::chrono::nanoseconds(next_frame - now));
          continue;
        }
        wake_.wait(lock);
      }
      if (stop_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // Set under the same lock as the pop, so Idle() never sees an empty queue while the task has
      // yet to run.
      busy_ = true;
    }
    // Runs without the mutex, since a task may queue more work, as the page's queueTask function
    // does.
    task.run();
    bool frames = false;
    if (js.runtime) {
      js.runtime->PerformMicrotaskCheckpoint();
      if (auto polled = js.runtime->PollOnce(); !polled.ok()) output.uncaught(polled.error().message);
      if (!js.env.IsEmpty()) {
        zrt::Runtime::Scope scope(*js.runtime);
        v8::Local<v8::Value> pending;
        // If the call fails, `frames` stays false and no automatic frame is made.
        frames = js.Call(output, "framesPending", 0, nullptr).ToLocal(&pending) &&
                 pending->BooleanValue(js.runtime->isolate());
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Cleared only after the checkpoint and the poll, so an idle page has also finished the
      // microtasks that its last task left behind.
      busy_ = false;
      frames_pending_ = frames;
    }
    // Called without the mutex, so the callback can ask Idle() without blocking itself.
    if (output.changed) output.changed();
  }
  // Script handles go before the runtime, the runtime on the thread that made it.
  js.env.Reset();
  {
    std::lock_guard lock(mutex_);
    // Cleared under the mutex, so a destructor that holds it sees either a living isolate or null.
    isolate_.store(nullptr);
  }
  js.runtime.reset();
  js_ = nullptr;
}

void PageIsolate::RunScript(std::string source, std::string name) {
  Queue([this, source = std::move(source), name = std::move(name)] {
    if (!js_->runtime) return;
    zrt::Runtime::Scope scope(*js_->runtime);
    js_->Run(options_.output, source, name);
  });
}

void PageIsolate::DeliverMessage(std::string json) {
  Queue([this, json = std::move(json)] {
    if (!js_->runtime || js_->env.IsEmpty()) return;
    zrt::Runtime::Scope scope(*js_->runtime);
    v8::Local<v8::Value> argv[] = {String(js_->runtime->isolate(), json)};
    js_->Call(options_.output, "deliverMessage", 1, argv);
  });
}

void PageIsolate::DeliverBuffer(void* data, size_t bytes, std::string additional_data_json) {
  // The pointer is captured, not the bytes, so the page shares the memory with its owner and sees
  // later writes to it.
  Queue([this, data, bytes, json = std::move(additional_data_json)] {
    if (!js_->runtime || js_->env.IsEmpty()) return;
    zrt::Runtime::Scope scope(*js_->runtime);
    v8::Isolate* isolate = js_->runtime->isolate();
    // The memory belongs to the region, which outlives the page: nothing to free.
    std::shared_ptr<v8::BackingStore> store = v8::SharedArrayBuffer::NewBackingStore(
        data, bytes, [](void*, size_t, void*) {}, nullptr);
    v8::Local<v8::Value> argv[] = {v8::SharedArrayBuffer::New(isolate, std::move(store)),
                                   String(isolate, json)};
    js_->Call(options_.output, "deliverBuffer", 2, argv);
  });
}

void PageIsolate::QueueFunction(zrt::OpCall& call) {
  // std::function needs a closure that can be copied and a v8::Global can only be moved, so the
  // handle is held through a shared pointer. The Global also keeps the function from being
  // collected until the task runs.
  auto function =
      std::make_shared<v8::Global<v8::Function>>(call.isolate(), call[0].As<v8::Function>());
  Queue([this, function] {
    if (!js_->runtime) return;
    zrt::Runtime::Scope scope(*js_->runtime);
    v8::Isolate* isolate = js_->runtime->isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = js_->runtime->context();
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> result;
    const bool called =
        function->Get(isolate)->Call(context, v8::Undefined(isolate), 0, nullptr).ToLocal(&result);
    if (!called && try_catch.HasCaught()) {
      options_.output.uncaught(zrt::RenderCaught(isolate, context, try_catch));
    }
  });
}

void PageIsolate::RunFrame() {
  // Does not look at auto_frames or at whether the page asked for a frame, so frames can be
  // stepped by hand.
  Queue([this] {
    if (!js_->runtime || js_->env.IsEmpty()) return;
    zrt::Runtime::Scope scope(*js_->runtime);
    js_->Call(options_.output, "runFrame", 0, nullptr);
  });
}

// Blocks until the page's thread has evaluated the expression. It must not be called on that
// thread, for instance from an output callback, because it would wait for itself.
std::string PageIsolate::Eval(std::string expression) {
  std::promise<std::string> result;
  std::future<std::string> value = result.get_future();
  // Capturing the promise by reference works because this function stays in value.get() until the
  // task has set it.
  Queue([this, &result, expression = std::move(expression)] {
    if (!js_->runtime) {
      result.set_value("threw: no page");
      return;
    }
    zrt::Runtime::Scope scope(*js_->runtime);
    v8::Isolate* isolate = js_->runtime->isolate();
    v8::Local<v8::Context> context = js_->runtime->context();
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> out;
    if (!v8::Script::Compile(context, String(isolate, expression)).ToLocal(&script) ||
        !script->Run(context).ToLocal(&out)) {
      result.set_value("threw: " + zrt::RenderCaught(isolate, context, try_catch));
      return;
    }
    // The value is handed over before the checkpoint and poll that follow the task, so the page
    // may still be busy when Eval returns.
    result.set_value(Utf8(isolate, out));
  });
  return value.get();
}

}  // namespace zantrel_host::wire::testing
