// Surface blocks of the ray tracing family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUBlasClass() {
  static const ClassDef kDef{ClassId::kGPUBlas, {pending::Get("label")}};
  return kDef;
}

const ClassDef& GPUTlasClass() {
  static const ClassDef kDef{ClassId::kGPUTlas,
                             {pending::Get("label"), pending::Get("maxInstances"), pending::Do("setInstance", pending::Required(2)),
                              pending::Do("setInstanceTransforms", pending::Required(1)), pending::Do("clear", pending::kFast)}};
  return kDef;
}

EntryDef CreateBlasEntry() { return pending::Do("createBlas", pending::Required(1)); }

EntryDef CreateTlasEntry() { return pending::Do("createTlas", pending::Required(1)); }

}  // namespace kestrine
