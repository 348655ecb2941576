// The three bit-mask conversions: texture usage (checked against the usage bits the binding
// knows), shader-stage visibility (checked against an upper bound) and colour write mask (not
// checked). Each first converts as [EnforceRange] unsigned long; the masks are kept exactly as
// converted.
#pragma once

#include <v8-local-handle.h>
#include <v8-value.h>

#include <cstdint>

#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

// COPY_SRC 0x01, COPY_DST 0x02, TEXTURE_BINDING 0x04, STORAGE_BINDING 0x08, RENDER_ATTACHMENT
// 0x10, TRANSIENT_ATTACHMENT 0x20, and 0x10000, the implementation's atomic-storage usage.
inline constexpr uint32_t kTextureUsageBits = 0x1003F;
inline constexpr uint32_t kRenderAttachmentUsage = 0x10;
// The nine shader-stage flags of the implementation span 0x1 to 0x100.
inline constexpr uint32_t kShaderStageLimit = 0x200;

// A bit outside kTextureUsageBits fails with TypeError "usage is not valid".
Converted<uint32_t> ConvertTextureUsageFlags(ConvScope& scope, v8::Local<v8::Value> value,
                                             Prefix prefix, const ErrorContext& context);
// kShaderStageLimit or more fails with TypeError "shader stage is not valid".
Converted<uint32_t> ConvertShaderStageFlags(ConvScope& scope, v8::Local<v8::Value> value,
                                            Prefix prefix, const ErrorContext& context);
Converted<uint32_t> ConvertColorWriteFlags(ConvScope& scope, v8::Local<v8::Value> value,
                                           Prefix prefix, const ErrorContext& context);

}  // namespace kestrine
