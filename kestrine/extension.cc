#include "kestrine/extension.h"

#include <array>
#include <string_view>
#include <utility>

#include "kestrine/js_gen.h"
#include "kestrine/device_objects.h"
#include "kestrine/lib.h"
#include "kestrine/messages.h"
#include "runtime/op.h"

namespace kestrine {
namespace {

// The function ops whose bodies belong to parts of the binding not built yet, in table order.
constexpr std::array<std::string_view, 23> kPendingOps = {
    "op_webgpu_rpass_set_pipeline",
    "op_webgpu_rpass_set_bind_group",
    "op_webgpu_rpass_set_bind_group_arr",
    "op_webgpu_rpass_set_vertex_buffer",
    "op_webgpu_rpass_set_index_buffer",
    "op_webgpu_rpass_draw",
    "op_webgpu_rpass_draw_indexed",
    "op_webgpu_rpass_draw_indirect",
    "op_webgpu_rpass_set_viewport",
    "op_webgpu_rpass_set_scissor_rect",
    "op_webgpu_rpass_set_stencil_reference",
    "op_webgpu_cpass_set_pipeline",
    "op_webgpu_cpass_set_bind_group",
    "op_webgpu_cpass_set_bind_group_arr",
    "op_webgpu_cpass_dispatch",
    "op_webgpu_cpass_dispatch_indirect",
    "op_webgpu_bundle_set_pipeline",
    "op_webgpu_bundle_set_bind_group",
    "op_webgpu_bundle_set_bind_group_arr",
    "op_webgpu_bundle_set_vertex_buffer",
    "op_webgpu_bundle_set_index_buffer",
    "op_webgpu_bundle_draw",
    "op_webgpu_bundle_draw_indexed",
};

template <size_t kIndex>
void PendingOp(zrt::OpCall& call) {
  call.Throw(zrt::OpError::Generic(msg::OpNotAvailable(kPendingOps[kIndex])));
}

template <size_t... I>
void AddPendingOps(std::vector<zrt::OpDecl>& ops, std::index_sequence<I...>) {
  (ops.push_back(zrt::OpDecl{std::string(kPendingOps[I]), &PendingOp<I>, std::nullopt}), ...);
}

}  // namespace

zrt::Extension MakeKestrineExtension(const ClassTable& classes) {
  zrt::Extension ext;
  ext.name = "kestrine";
  ext.modules = {
      {std::string(kInitModule), js::k00InitJs},
      {std::string(kWebGpuModule), js::k01WebgpuJs},
      {std::string(kSurfaceModule), js::k02SurfaceJs},
  };
  ext.ops.push_back(zrt::OpDecl{"op_create_gpu", &OpCreateGpu, std::nullopt});
  ext.ops.push_back(
      zrt::OpDecl{"op_webgpu_device_start_capture", &OpDeviceStartCapture, std::nullopt});
  ext.ops.push_back(
      zrt::OpDecl{"op_webgpu_device_stop_capture", &OpDeviceStopCapture, std::nullopt});
  AddPendingOps(ext.ops, std::make_index_sequence<kPendingOps.size()>{});
  for (const ClassDef* def : classes) {
    ext.classes.push_back(zrt::OpClass{
        std::string(InfoOf(def->id).name),
        [def](zrt::Runtime& runtime) { return BuildClass(runtime, *def); }});
  }
  ext.init_state = &BindingState::Install;
  return ext;
}

zrt::Extension KestrineInit() { return MakeKestrineExtension(BindingClasses()); }

}  // namespace kestrine
