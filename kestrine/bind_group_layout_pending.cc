// Surface blocks of the bind group layout family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUBindGroupLayoutClass() {
  static const ClassDef kDef = pending::Labelled(ClassId::kGPUBindGroupLayout, {});
  return kDef;
}

EntryDef CreateBindGroupLayoutEntry() { return pending::Do("createBindGroupLayout", pending::Required(1)); }

}  // namespace kestrine
