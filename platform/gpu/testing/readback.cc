/*
 * Reads GPU memory back by one path for buffers and textures: record a copy into a mappable
 * buffer, finish and submit the encoder, then map that buffer and copy the bytes out. The map is
 * requested after the submit, so it completes only once the copy is done. A failed wait or map is
 * returned as an error in place of the bytes.
 */
#include "platform/gpu/testing/readback.h"

#include <cstring>
#include <string>

#include "platform/gpu/future_wait.h"
#include "platform/gpu/handle.h"

namespace zplatform::gpu::testing {
namespace {

// The initial status is not Success, so a reply that was never filled in cannot pass for a
// finished map.
struct MapReply {
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
  std::string message;
};

// The library calls this with the pointer that ForLibrary() supplied. The message is copied into a
// string because the library's text is only valid during the callback.
void OnMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  auto reply = PendingReply<MapReply>::FromLibrary(userdata1);
  reply->status = status;
  if (message.data != nullptr) {
    reply->message = message.length == WGPU_STRLEN ? std::string(message.data)
                                                   : std::string(message.data, message.length);
  }
}

zb::Error Failed(std::string what) {
  return zb::MakeError(zb::ErrorKind::kInternal, "readback: " + std::move(what));
}

BufferHandle MappableBuffer(WGPUDevice device, uint64_t size) {
  WGPUBufferDescriptor desc{};
  // WebGPU lets MapRead be combined only with CopyDst, so the buffer or texture under test cannot
  // simply be mapped itself and its data goes through this buffer.
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = size;
  return BufferHandle(wgpuDeviceCreateBuffer(device, &desc));
}

void FinishAndSubmit(WGPUDevice device, WGPUCommandEncoder encoder) {
  CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder, nullptr));
  QueueHandle queue(wgpuDeviceGetQueue(device));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  wgpuQueueSubmit(queue.get(), 1, submitted);
}

// Maps all of `buffer` for reading and hands its bytes to `take` while mapped.
template <typename Take>
zb::Status MapWhole(WGPUInstance instance, WGPUBuffer buffer, uint64_t size, Take take) {
  PendingReply<MapReply> pending;
  WGPUBufferMapCallbackInfo info{};
  // In this mode the callback runs only inside a wait on the instance, so the reply is read after
  // WaitFor has succeeded and not before.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = &OnMapped;
  info.userdata1 = pending.ForLibrary();
  const WGPUFuture future = wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, info);
  const zb::Status waited = WaitFor(instance, future, kRequestTimeout);
  if (!waited.ok()) return waited;
  if (pending.reply().status != WGPUMapAsyncStatus_Success) {
    return Failed("map failed: " + pending.reply().message);
  }
  const auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size));
  if (bytes == nullptr) return Failed("no mapped range");
  // The pointer is valid only until the unmap below, so `take` must copy what it needs and not
  // keep the pointer.
  take(bytes);
  wgpuBufferUnmap(buffer);
  return zb::Ok();
}

}  // namespace

zb::Result<std::vector<uint8_t>> ReadBuffer(WGPUInstance instance, WGPUDevice device,
                                            WGPUBuffer buffer, uint64_t offset, uint64_t size) {
  BufferHandle readback = MappableBuffer(device, size);
  CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer, offset, readback.get(), 0, size);
  FinishAndSubmit(device, encoder.get());
  std::vector<uint8_t> out(size);
  zb::Status mapped = MapWhole(instance, readback.get(), size,
                               [&](const uint8_t* bytes) { std::memcpy(out.data(), bytes, size); });
  if (!mapped.ok()) return std::move(mapped).error();
  return out;
}

zb::Result<std::vector<uint8_t>> ReadTexture(WGPUInstance instance, WGPUDevice device,
                                             WGPUTexture texture, uint32_t width,
                                             uint32_t height, uint32_t bytes_per_texel,
                                             WGPUCommandEncoder encoder) {
  const uint32_t row = width * bytes_per_texel;
  // Integer division rounds the row up to the next multiple of 256: 20 bytes become 256, 256 stay
  // 256, and 260 become 512.
  const uint32_t padded = (row + 255u) / 256u * 256u;  // copies need 256-byte row strides
  // Widened before multiplying, so that the product is computed in 64 bits.
  const uint64_t size = uint64_t{padded} * height;
  BufferHandle readback = MappableBuffer(device, size);
  // Owns the fallback encoder until the function returns, since `encoder` is only a raw pointer to
  // it.
  CommandEncoderHandle own;
  if (encoder == nullptr) {
    own = CommandEncoderHandle(wgpuDeviceCreateCommandEncoder(device, nullptr));
    encoder = own.get();
  }
  WGPUTexelCopyTextureInfo source{};
  source.texture = texture;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.layout.bytesPerRow = padded;
  destination.layout.rowsPerImage = height;
  destination.buffer = readback.get();
  const WGPUExtent3D extent{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
  FinishAndSubmit(device, encoder);
  std::vector<uint8_t> out(uint64_t{row} * height);
  zb::Status mapped = MapWhole(instance, readback.get(), size, [&](const uint8_t* bytes) {
    for (uint32_t y = 0; y < height; ++y) {
      // Drops the padding row by row. For 5 x 3 texels of 4 bytes, rows at 0, 256 and 512 in the
      // buffer land at 0, 20 and 40 in the result.
      std::memcpy(out.data() + uint64_t{row} * y, bytes + uint64_t{padded} * y, row);
    }
  });
  if (!mapped.ok()) return std::move(mapped).error();
  return out;
}

}  // namespace zplatform::gpu::testing
