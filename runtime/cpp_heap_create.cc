// Built as C++17 (see CMakeLists.txt): V8 10.2's CppHeapCreateParams deletes its copy
// constructor, which in C++20 stops it from being an aggregate, and it has no other
// constructor, so only C++17 aggregate initialisation can make one.
#include <v8-cppgc.h>
#include <v8-platform.h>

#include "runtime/wrapper.h"

namespace zrt {

std::unique_ptr<v8::CppHeap> CreateCppHeap(v8::Platform& platform) {
  return v8::CppHeap::Create(
      &platform, v8::CppHeapCreateParams{
                     {}, v8::WrapperDescriptor(kWrapperTypeField, kWrapperObjectField,
                                               kWrapperEmbedderId)});
}

}  // namespace zrt
