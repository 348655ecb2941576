// Surface blocks of the queue family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUQueueClass() {
  static const ClassDef kDef = pending::Labelled(
      ClassId::kGPUQueue,
      {pending::Do("submit", pending::Required(1)), pending::Do("onSubmittedWorkDone", pending::kAsync),
       pending::Do("writeBuffer", pending::Required(3)), pending::Do("writeTexture", pending::Required(4))});
  return kDef;
}

}  // namespace kestrine
