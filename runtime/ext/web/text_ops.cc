// The UTF-8 codec ops behind TextEncoder and TextDecoder.
#include <v8-array-buffer.h>
#include <v8-container.h>
#include <v8-primitive.h>
#include <v8-typed-array.h>

#include <string>

#include "runtime/ext/web/messages.h"
#include "runtime/ext/web/utf8.h"
#include "runtime/ext/web/web_ops.h"
#include "runtime/runtime.h"

namespace zrt::ext {
namespace {

// The buffer is sized by Length(), which counts UTF-16 code units, and NO_NULL_TERMINATION tells
// V8 to add no terminator after them. Lone surrogates come through as they are; they turn into
// U+FFFD later, when the units are encoded.
std::u16string Utf16Of(v8::Isolate* isolate, v8::Local<v8::String> text) {
  std::u16string units(static_cast<size_t>(text->Length()), u'\0');
  text->Write(isolate, reinterpret_cast<uint16_t*>(units.data()), 0, text->Length(),
              v8::String::NO_NULL_TERMINATION);
  return units;
}

// The span borrows the buffer's memory and owns nothing: the shared_ptr taken here is released on
// return. Use it only within the op call, while the view still holds its buffer. ByteOffset is
// added because a view may start inside its buffer, so offset 4 with length 3 covers bytes 4 to 6.
std::span<uint8_t> BytesOf(v8::Local<v8::Uint8Array> view) {
  std::shared_ptr<v8::BackingStore> store = view->Buffer()->GetBackingStore();
  if (store->Data() == nullptr) return {};  // detached
  return {static_cast<uint8_t*>(store->Data()) + view->ByteOffset(), view->ByteLength()};
}

// encode(text: string) -> Uint8Array of its UTF-8 bytes
void OpTextEncode(OpCall& call) {
  if (!call[0]->IsString()) {
    call.Throw(OpError::Type(std::string(msg::kExpectedString)));
    return;
  }
  std::u16string text = Utf16Of(call.isolate(), call[0].As<v8::String>());
  // Measured first because the buffer gets exactly this size and EncodeUtf8 does not check bounds.
  // Both walk the text with the same surrogate rules, so the two agree.
  size_t length = Utf8Length(text);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(call.isolate(), length);
  EncodeUtf8(text, {static_cast<uint8_t*>(buffer->GetBackingStore()->Data()), length});
  call.Return(v8::Uint8Array::New(buffer, 0, length));
}

// encodeInto(text: string, destination: Uint8Array) -> [read, written]
void OpTextEncodeInto(OpCall& call) {
  if (!call[0]->IsString()) {
    call.Throw(OpError::Type(std::string(msg::kExpectedString)));
    return;
  }
  if (!call[1]->IsUint8Array()) {
    call.Throw(OpError::Type(std::string(msg::kExpectedUint8Array)));
    return;
  }
  std::u16string text = Utf16Of(call.isolate(), call[0].As<v8::String>());
  // A detached destination arrives as an empty span, so the script gets [0, 0] and no exception.
  // The two counts use different units: for "é" in a large enough buffer, read is 1 and written is
  // 2.
  Utf8IntoResult result = EncodeUtf8Into(text, BytesOf(call[1].As<v8::Uint8Array>()));
  v8::Local<v8::Value> items[] = {
      v8::Number::New(call.isolate(), static_cast<double>(result.read)),
      v8::Number::New(call.isolate(), static_cast<double>(result.written)),
  };
  call.Return(v8::Array::New(call.isolate(), items, 2));
}

// decodeUtf8(bytes: Uint8Array, fatal: bool, flush: bool) -> [text, bytesConsumed], or null
// when a fatal decode meets invalid input (the module throws its TypeError).
void OpTextDecodeUtf8(OpCall& call) {
  if (!call[0]->IsUint8Array()) {
    call.Throw(OpError::Type(std::string(msg::kExpectedUint8Array)));
    return;
  }
  std::span<uint8_t> bytes = BytesOf(call[0].As<v8::Uint8Array>());
  bool fatal = call[1]->BooleanValue(call.isolate());
  bool flush = call[2]->BooleanValue(call.isolate());
  Utf8Decoded decoded = DecodeUtf8(bytes, fatal, flush);
  if (decoded.error) {
    call.ReturnNull();
    return;
  }
  v8::Local<v8::String> text;
  // For all-ASCII input the decoder leaves its text empty, so the string is made from the input
  // bytes. Reading them as one-byte characters is correct because each is below 0x80.
  bool made =
      decoded.ascii
          ? v8::String::NewFromOneByte(call.isolate(), bytes.data(), v8::NewStringType::kNormal,
                                       static_cast<int>(decoded.consumed))
                .ToLocal(&text)
          : v8::String::NewFromTwoByte(
                call.isolate(), reinterpret_cast<const uint16_t*>(decoded.text.data()),
                v8::NewStringType::kNormal, static_cast<int>(decoded.text.size()))
                .ToLocal(&text);
  if (!made) return;  // too long for a string: V8 has thrown its RangeError
  // The count lets the caller carry an unfinished tail over: without flush, the bytes 61 F0 9F
  // give "a" and 1, and the last two bytes must come again in front of the next chunk.
  v8::Local<v8::Value> items[] = {
      text, v8::Number::New(call.isolate(), static_cast<double>(decoded.consumed))};
  call.Return(v8::Array::New(call.isolate(), items, 2));
}

}  // namespace

std::vector<OpDecl> TextOps() {
  return {
      {"op_text_encode", &OpTextEncode, {}},
      {"op_text_encode_into", &OpTextEncodeInto, {}},
      {"op_text_decode_utf8", &OpTextDecodeUtf8, {}},
  };
}

}  // namespace zrt::ext
