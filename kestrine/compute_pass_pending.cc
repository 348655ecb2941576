// Surface blocks of the compute pass family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUComputePassEncoderClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPUComputePassEncoder,
      {pending::Do("setPipeline", pending::Required(1)), pending::Do("dispatchWorkgroups", pending::Required(1)),
       pending::Do("dispatchWorkgroupsIndirect", pending::Required(2)), pending::Do("end", pending::kFast),
       pending::Do("pushDebugGroup", pending::Required(1)), pending::Do("popDebugGroup", pending::kFast),
       pending::Do("insertDebugMarker", pending::Required(1)), pending::Do("setBindGroup", pending::Required(2)),
       pending::Do("setImmediates", pending::Required(2))});
  return kDef;
}

}  // namespace kestrine
