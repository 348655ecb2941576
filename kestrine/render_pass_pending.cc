// Surface blocks of the render pass family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPURenderPassEncoderClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPURenderPassEncoder,
      {pending::Do("setViewport", pending::Required(6)), pending::Do("setScissorRect", pending::Required(4)),
       pending::Do("setBlendConstant", pending::Required(1)), pending::Do("setStencilReference", pending::Required(1)),
       pending::Do("beginOcclusionQuery", pending::Required(1)), pending::Do("endOcclusionQuery", pending::kFast),
       pending::Do("executeBundles", pending::Required(1)), pending::Do("end", pending::kFast), pending::Do("pushDebugGroup", pending::Required(1)),
       pending::Do("popDebugGroup", pending::kFast), pending::Do("insertDebugMarker", pending::Required(1)),
       pending::Do("setBindGroup", pending::Required(2)), pending::Do("setPipeline", pending::Required(1)),
       pending::Do("setIndexBuffer", pending::Required(2)), pending::Do("setVertexBuffer", pending::Required(2)),
       pending::Do("draw", pending::Required(1)), pending::Do("drawIndexed", pending::Required(1)), pending::Do("drawIndirect", pending::Required(2)),
       pending::Do("drawIndexedIndirect", pending::Required(2)), pending::Do("setImmediates", pending::Required(2))});
  return kDef;
}

}  // namespace kestrine
