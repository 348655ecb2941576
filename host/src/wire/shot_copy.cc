// The capture copy of the canvas texture that snapshots and `--wire-shot` captures read back:
// only rgba8unorm and bgra8unorm canvases can be read (their sRGB variants cannot).
#include <string>

#include "host/src/process/stderr_writer.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "webgpu/texture_format.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

constexpr uint32_t kCopyRowAlignment = 256;

// "None", or "Some(" and the format's name in upper camel case ")".
std::string FormatShown(std::optional<WGPUTextureFormat> format) {
  if (!format) return "None";
  const std::optional<zwebgpu::GPUTextureFormat> named = zwebgpu::TextureFormatFromCore(*format);
  // A canvas format comes from a page's name, so one without a name does not arise; its number
  // still says which it was.
  if (!named) return "Some(" + msg::Hex(static_cast<uint32_t>(*format)) + ")";
  return "Some(" + std::string(zwebgpu::DisplayNameOf(*named)) + ")";
}

}  // namespace

std::optional<ShotReadback> Wire::ShotCopy(WGPUCommandEncoder encoder, WGPUTexture texture) {
  const ShotCanvas& canvas = CanvasForShot();
  const bool readable = canvas.format == WGPUTextureFormat_RGBA8Unorm ||
                        canvas.format == WGPUTextureFormat_BGRA8Unorm;
  if (canvas.width == 0 || canvas.height == 0 || !readable) {
    WriteStderrLine(msg::ShotNotReadableLine(canvas.width, canvas.height,
                                             FormatShown(canvas.format)));
    return std::nullopt;
  }
  ShotReadback readback;
  readback.canvas = canvas;
  readback.bytes_per_row =
      (canvas.width * 4 + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
  WGPUBufferDescriptor buffer{};
  buffer.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  buffer.size = uint64_t{readback.bytes_per_row} * canvas.height;
  // An invalid buffer goes on: its copy and map then fail with their own errors.
  Captured([&] { readback.buffer.reset(wgpuDeviceCreateBuffer(device_.get(), &buffer)); });

  WGPUTexelCopyTextureInfo source{};
  source.texture = texture;
  source.mipLevel = 0;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.buffer = readback.buffer.get();
  destination.layout.offset = 0;
  destination.layout.bytesPerRow = readback.bytes_per_row;
  destination.layout.rowsPerImage = canvas.height;
  const WGPUExtent3D extent{canvas.width, canvas.height, 1};
  Captured([&] {
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
  });
  return readback;
}

}  // namespace zantrel_host::wire
