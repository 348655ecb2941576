// Surface blocks of the texture family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUTextureClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPUTexture,
      {pending::Get("width"), pending::Get("height"), pending::Get("depthOrArrayLayers"), pending::Get("mipLevelCount"),
       pending::Get("sampleCount"), pending::Get("dimension"), pending::Get("format"), pending::Get("usage"), pending::Do("destroy", pending::kFast),
       pending::Do("createView")});
  return kDef;
}

const ClassDef& GPUTextureViewClass() {
  static const ClassDef kDef = pending::Labelled(ClassId::kGPUTextureView, {});
  return kDef;
}

const ClassDef& GPUExternalTextureClass() {
  static const ClassDef kDef{ClassId::kGPUExternalTexture, {}};
  return kDef;
}

EntryDef CreateTextureEntry() { return pending::Do("createTexture", pending::Required(1)); }

}  // namespace kestrine
