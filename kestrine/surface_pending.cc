// Surface blocks of the surface family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/messages.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

namespace {
// Until the window-surface family exists, its constructor is the table's "not available".
void PendingSurfaceConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  isolate->ThrowException(v8::Exception::Error(
      v8::String::NewFromUtf8(isolate,
                              msg::NotAvailable("UnsafeWindowSurface", "constructor").c_str())
          .ToLocalChecked()));
}
}  // namespace

const ClassDef& UnsafeWindowSurfaceClass() {
  static const ClassDef kDef{ClassId::kUnsafeWindowSurface,
                             {pending::Do("getContext", pending::Required(1)), pending::Do("present"),
                              pending::Do("resize", {.fast = true, .required = 2})},
                             &PendingSurfaceConstructor};
  return kDef;
}

const ClassDef& GPUCanvasContextClass() {
  static const ClassDef kDef{ClassId::kGPUCanvasContext,
                             {pending::Get("canvas"), pending::Do("configure", pending::Required(1)),
                              pending::Do("unconfigure", pending::kFast), pending::Do("getCurrentTexture")}};
  return kDef;
}

}  // namespace kestrine
