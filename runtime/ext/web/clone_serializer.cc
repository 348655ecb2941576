#include "runtime/ext/web/clone_serializer.h"

#include <v8-array-buffer.h>
#include <v8-value-serializer.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "runtime/ext/web/messages.h"

namespace zrt::ext {
namespace {

class CloneDelegate final : public v8::ValueSerializer::Delegate {
 public:
  CloneDelegate(DataCloneErrorFn on_error, void* context)
      : on_error_(on_error), context_(context) {}

  void ThrowDataCloneError(v8::Local<v8::String> message) override { on_error_(context_, message); }

  // V8's own versions of these two throw a plain Error; a clone refuses with DataCloneError.
  v8::Maybe<bool> WriteHostObject(v8::Isolate* isolate, v8::Local<v8::Object> object) override {
    v8::String::Utf8Value name(isolate, object->GetConstructorName());
    Refuse(isolate, *name ? std::string_view(*name, name.length()) : "Object");
    return v8::Nothing<bool>();
  }

  v8::Maybe<uint32_t> GetSharedArrayBufferId(v8::Isolate* isolate,
                                             v8::Local<v8::SharedArrayBuffer>) override {
    Refuse(isolate, "SharedArrayBuffer");
    return v8::Nothing<uint32_t>();
  }

 private:
  void Refuse(v8::Isolate* isolate, std::string_view constructor_name) {
    std::string text = msg::NotCloneable(constructor_name);
    on_error_(context_, v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                                static_cast<int>(text.size()))
                            .ToLocalChecked());
  }

  DataCloneErrorFn on_error_;
  void* context_;
};

struct FreeDeleter {
  void operator()(uint8_t* data) const { std::free(data); }
};

}  // namespace

v8::MaybeLocal<v8::Value> StructuredCloneValue(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                               v8::Local<v8::Value> value,
                                               DataCloneErrorFn on_error, void* error_context) {
  CloneDelegate delegate(on_error, error_context);
  v8::ValueSerializer serializer(isolate, &delegate);
  serializer.WriteHeader();
  bool written = false;
  if (!serializer.WriteValue(context, value).To(&written) || !written) return {};
  // The delegate's default allocator is realloc, so the released buffer is freed with free.
  std::pair<uint8_t*, size_t> released = serializer.Release();
  std::unique_ptr<uint8_t, FreeDeleter> buffer(released.first);

  v8::ValueDeserializer deserializer(isolate, buffer.get(), released.second);
  bool header = false;
  if (!deserializer.ReadHeader(context).To(&header) || !header) return {};
  return deserializer.ReadValue(context);
}

}  // namespace zrt::ext
