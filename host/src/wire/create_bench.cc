// CREATE records through Wire::Decode against a loop that parses the same JSON texts with the
// same reader and makes the same creations, on the Null back end: a mix of buffers, textures,
// views, samplers and bind groups, 2,000 of each per run. Also the rate with descriptors prepared
// in advance. Prints records/s and the time ratio; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/src/wire/binding_descriptors.h"
#include "host/src/wire/json_record.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/null_bench_wire.h"
#include "host/src/wire/testing/recording_page.h"
#include "host/src/wire/testing/ring_writer.h"
#include "platform/gpu/device.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT

// With the five texts of kRound this makes 10,000 creations per run for each of the three timed
// loops.
constexpr int kRounds = 2'000;  // five creations each
constexpr int kRuns = 5;

// `kind` picks the case in ParseAndCreate and goes into the CREATE record; `id` is the slot the
// new object is stored under.
struct Text {
  uint32_t kind, id;
  const char* json;
};
// One round: each creation replaces the object of the round before under its id.
constexpr Text kRound[] = {
    {1, 40, R"({"label":"ub","size":256,"usage":72})"},
    {2, 41, R"({"size":[64,64],"format":"rgba8unorm","usage":20,"mipLevelCount":1})"},
    {3, 42, R"({"texture":41,"format":"rgba8unorm","dimension":"2d"})"},
    {4, 43, R"({"addressModeU":"repeat","magFilter":"linear","minFilter":"linear"})"},
    {7, 44, R"({"layout":20,"entries":[{"binding":0,"resource":{"buffer":40,"size":16}}]})"},
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The loop's own id table, as the wire's: an id beyond it reads as empty.
struct Table {
  // ParseAndCreate writes slots[id] without a bounds check, so the ids in kRound must stay below
  // 64; only lookups through At fall back to `empty`.
  std::vector<WireSlot> slots = std::vector<WireSlot>(64);
  WireSlot empty;
  SlotAt At() {
    // The lambda holds `this` and returns references into the table, so it may be used only while
    // the table lives and its slots stay in place.
    return [this](uint64_t id) -> const WireSlot& { return id < slots.size() ? slots[id] : empty; };
  }
};

// Parses and creates as the wire does, without the records.
void ParseAndCreate(WGPUDevice device, Table& table, const Text& text) {
  // The depth check scans the text before the parse and is part of the loop's measured time.
  if (!CheckJsonDepth(text.json).ok()) return;
  const Json d = Json::parse(text.json);
  switch (text.kind) {
    case 1: {
      const WGPUBufferDescriptor raw = ReadBufferDesc(d)->Raw();
      table.slots[text.id] = gpu::BufferHandle(wgpuDeviceCreateBuffer(device, &raw));
      break;
    }
    case 2: {
      const TextureDesc desc = ReadTextureDesc(d).value();
      const WGPUTextureDescriptor raw = desc.Raw();
      // Assigning over the slot drops the handle of the round before, so the loop's time includes
      // letting go of old objects as well as making new ones.
      table.slots[text.id] = TextureSlot{gpu::TextureHandle(wgpuDeviceCreateTexture(device, &raw))};
      break;
    }
    case 3: {
      // The view's text names texture 41, which is looked up in the table. The texture case must
      // therefore have run earlier in the same round, or the view would be made on the previous
      // round's texture.
      uint64_t texture = 0;
      const ViewDesc desc = ReadViewDesc(d, table.At(), texture).value();
      const WGPUTextureViewDescriptor raw = desc.Raw();
      table.slots[text.id] = gpu::TextureViewHandle(wgpuTextureCreateView(desc.texture, &raw));
      break;
    }
    case 4: {
      const WGPUSamplerDescriptor raw = ReadSamplerDesc(d)->Raw();
      table.slots[text.id] = gpu::SamplerHandle(wgpuDeviceCreateSampler(device, &raw));
      break;
    }
    // Kind 7, the bind group. It resolves layout 20 and buffer 40 through the table, so the layout
    // must be in place before the first round and the buffer must come earlier in the round.
    default: {
      const BindGroupDesc desc = ReadBindGroupDesc(d, table.At()).value();
      const WGPUBindGroupDescriptor raw = desc.Raw();
      table.slots[text.id] = gpu::BindGroupHandle(wgpuDeviceCreateBindGroup(device, &raw));
      break;
    }
  }
}

int Main() {
  std::optional<NullBenchWire> made = NullBenchWire::Make(16);
  if (!made) return 1;
  RecordingPage* const page = made->page.get();
  Wire* const wire = made->wire.get();
  const zplatform::gpu::Device& device = made->device;
  const zplatform::gpu::QueueHandle& queue = made->queue;
  FillObjects(*wire, device.get(), queue.get());
  RingWriter writer(*page->region, wire->layout());

  Table table;
  // A handle takes over a reference without adding one, as it does for freshly created objects.
  // The wire's slot and the table's slot each give one back, so the second owner needs a reference
  // of its own.
  wgpuBindGroupLayoutAddRef(std::get<gpu::BindGroupLayoutHandle>(wire->Slot(kBindGroupLayoutId)).get());
  table.slots[kBindGroupLayoutId] = gpu::BindGroupLayoutHandle(
      std::get<gpu::BindGroupLayoutHandle>(wire->Slot(kBindGroupLayoutId)).get());

  std::vector<std::vector<uint32_t>> records;
  for (const Text& text : kRound) {
    // Each record is encoded once, outside the timing, and the same words are written again for
    // every round.
    records.push_back(JsonRecord(kOpCreate, text.kind, text.id, text.json));
  }

  // The starting values are far above any real run, so the first run replaces them. Keeping the
  // minimum drops runs slowed by other load on the machine.
  double best_wire = 1e9, best_loop = 1e9, best_prepared = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    // The whole run's records are written before the clock starts, so the wire's figure covers
    // decoding and creation but not the writing.
    for (int i = 0; i < kRounds; ++i) {
      for (const auto& record : records) writer.Put(record);
    }
    const auto wire_start = std::chrono::steady_clock::now();
    wire->Decode(writer.total(), 0);
    best_wire = std::min(best_wire, Seconds(std::chrono::steady_clock::now() - wire_start));

    const auto loop_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      for (const Text& text : kRound) ParseAndCreate(device.get(), table, text);
    }
    best_loop = std::min(best_loop, Seconds(std::chrono::steady_clock::now() - loop_start));

    // Prepared: the descriptors read once, only the creations timed.
    Table prepared;
    // The loop's objects move aside, the bind group layout among them, and stay alive while the
    // prepared creations are timed. That is why the layout is fetched from `prepared` below and
    // not from `table`.
    prepared.slots = std::move(table.slots);
    table.slots = std::vector<WireSlot>(64);
    // Buffer, texture and sampler depend on no other object, so one descriptor serves all rounds.
    // The view and the bind group refer to objects made in the same round, and their plain structs
    // are filled inside the loop.
    const BufferDesc buffer = ReadBufferDesc(Json::parse(kRound[0].json)).value();
    const TextureDesc texture = ReadTextureDesc(Json::parse(kRound[1].json)).value();
    const SamplerDesc sampler = ReadSamplerDesc(Json::parse(kRound[3].json)).value();
    const WGPUBufferDescriptor buffer_raw = buffer.Raw();
    const WGPUTextureDescriptor texture_raw = texture.Raw();
    const WGPUSamplerDescriptor sampler_raw = sampler.Raw();
    const WGPUBindGroupLayout layout =
        std::get<gpu::BindGroupLayoutHandle>(prepared.slots[kBindGroupLayoutId]).get();
    const auto prepared_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      // These handles are locals, so each round's five objects are let go at the end of the
      // iteration, within the measured time.
      gpu::BufferHandle b(wgpuDeviceCreateBuffer(device.get(), &buffer_raw));
      gpu::TextureHandle t(wgpuDeviceCreateTexture(device.get(), &texture_raw));
      WGPUTextureViewDescriptor view_raw{};
      view_raw.format = WGPUTextureFormat_RGBA8Unorm;
      view_raw.dimension = WGPUTextureViewDimension_2D;
      view_raw.aspect = WGPUTextureAspect_All;
      // Zero-initialised counts would ask for no mip levels and no layers; the UNDEFINED values
      // select all that remain.
      view_raw.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
      view_raw.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
      gpu::TextureViewHandle v(wgpuTextureCreateView(t.get(), &view_raw));
      gpu::SamplerHandle s(wgpuDeviceCreateSampler(device.get(), &sampler_raw));
      // Binding 0 and offset 0 come from the zero initialisation and match the bind group text in
      // kRound.
      WGPUBindGroupEntry entry{};
      entry.buffer = b.get();
      entry.size = 16;
      WGPUBindGroupDescriptor group_raw{};
      group_raw.layout = layout;
      group_raw.entryCount = 1;
      group_raw.entries = &entry;
      gpu::BindGroupHandle g(wgpuDeviceCreateBindGroup(device.get(), &group_raw));
    }
    best_prepared =
        std::min(best_prepared, Seconds(std::chrono::steady_clock::now() - prepared_start));
    // The layout must be back in the table before the next run, whose bind groups look up id 20
    // there.
    table.slots = std::move(prepared.slots);
  }
  // For example, a best wire time of 0.05 s gives 10,000 / 0.05 = 200,000 records/s. The error
  // count printed with it covers all runs, as `posts` is not cleared between them.
  const double creations = kRounds * 5.0;
  std::printf("wire CREATE: %.0f records/s (%d records, best of %d runs, %zu errors)\n",
              creations / best_wire, kRounds * 5, kRuns, page->posts.size());
  std::printf("parse-and-create loop: %.0f creations/s\n", creations / best_loop);
  std::printf("prepared descriptors: %.0f creations/s\n", creations / best_prepared);
  // Both times cover the same number of creations, so their quotient compares cost per creation:
  // 0.06 s against 0.04 s prints 1.50, and a larger value means a slower wire. The target is only
  // printed and does not affect the exit code.
  std::printf("ratio wire/loop time: %.2f (target 1.50)\n", best_wire / best_loop);
  return 0;
}

}  // namespace
}  // namespace zantrel_host::wire

int main() { return zantrel_host::wire::Main(); }
