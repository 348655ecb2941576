// Surface blocks of the render pipeline family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPURenderPipelineClass() {
  static const ClassDef kDef =
      pending::Labelled(ClassId::kGPURenderPipeline, {pending::Do("getBindGroupLayout", pending::Required(1))});
  return kDef;
}

EntryDef CreateRenderPipelineEntry() { return pending::Do("createRenderPipeline", pending::Required(1)); }

EntryDef CreateRenderPipelineAsyncEntry() { return pending::Do("createRenderPipelineAsync", pending::kAsync); }

}  // namespace kestrine
