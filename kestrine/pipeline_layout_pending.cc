// Surface blocks of the pipeline layout family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUPipelineLayoutClass() {
  static const ClassDef kDef = pending::Labelled(ClassId::kGPUPipelineLayout, {});
  return kDef;
}

EntryDef CreatePipelineLayoutEntry() { return pending::Do("createPipelineLayout", pending::Required(1)); }

}  // namespace kestrine
