// The texture and buffer locations of COPY_JSON and WRITE_TEX, read from the page's JSON. Only
// non-negative integers count as numbers: fractions, negatives, strings and anything else read
// as absent. Objects are looked up through the id table; a lookup's error is the result.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "host/src/wire/object_descriptors.h"
#include "platform/gpu/webgpu_gen.h"

namespace zantrel_host::wire {

// `origin`: [x, y, z] or {x, y, z}, each 0 unless a whole number.
WGPUOrigin3D ReadOrigin(const Json* member);

// {texture, mipLevel, origin, aspect}: the texture must be one; aspect absent or null is all,
// any other value decodes as an aspect name or fails with the decoder's text.
zb::Result<WGPUTexelCopyTextureInfo> ParseTexelCopyTexture(const Json& value,
                                                          const SlotAt& slot_at);

// {buffer, offset, bytesPerRow, rowsPerImage}: the buffer must be one; absent strides are
// undefined.
zb::Result<WGPUTexelCopyBufferInfo> ParseTexelCopyBuffer(const Json& value,
                                                        const SlotAt& slot_at);

// `layout` of WRITE_TEX: offset 0 (the page sends only the bytes the write reads), the strides
// when they are whole numbers.
WGPUTexelCopyBufferLayout ReadWriteLayout(const Json* member);

}  // namespace zantrel_host::wire
