// Surface blocks of the device family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUDeviceClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPUDevice,
      {pending::Get("features"), pending::Get("limits"), pending::Get("adapterInfo"), pending::Get("queue"), pending::Do("destroy", pending::kFast),
       CreateBufferEntry(), CreateTextureEntry(), CreateSamplerEntry(),
       CreateBindGroupLayoutEntry(), CreatePipelineLayoutEntry(),
       CreateBindGroupEntry(), CreateShaderModuleEntry(),
       CreateComputePipelineEntry(), CreateRenderPipelineEntry(),
       CreateComputePipelineAsyncEntry(), CreateRenderPipelineAsyncEntry(),
       CreateCommandEncoderEntry(), CreateRenderBundleEncoderEntry(),
       CreateQuerySetEntry(), CreateBlasEntry(),
       CreateTlasEntry(), pending::Get("lost"), pending::Do("pushErrorScope", pending::Required(1)),
       pending::Do("popErrorScope", pending::kAsync), pending::Do("startCapture", pending::kFast), pending::Do("stopCapture", pending::kFast)});
  return kDef;
}

const ClassDef& GPUDeviceLostInfoClass() {
  static const ClassDef kDef{ClassId::kGPUDeviceLostInfo, {pending::Get("reason"), pending::Get("message")}};
  return kDef;
}

}  // namespace kestrine
