/*
 * Turns a native X11 window into a GPU surface that scripts can draw to, resize and present. The
 * constructor validates an options object, creates the surface and attaches a record holding it
 * and its size. The first getContext builds a canvas context from that record and caches it there,
 * and present and resize find the context through the same record. Presenting therefore requires
 * an earlier getContext, while resizing does not, because the stored size is passed on when the
 * context is made. Resizing has an ordinary and a fast entry, which meet in one shared function.
 */
#include "kestrine/window_surface.h"

#include <v8-primitive.h>
#include <v8-exception.h>
#include <v8-external.h>
#include <v8-fast-api-calls.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "kestrine/canvas_messages.h"
#include "kestrine/class_table.h"
#include "kestrine/messages.h"
#include "kestrine/surface.h"
#include "kestrine/worker_handles.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace byow {

// The match is exact and case-sensitive. All four names parse, although Construct goes on only
// with x11, so an unknown name and an unsupported system raise different errors.
std::optional<WindowSystem> ParseWindowSystem(std::string_view text) {
  if (text == "cocoa") return WindowSystem::kCocoa;
  if (text == "win32") return WindowSystem::kWin32;
  if (text == "x11") return WindowSystem::kX11;
  if (text == "wayland") return WindowSystem::kWayland;
  return std::nullopt;
}

// Examples: 3.9 gives 3, -1 gives 4294967295, -1.5 gives 0, and 4294967301 (2^32 + 5) gives 5. NaN
// is tested by name because every ordered comparison with it is false.
uint32_t U32FromNumber(double number) {
  if (std::isnan(number) || number <= 0.0) {
    // An Int32 value keeps its bits; -0 and every other negative Number clamp to 0.
    if (number < 0.0 && number >= -2147483648.0 && std::trunc(number) == number) {
      // The step through int32_t is needed, since converting a negative double straight to an
      // unsigned type is undefined.
      return static_cast<uint32_t>(static_cast<int32_t>(number));
    }
    return 0;
  }
  const double truncated = std::trunc(number);
  // As a double this literal rounds to 2^64, so whatever passes the test fits in uint64_t and the
  // cast below is defined. Infinity is caught here too. The low 32 bits of 2^64-1 are all ones,
  // hence UINT32_MAX.
  if (truncated >= 18446744073709551615.0) return UINT32_MAX;  // clamped to 2^64-1
  return static_cast<uint32_t>(static_cast<uint64_t>(truncated));
}

}  // namespace byow

namespace {

using byow::UnsafeWindowSurface;
using surface::GPUCanvasContext;

v8::Local<v8::String> V8String(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// This only sets the pending exception; the caller must return right afterwards.
void ThrowError(zrt::Runtime& runtime, const zrt::OpError& error) {
  v8::Isolate* isolate = runtime.isolate();
  isolate->ThrowException(
      runtime.errors().MakeException(isolate, isolate->GetCurrentContext(), error));
}

// Nothing is coerced, so no script code such as valueOf can run here, and strings or undefined
// give nullopt. A BigInt wraps: -1n gives 4294967295.
std::optional<uint32_t> ToU32(v8::Local<v8::Value> value) {
  if (value->IsNumber()) return byow::U32FromNumber(value.As<v8::Number>()->Value());
  if (value->IsBigInt()) return static_cast<uint32_t>(value.As<v8::BigInt>()->Uint64Value());
  return std::nullopt;
}

// A native pointer wrapped for scripts; null gives the null pointer.
std::optional<void*> ToExternal(v8::Local<v8::Value> value) {
  // This is an optional that holds a null pointer, not an empty one. An explicit null thus passes
  // the type check and is refused later by Construct, while undefined fails at once.
  if (value->IsNull()) return nullptr;
  if (value->IsExternal()) return value.As<v8::External>()->Value();
  return std::nullopt;
}

// One member of the options: a read that throws is "missing field '<name>'" (false, the error
// thrown). A termination is never swallowed.
bool ReadMember(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> options,
                std::string_view name, v8::Local<v8::Value>* out) {
  {
    // The inner block ends the TryCatch before the replacement error is thrown; otherwise it would
    // catch that error as well. A member that is merely absent is no failure here: the read yields
    // undefined, and the caller's conversion decides.
    v8::TryCatch try_catch(isolate);
    if (options->Get(context, V8String(isolate, name)).ToLocal(out)) return true;
    if (try_catch.HasTerminated()) {
      try_catch.ReThrow();
      return false;
    }
  }
  // Thrown once the read's own exception is caught and dropped.
  isolate->ThrowException(v8::Exception::TypeError(V8String(isolate, msg::MissingField(name))));
  return false;
}

// Members are read in a fixed order: system, windowHandle, displayHandle, width, height. Each is
// converted before the next is read, so the first bad one decides the error and later getters do
// not run. The surface is created only after all checks, so an early return leaves nothing to
// undo.
void Construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::HandleScope handles(isolate);
  zrt::Runtime& runtime = zrt::Runtime::From(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (!info.IsConstructCall()) {
    ThrowError(runtime, zrt::OpError::Type(std::string(msg::kIllegalConstructor)));
    return;
  }
  if (!info[0]->IsObject()) {
    ThrowError(runtime, zrt::OpError::Type(std::string(msg::kNotAnObject)));
    return;
  }
  v8::Local<v8::Object> options = info[0].As<v8::Object>();

  v8::Local<v8::Value> value;
  if (!ReadMember(isolate, context, options, "system", &value)) return;
  v8::Local<v8::String> system_text;
  // The conversion can run script code and throw. An absent system becomes the text "undefined"
  // and fails the parse below.
  if (!value->ToString(context).ToLocal(&system_text)) return;  // its exception goes on
  // system_name is a view into this buffer, so the buffer must outlive the error message built
  // from the name.
  v8::String::Utf8Value system_utf8(isolate, system_text);
  const std::string_view system_name(*system_utf8, static_cast<size_t>(system_utf8.length()));
  const std::optional<byow::WindowSystem> system = byow::ParseWindowSystem(system_name);
  if (!system) {
    ThrowError(runtime, zrt::OpError::Type(msg::InvalidSystemKind(system_name)));
    return;
  }

  void* handles_read[2] = {nullptr, nullptr};
  constexpr std::string_view kHandleMembers[2] = {"windowHandle", "displayHandle"};
  for (int i = 0; i < 2; ++i) {
    if (!ReadMember(isolate, context, options, kHandleMembers[i], &value)) return;
    std::optional<void*> handle = ToExternal(value);
    if (!handle) {
      ThrowError(runtime, zrt::OpError::Type(std::string(msg::kExpectedExternal)));
      return;
    }
    handles_read[i] = *handle;
  }
  uint32_t size[2] = {0, 0};
  constexpr std::string_view kSizeMembers[2] = {"width", "height"};
  for (int i = 0; i < 2; ++i) {
    if (!ReadMember(isolate, context, options, kSizeMembers[i], &value)) return;
    std::optional<uint32_t> converted = ToU32(value);
    if (!converted) {
      ThrowError(runtime, zrt::OpError::Type(std::string(msg::kConstructorExpectedU32)));
      return;
    }
    size[i] = *converted;
  }

  const WebGpuInstance* instance = runtime.state().TryGet<WebGpuInstance>();
  // The order matters, as each test dereferences what the previous one found present.
  if (instance == nullptr || !instance->instance || !*instance->instance) {
    ThrowError(runtime, zrt::OpError::Type(std::string(msg::kWebGpuNotInitiated)));
    return;
  }
  // An X11 surface needs both the window and its display.
  if (handles_read[0] == nullptr || handles_read[1] == nullptr) {
    ThrowError(runtime, zrt::OpError::Type(std::string(msg::kInvalidParameters)));
    return;
  }
  // This comes after the handle check, so 'wayland' with a null displayHandle reports invalid
  // parameters, not an invalid system.
  if (*system != byow::WindowSystem::kX11) {
    ThrowError(runtime, zrt::OpError::Type(std::string(msg::kInvalidSystem)));
    return;
  }

  // The descriptor points at this struct through its chain, and sType tells the library which
  // struct it is. Both must stay alive until the create call returns.
  WGPUSurfaceSourceXlibWindow source{};
  source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
  source.display = handles_read[1];
  // The window id travels in the pointer's bits.
  source.window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handles_read[0]));
  WGPUSurfaceDescriptor descriptor{};
  descriptor.nextInChain = &source.chain;
  zplatform::gpu::SurfaceHandle made(
      wgpuInstanceCreateSurface((*instance->instance).get(), &descriptor));
  if (!made) {
    ThrowError(runtime, zrt::OpError::Generic(std::string(msg::kCreateSurfaceFailed)));
    return;
  }

  auto record = std::make_unique<UnsafeWindowSurface>();
  record->surface = std::move(made);
  record->width = size[0];
  record->height = size[1];
  AttachToConstructed(runtime, info, std::move(record));
}

// The maker runs only while the cache is empty, so repeated calls return the same object. The
// context gets its own reference to the surface and the size current at that moment, including any
// earlier resize.
v8::Local<v8::Value> GetContext(Call& call, UnsafeWindowSurface& window) {
  return window.context.Get(call.isolate(), [&] {
    auto record =
        std::make_unique<GPUCanvasContext>(NewRef(window.surface.get()), call.isolate(),
                                           call.info().This(), window.width, window.height);
    return call.Wrap(std::move(record));
  });
}

// Returns null until getContext has run. Present turns that into an error, and Resize simply skips
// the context.
GPUCanvasContext* ContextOf(v8::Isolate* isolate, UnsafeWindowSurface& window) {
  if (window.context.empty()) return nullptr;
  // Filled: the maker never runs.
  v8::Local<v8::Object> object =
      window.context.Get(isolate, [] { return v8::Local<v8::Object>(); });
  return Unwrap<GPUCanvasContext>(object);
}

Outcome<void> Present(Call& call, UnsafeWindowSurface& window) {
  GPUCanvasContext* context = ContextOf(call.isolate(), window);
  if (context == nullptr) return zrt::OpError::Type(std::string(msg::kGetContextNeverCalled));
  if (auto error = surface::CanvasPresent(*context)) return error->ToOpError();
  return {};
}

// The size is stored even without a context: resize(800, 600) before getContext makes the context
// start at 800 by 600. An existing context is told immediately.
void Resize(v8::Isolate* isolate, UnsafeWindowSurface& window, uint32_t width, uint32_t height) {
  window.width = width;
  window.height = height;
  if (GPUCanvasContext* context = ContextOf(isolate, window)) {
    surface::CanvasResize(*context, width, height);
  }
}

constexpr uint8_t kResizeArguments = 2;

// The ordinary entry, reached through the method's script wrapper: (this, width, height, the
// count of arguments the script passed).
void ResizeSlow(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::HandleScope handles(info.GetIsolate());
  Call call(info, glue::SlotOf(info));
  // The count comes from the wrapper, because info.Length() would also include the receiver and
  // the count itself. Anything but an Int32 is taken as 0 and fails the check.
  const int32_t given = info[3]->IsInt32() ? info[3].As<v8::Int32>()->Value() : 0;
  if (given < kResizeArguments) {
    call.Throw(zrt::OpError::Type(
        msg::ArgumentsRequired(call.prefix(), kResizeArguments, static_cast<size_t>(given))));
    return;
  }
  Object* self = glue::CheckReceiver(call, info[0]);
  if (self == nullptr) return;
  // Both sizes are converted before either is applied, so a bad height leaves the width unchanged.
  const std::optional<uint32_t> width = ToU32(info[1]);
  const std::optional<uint32_t> height = ToU32(info[2]);
  if (!width || !height) {
    call.Throw(zrt::OpError::Type(std::string(msg::kResizeExpectedU32)));
    return;
  }
  Resize(call.isolate(), *static_cast<UnsafeWindowSurface*>(self->record()), *width, *height);
  info.GetReturnValue().SetNull();
}

// V8 calls this one from optimised code when both sizes are Numbers; the conversion is the
// ordinary entry's, so the two agree on every value.
void ResizeFast(v8::Local<v8::Object> /*function_receiver*/, v8::Local<v8::Value> self,
                double width, double height, int32_t given, v8::FastApiCallbackOptions& options) {
  // Errors are stashed on the slot instead of thrown, and the checks follow the order of
  // ResizeSlow: the count, then the receiver. No size error exists here, since every double
  // converts.
  const EntrySlot& slot = glue::SlotOf(options);
  if (given < kResizeArguments) {
    glue::StashFastError(slot, zrt::OpError::Type(msg::ArgumentsRequired(
                                   CallPrefixOf(slot.cls->id), kResizeArguments,
                                   static_cast<size_t>(given < 0 ? 0 : given))));
    return;
  }
  Object* object = UnwrapObject(self, ClassId::kUnsafeWindowSurface);
  if (object == nullptr) {
    glue::StashFastError(slot, glue::ReceiverError(ClassId::kUnsafeWindowSurface));
    return;
  }
  Resize(slot.state->runtime().isolate(), *static_cast<UnsafeWindowSurface*>(object->record()),
         byow::U32FromNumber(width), byow::U32FromNumber(height));
}

// Kept at namespace scope because the entry stores a pointer to it.
const v8::CFunction kResizeFast = v8::CFunction::Make(&ResizeFast);

EntryDef ResizeEntry() {
  EntryDef entry;
  entry.name = "resize";
  entry.kind = EntryKind::kMethod;
  entry.fast = true;
  entry.required = kResizeArguments;
  entry.callback = &ResizeSlow;
  entry.fast_function = &kResizeFast;
  return entry;
}

}  // namespace

// The definition is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const ClassDef& UnsafeWindowSurfaceClass() {
  static const ClassDef kDef{ClassId::kUnsafeWindowSurface,
                             {Method<&GetContext>("getContext", {.required = 1}),
                              Method<&Present>("present"), ResizeEntry()},
                             &Construct};
  return kDef;
}

}  // namespace kestrine
