// Surface blocks of the compute pipeline family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUComputePipelineClass() {
  static const ClassDef kDef =
      pending::Labelled(ClassId::kGPUComputePipeline, {pending::Do("getBindGroupLayout", pending::Required(1))});
  return kDef;
}

EntryDef CreateComputePipelineEntry() { return pending::Do("createComputePipeline", pending::Required(1)); }

EntryDef CreateComputePipelineAsyncEntry() { return pending::Do("createComputePipelineAsync", pending::kAsync); }

}  // namespace kestrine
