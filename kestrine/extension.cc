/*
 * Assembles the extension as plain data: module sources, op declarations, one class entry per
 * table element and the state installer; the classes themselves are built only when their stored
 * callback receives a runtime.
 */
#include "kestrine/extension.h"

#include <string>

#include "kestrine/js_gen.h"
#include "kestrine/device_objects.h"
#include "kestrine/fast_draw.h"
#include "kestrine/fast_write.h"
#include "kestrine/lib.h"
#include "runtime/op.h"

namespace kestrine {

zrt::Extension MakeKestrineExtension(const ClassTable& classes) {
  zrt::Extension ext;
  ext.name = "kestrine";
  ext.modules = {
      {std::string(kInitModule), js::k00InitJs},
      {std::string(kWebGpuModule), js::k01WebgpuJs},
      {std::string(kSurfaceModule), js::k02SurfaceJs},
  };
  // The nullopt means no V8 fast-call entry, where the draw ops supply a v8::CFunction.
  ext.ops.push_back(zrt::OpDecl{"op_create_gpu", &OpCreateGpu, std::nullopt});
  ext.ops.push_back(
      zrt::OpDecl{"op_webgpu_device_start_capture", &OpDeviceStartCapture, std::nullopt});
  ext.ops.push_back(
      zrt::OpDecl{"op_webgpu_device_stop_capture", &OpDeviceStopCapture, std::nullopt});
  AddFastDrawOps(ext.ops);
  AddFastWriteOps(ext.ops);
  for (const ClassDef* def : classes) {
    // The callback captures the pointer, not a copy, so each ClassDef must outlive the extension.
    ext.classes.push_back(zrt::OpClass{
        std::string(InfoOf(def->id).name),
        [def](zrt::Runtime& runtime) { return BuildClass(runtime, *def); }});
  }
  ext.init_state = &BindingState::Install;
  return ext;
}

zrt::Extension KestrineInit() { return MakeKestrineExtension(BindingClasses()); }

}  // namespace kestrine
