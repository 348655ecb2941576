// Surface blocks of the render bundle family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPURenderBundleEncoderClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPURenderBundleEncoder,
      {pending::Do("finish"), pending::Do("pushDebugGroup", pending::Required(1)), pending::Do("popDebugGroup", pending::kFast),
       pending::Do("insertDebugMarker", pending::Required(1)), pending::Do("setBindGroup", pending::Required(2)),
       pending::Do("setPipeline", pending::Required(1)), pending::Do("setIndexBuffer", pending::Required(2)),
       pending::Do("setVertexBuffer", pending::Required(2)), pending::Do("draw", pending::Required(1)),
       pending::Do("drawIndexed", pending::Required(1)), pending::Do("drawIndirect", pending::Required(2)),
       pending::Do("drawIndexedIndirect", pending::Required(2)), pending::Do("setImmediates", pending::Required(2))});
  return kDef;
}

const ClassDef& GPURenderBundleClass() {
  static const ClassDef kDef = pending::Labelled(ClassId::kGPURenderBundle, {});
  return kDef;
}

EntryDef CreateRenderBundleEncoderEntry() { return pending::Do("createRenderBundleEncoder", pending::Required(1)); }

}  // namespace kestrine
