// Surface blocks of the shader module family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

const ClassDef& GPUShaderModuleClass() {
  static const ClassDef kDef =
      pending::Labelled(ClassId::kGPUShaderModule, {pending::Do("getCompilationInfo")});
  return kDef;
}

const ClassDef& GPUCompilationInfoClass() {
  static const ClassDef kDef{ClassId::kGPUCompilationInfo, {pending::Get("messages")}};
  return kDef;
}

const ClassDef& GPUCompilationMessageClass() {
  static const ClassDef kDef{ClassId::kGPUCompilationMessage,
                             {pending::Get("message"), pending::Get("type"), pending::Get("lineNum"), pending::Get("linePos"),
                              pending::Get("offset"), pending::Get("length")}};
  return kDef;
}

EntryDef CreateShaderModuleEntry() { return pending::Do("createShaderModule", pending::Required(1)); }

}  // namespace kestrine
