// The script surface of `GPUCanvasContext`.
#include "kestrine/canvas_gen.h"
#include "kestrine/class_table.h"
#include "kestrine/surface.h"

namespace kestrine {
namespace {

using surface::GPUCanvasContext;

v8::Local<v8::Value> CanvasOf(Call& call, GPUCanvasContext& context) {
  return context.canvas.Get(call.isolate());
}

Outcome<v8::Local<v8::Value>> Configure(Call& call, GPUCanvasContext& context,
                                        GPUCanvasConfiguration config) {
  // Consumes the converted configuration; the error, if there is one, is already an OpError and is
  // passed on as it is.
  if (auto error = surface::CanvasConfigure(call.runtime(), context, std::move(config))) {
    return std::move(*error);
  }
  return v8::Local<v8::Value>(v8::Undefined(call.isolate()));
}

// Registered as a fast method, with BindingState in place of Call: it needs no isolate and has no
// error to return.
Outcome<void> Unconfigure(BindingState& /*state*/, GPUCanvasContext& context) {
  surface::CanvasUnconfigure(context);
  return {};
}

Outcome<v8::Local<v8::Value>> GetCurrentTexture(Call& call, GPUCanvasContext& context) {
  v8::Local<v8::Object> texture;
  // `texture` is filled only on success, so it is read only after this check; the error still has
  // to become an OpError.
  if (auto error = surface::CanvasGetCurrentTexture(call.runtime(), context, &texture)) {
    return error->ToOpError();
  }
  return v8::Local<v8::Value>(texture);
}

}  // namespace

const ClassDef& GPUCanvasContextClass() {
  // Built on the first call and kept for the rest of the run.
  static const ClassDef kDef{
      ClassId::kGPUCanvasContext,
      {Getter<&CanvasOf>("canvas"),
       Method<&Configure, Arg<&ConvertGPUCanvasConfiguration>>("configure", {.required = 1}),
       FastMethod<&Unconfigure>("unconfigure"), Method<&GetCurrentTexture>("getCurrentTexture")}};
  return kDef;
}

}  // namespace kestrine
