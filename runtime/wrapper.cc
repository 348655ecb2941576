/*
 * Ties native objects to script objects through two internal fields on the wrapper. A template
 * prepared by ConfigureWrapperTemplate yields objects with room for both pointers, AttachWrapper
 * fills them, and UnwrapAny reads them back only after checking the object's shape and class.
 */
#include "runtime/wrapper.h"

#include <v8-cppgc.h>

#include "runtime/runtime.h"

namespace zrt {

cppgc::AllocationHandle& AllocationHandleOf(Runtime& runtime) {
  return runtime.cpp_heap().GetAllocationHandle();
}

void ConfigureWrapperTemplate(v8::Local<v8::ObjectTemplate> templ) {
  templ->SetInternalFieldCount(kWrapperFieldCount);
}

void AttachWrapper(v8::Local<v8::Object> wrapper, const WrapperTypeInfo& type,
                   Wrappable* native) {
  wrapper->SetAlignedPointerInInternalField(kWrapperTypeField,
                                            const_cast<WrapperTypeInfo*>(&type));
  wrapper->SetAlignedPointerInInternalField(kWrapperObjectField, native);
}

Wrappable* UnwrapAny(v8::Local<v8::Value> value, const WrapperTypeInfo& type) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  auto object = value.As<v8::Object>();
  // An object from another template may have no internal fields, and V8 treats reading past the
  // count as a fatal error, so this test must precede the reads.
  if (object->InternalFieldCount() < kWrapperFieldCount) return nullptr;
  if (object->GetAlignedPointerFromInternalField(kWrapperTypeField) != &type) return nullptr;
  return static_cast<Wrappable*>(object->GetAlignedPointerFromInternalField(kWrapperObjectField));
}

}  // namespace zrt
