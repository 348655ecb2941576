// Native objects owned by script objects, on the runtime's CppHeap (cppgc).
//
// A native class derives from Wrappable and is made with MakeNative. Its script object (a
// "wrapper") comes from a template with kWrapperFieldCount internal fields: field 0 points to
// the class's WrapperTypeInfo, field 1 to the native object. The unified garbage collector
// follows that link, so the native object lives exactly as long as its wrapper is reachable
// (or C++ holds it in a cppgc::Persistent); its destructor runs when both are gone.
#pragma once

#include <cppgc/allocation.h>
#include <cppgc/garbage-collected.h>
#include <cppgc/visitor.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-template.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace v8 {
class CppHeap;
class Platform;
}  // namespace v8

namespace zrt {

class Runtime;

// The id V8's CppHeap looks for in the first 16 bits of a wrapper's type info.
inline constexpr uint16_t kWrapperEmbedderId = 0x7a72;
inline constexpr int kWrapperTypeField = 0;
inline constexpr int kWrapperObjectField = 1;
inline constexpr int kWrapperFieldCount = 2;

// One static instance per native class; its address is the class's identity.
struct WrapperTypeInfo {
  uint16_t embedder_id = kWrapperEmbedderId;  // must stay the first member
  const char* class_name = "";
};

class Wrappable : public cppgc::GarbageCollected<Wrappable> {
 public:
  virtual ~Wrappable() = default;
  // Subclasses that hold cppgc::Member fields trace them here.
  virtual void Trace(cppgc::Visitor* visitor) const {}
};

// The runtime's CppHeap, made with this layer's wrapper layout (V8 10.2's creation shape).
std::unique_ptr<v8::CppHeap> CreateCppHeap(v8::Platform& platform);

cppgc::AllocationHandle& AllocationHandleOf(Runtime& runtime);

template <typename T, typename... Args>
T* MakeNative(Runtime& runtime, Args&&... args) {
  static_assert(std::is_base_of_v<Wrappable, T>, "native classes derive from zrt::Wrappable");
  return cppgc::MakeGarbageCollected<T>(AllocationHandleOf(runtime), std::forward<Args>(args)...);
}

// Gives instances of `templ` the two wrapper fields.
void ConfigureWrapperTemplate(v8::Local<v8::ObjectTemplate> templ);

// Links a wrapper (an object with the two fields) to its native object.
void AttachWrapper(v8::Local<v8::Object> wrapper, const WrapperTypeInfo& type, Wrappable* native);

// The native object of `value` when it is a wrapper of class `type`, else nullptr.
Wrappable* UnwrapAny(v8::Local<v8::Value> value, const WrapperTypeInfo& type);

template <typename T>
T* Unwrap(v8::Local<v8::Value> value, const WrapperTypeInfo& type) {
  return static_cast<T*>(UnwrapAny(value, type));
}

}  // namespace zrt
