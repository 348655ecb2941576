// Bulk readback through the snapshot area against the same bytes read directly, on the Null
// back end: (1) a 1920 x 1080 canvas snapshot (SNAP decoded by the wire, a thread taking the
// parts as the page does) against a texture copy, map and memcpy of the rows; (2) a 64 MiB map
// pull (MAP_PULL, four parts of 16 MiB) against a map and memcpy of the buffer. Prints bytes/s
// of each and "met" or "MISSED" against at least 60 % of the direct rate; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/readback_map.h"
#include "host/src/wire/testing/null_bench_wire.h"
#include "host/src/wire/testing/part_taker.h"
#include "host/src/wire/testing/ring_writer.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint64_t kPullBytes = 64ull << 20;
constexpr uint32_t kCanvasId = 60;
// The fastest of these runs is reported for each side, so a single slow run does not decide the
// result.
constexpr int kRuns = 5;
constexpr double kTarget = 0.6;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both rates cover the same byte count, so the ratio is direct_s / wire_s: 10 ms through the wire
// against 7 ms directly gives 0.70, which meets the target. MB here means 10^6 bytes.
void Report(const char* what, uint64_t bytes, double wire_s, double direct_s) {
  const double wire_rate = bytes / wire_s;
  const double direct_rate = bytes / direct_s;
  const double ratio = wire_rate / direct_rate;
  std::printf("%s: wire %.0f MB/s, direct %.0f MB/s, ratio %.2f (target %.2f): %s\n", what,
              wire_rate / 1e6, direct_rate / 1e6, ratio, kTarget,
              ratio >= kTarget ? "met" : "MISSED");
}

// The buffer is returned still mapped, which lets Main track it as a finished map without an
// asynchronous map request. WebGPU requires a multiple of 4 as the size when mappedAtCreation is
// set.
gpu::BufferHandle MappedBuffer(WGPUDevice device, uint64_t size) {
  WGPUBufferDescriptor desc{};
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = size;
  desc.mappedAtCreation = true;
  gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(device, &desc));
  void* bytes = wgpuBufferGetMappedRange(buffer.get(), 0, size);
  if (bytes != nullptr) std::memset(bytes, 0x5a, size);
  return buffer;
}

// Returns 1 when the wire cannot be made, a transfer stays incomplete or a direct map fails. A
// missed target is only printed and still returns 0.
int Main() {
  std::optional<NullBenchWire> made = NullBenchWire::Make(1);
  if (!made) return 1;
  Wire& wire = *made->wire;
  const WGPUDevice device = made->device.get();
  const WGPUQueue queue = made->queue.get();
  RingWriter writer(*made->page->region, wire.layout());
  // Shared by both loops and raised before each transfer, so the snapshots are numbered 1 to 5 and
  // the pulls 6 to 10. The taker and the record of one run must carry the same number.
  uint32_t seq = 0;

  // ---- (1) snapshot
  WGPUTextureDescriptor texture_desc{};
  texture_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  texture_desc.dimension = WGPUTextureDimension_2D;
  texture_desc.size = {kWidth, kHeight, 1};
  texture_desc.format = WGPUTextureFormat_BGRA8Unorm;
  texture_desc.mipLevelCount = 1;
  texture_desc.sampleCount = 1;
  gpu::TextureHandle texture(wgpuDeviceCreateTexture(device, &texture_desc));
  // Two handles now hold the same texture and each releases it once; the AddRef below supplies the
  // second reference. Without it the texture would be released once too often.
  wire.SetSlot(kCanvasId, TextureSlot{gpu::TextureHandle(texture.get()), false});
  wgpuTextureAddRef(texture.get());
  wire.SetCanvasTexture(kCanvasId);
  // The canvas is described by hand because no CONFIGURE record is decoded here. Premultiplied
  // alpha makes the wire side convert pixels as well, work that the direct copy does not have.
  wire.SetShotCanvasForTesting(ShotCanvas{kWidth, kHeight, WGPUTextureFormat_BGRA8Unorm, true});
  const uint64_t image_bytes = uint64_t{kWidth} * kHeight * 4;
  std::vector<uint8_t> image(image_bytes);
  // Start values in seconds, far above a real run, so the first run replaces them.
  double best_snap = 1e9, best_copy = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    // The taker must exist before Decode: the transfer runs on this thread and waits for each part
    // to be acknowledged before writing the next, so with nobody taking parts it would run into
    // the acknowledgement timeout.
    PartTaker taker(*made->page->region, wire.layout(), ++seq);
    writer.Put(Record(kOpSnap, {kCanvasId, seq}));
    const auto start = std::chrono::steady_clock::now();
    wire.Decode(writer.total(), 0);
    const TakenTransfer taken = taker.Join();
    // The clock is read after Join, so the time includes the taker's copy of the last part.
    best_snap = std::min(best_snap, Seconds(std::chrono::steady_clock::now() - start));
    // An incomplete transfer moved fewer bytes than Report would divide by its time, so the
    // benchmark stops instead of giving a false rate.
    if (!taken.complete) {
      std::fprintf(stderr, "snapshot_bench: the snapshot did not complete\n");
      return 1;
    }

    // Creating the readback buffer and the encoder is timed too, since a snapshot through the wire
    // also makes its own readback buffer.
    const auto copy_start = std::chrono::steady_clock::now();
    const uint32_t bytes_per_row = kWidth * 4;  // already a multiple of 256
    WGPUBufferDescriptor readback_desc{};
    readback_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readback_desc.size = uint64_t{bytes_per_row} * kHeight;
    gpu::BufferHandle readback(wgpuDeviceCreateBuffer(device, &readback_desc));
    gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    WGPUTexelCopyTextureInfo source{};
    source.texture = texture.get();
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination{};
    destination.buffer = readback.get();
    destination.layout.bytesPerRow = bytes_per_row;
    destination.layout.rowsPerImage = kHeight;
    const WGPUExtent3D extent{kWidth, kHeight, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(queue, 1, list);
    auto texels = MapForReading(made->instance.get(), readback.get(), readback_desc.size);
    if (!texels.ok()) {
      std::fprintf(stderr, "snapshot_bench: %s\n", texels.error().message.c_str());
      return 1;
    }
    // A row is 7680 bytes, 30 × 256, so the readback has no padding and one memcpy takes the whole
    // image. It must come before the unmap, which ends the life of the mapped pointer.
    std::memcpy(image.data(), *texels, image_bytes);
    wgpuBufferUnmap(readback.get());
    best_copy = std::min(best_copy, Seconds(std::chrono::steady_clock::now() - copy_start));
  }
  Report("snapshot 1920x1080", image_bytes, best_snap, best_copy);

  // ---- (2) map pull
  std::vector<uint8_t> pulled(kPullBytes);
  double best_pull = 1e9, best_memcpy = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    // Tokens 100 to 104, a new one for each run, so a pull cannot be confused with the map of an
    // earlier run.
    const uint32_t token = 100 + run;
    // The order matters: the map is tracked under its token, its completion is queued by hand
    // because no map callback will come, and Pump handles that completion before the MAP_PULL
    // record is decoded. All of this stays outside the timed part.
    wire.TrackMap(token, MappedBuffer(device, kPullBytes), 0, kPullBytes, false);
    wire.callback_queue()->Push(MapDone{token, std::nullopt});
    wire.Pump();
    PartTaker taker(*made->page->region, wire.layout(), ++seq);
    writer.Put(Record(kOpMapPull, {token, seq}));
    const auto start = std::chrono::steady_clock::now();
    wire.Decode(writer.total(), 0);
    const TakenTransfer taken = taker.Join();
    best_pull = std::min(best_pull, Seconds(std::chrono::steady_clock::now() - start));
    if (!taken.complete) {
      std::fprintf(stderr, "snapshot_bench: the map pull did not complete\n");
      return 1;
    }

    WGPUBufferDescriptor desc{};
    desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    desc.size = kPullBytes;
    gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(device, &desc));
    // Started after the buffer is created, unlike in the snapshot loop, because the pulled buffer
    // was also made before its clock started. Both sides then time only the transfer.
    const auto copy_start = std::chrono::steady_clock::now();
    auto bytes = MapForReading(made->instance.get(), buffer.get(), kPullBytes);
    if (!bytes.ok()) {
      std::fprintf(stderr, "snapshot_bench: %s\n", bytes.error().message.c_str());
      return 1;
    }
    std::memcpy(pulled.data(), *bytes, kPullBytes);
    wgpuBufferUnmap(buffer.get());
    best_memcpy = std::min(best_memcpy, Seconds(std::chrono::steady_clock::now() - copy_start));
  }
  made->page->Take();
  Report("map pull 64 MiB", kPullBytes, best_pull, best_memcpy);
  return 0;
}

}  // namespace
}  // namespace zantrel_host::wire

int main() { return zantrel_host::wire::Main(); }
