// Surface blocks of the sampler family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUSamplerClass() {
  static const ClassDef kDef = pending::Labelled(ClassId::kGPUSampler, {});
  return kDef;
}

EntryDef CreateSamplerEntry() { return pending::Do("createSampler"); }

}  // namespace kestrine
