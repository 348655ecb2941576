// Surface blocks of the buffer family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUBufferClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPUBuffer,
      {pending::Get("size"), pending::Get("usage"), pending::Get("mapState"),
       pending::Do("mapAsync", {.async = true, .required = 1}), pending::Do("getMappedRange"), pending::Do("unmap"),
       pending::Do("destroy", pending::kFast)});
  return kDef;
}

EntryDef CreateBufferEntry() { return pending::Do("createBuffer", pending::Required(1)); }

}  // namespace kestrine
