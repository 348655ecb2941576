// Surface blocks of the command encoder family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUCommandEncoderClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPUCommandEncoder,
      {pending::Do("beginRenderPass", pending::Required(1)), pending::Do("beginComputePass"),
       pending::Do("copyBufferToBuffer", pending::Required(2)), pending::Do("copyBufferToTexture", pending::Required(3)),
       pending::Do("copyTextureToBuffer", pending::Required(3)), pending::Do("copyTextureToTexture", pending::Required(3)),
       pending::Do("clearBuffer", pending::Required(1)), pending::Do("resolveQuerySet", pending::Required(5)),
       pending::Do("buildAccelerationStructures", pending::Required(2)), pending::Do("finish"),
       pending::Do("pushDebugGroup", pending::Required(1)), pending::Do("popDebugGroup", pending::kFast),
       pending::Do("insertDebugMarker", pending::Required(1))});
  return kDef;
}

const ClassDef& GPUCommandBufferClass() {
  static const ClassDef kDef = pending::Labelled(ClassId::kGPUCommandBuffer, {});
  return kDef;
}

EntryDef CreateCommandEncoderEntry() { return pending::Do("createCommandEncoder"); }

}  // namespace kestrine
