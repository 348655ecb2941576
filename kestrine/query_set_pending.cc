// Surface blocks of the query set family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUQuerySetClass() {
  static const ClassDef kDef =
      pending::Labelled(ClassId::kGPUQuerySet, {pending::Do("destroy", pending::kFast), pending::Get("type"), pending::Get("count")});
  return kDef;
}

EntryDef CreateQuerySetEntry() { return pending::Do("createQuerySet", pending::Required(1)); }

}  // namespace kestrine
