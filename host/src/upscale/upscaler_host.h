// The process-wide upscaler registry: the vendor bindings start-up loaded, the one command queue
// the upscalers record into (made for the first device that asks), and the upscaler instances by
// id. Scripts (host operations) and the page wire share one `UpscalerHost` on the main thread.
//
// It exists only when at least one of Streamline, FidelityFX and XeSS loaded.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/upscale/sample_history.h"
#include "host/src/upscale/upscaler_queue.h"
#include "host/src/upscale/upscaler_texture.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/gpu/handle.h"

namespace zantrel_host {

class FrameGen;

struct UpscalerSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The WebGPU device an upscaler works for, as the host receives it from a script or the page.
struct UpscalerDevice {
  zplatform::gpu::InstanceHandle instance;
  zplatform::gpu::DeviceHandle device;
  zplatform::gpu::QueueHandle queue;
  // Runs everything the device's own thread still has queued; the page passes one that does
  // nothing (it executes its records on the main thread itself).
  std::function<void()> device_sync;
};

// The backend part of an instance, one variant per kind.
struct UpscalerDlss {};
struct UpscalerDlssRr {
  uint32_t preset = 0;  // Streamline's DLSS-RR preset value
  uint8_t mode = 0;     // Streamline's DLSS mode value
};
struct UpscalerFsr {
  std::string provider_version;  // "?" when the provider does not say
  ZvFfxContext context = nullptr;
  float sharpness = 0;
};
struct UpscalerXess {
  XessState state;
  std::optional<uint64_t> vram_bytes;
  UpscalerSize render_size;
  UpscalerSize render_min;
  UpscalerSize render_max;
  double init_ms = 0;
};
using UpscalerBackend = std::variant<UpscalerDlss, UpscalerDlssRr, UpscalerFsr, UpscalerXess>;

// "dlss", "dlssrr", "fsr", "xess".
std::string_view UpscalerKindName(const UpscalerBackend& backend);

// One registered upscaler. Dropping the record frees memory and references only; the backend
// context is released by UpscalerHost::Destroy or UpscalerHost::Shutdown.
struct UpscalerInstance {
  UpscalerBackend backend;
  std::vector<double> gpu_ms;  // bounded: PushSample
  std::vector<double> cpu_ms;  // bounded: PushSample
  std::optional<std::chrono::steady_clock::time_point> last_evaluate;
  UpscalerDevice device;
  UpscalerSize output_size;
  UpscalerSize render_size;
  uint64_t evaluates = 0;
};


// What creation is given (the script's or the page's arguments, converted).
struct UpscalerCreateArgs {
  std::string kind;
  std::string mode;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t flags = 0;  // hdr 1, depthInverted 2, depthInfinite 4, autoExposure 8
  double sharpness = 0;
  std::string preset;
};

// The textures of one evaluation (colour, depth, motion, output, reactive, exposure and the four
// ray-reconstruction guides), each with a reference and the binding's destroyed mark; null when
// not given.
struct UpscalerEvalTextures {
  enum Index : size_t {
    kColor, kDepth, kMotion, kOutput, kReactive, kExposure,
    kNormalRoughness, kAlbedo, kSpecularAlbedo, kSpecularHitDistance, kCount
  };
  std::array<UpscalerTexture, kCount> textures;
};

class UpscalerHost {
 public:
  // `framegen`: frame generation, when the shell made it.
  UpscalerHost(SharedStreamline streamline, SharedFfx ffx, SharedXess xess,
               std::shared_ptr<FrameGen> framegen = nullptr);
  UpscalerHost(const UpscalerHost&) = delete;
  UpscalerHost& operator=(const UpscalerHost&) = delete;
  // Releases, in order: the vendor links, the queue (after its last work), the instance records,
  // the registry.
  ~UpscalerHost();

  // Makes the command queue for `device` on first use, or checks the one there is. Every call
  // checks the back end and binds Streamline (when loaded) to the device first.
  [[nodiscard]] zb::Status Queue(WGPUDevice device);
  // The queue, once made; none before.
  UpscalerQueue* queue() { return queue_ ? &*queue_ : nullptr; }
  // The wire drops the queue when its page gets a new device.
  void DropQueue();

  // The answer to "what can this device do": never fails, every problem is in the object.
  nlohmann::ordered_json Query(WGPUDevice device);
  // {kind..., evaluates, renderSize, outputSize, gpuMs, cpuMs, [tempMB, initMs,] vramMB}, or
  // "stats: upscaler destroyed".
  [[nodiscard]] zb::Result<nlohmann::ordered_json> Stats(uint32_t id);
  // Once at exit: waits for the queue, writes an exit line for each instance with GPU samples,
  // releases the FSR and XeSS contexts and shuts Streamline down.
  void Shutdown();

  // ---- Creation, evaluation, destruction (upscaler_create.cc, upscaler_evaluate.cc).
  // {id, renderSize, renderMin, renderMax} of a new instance registered under the next id.
  [[nodiscard]] zb::Result<nlohmann::ordered_json> Create(UpscalerDevice device,
                                                          const UpscalerCreateArgs& args);
  // The first `floats.size()` parameters of one evaluation.
  [[nodiscard]] zb::Status Evaluate(uint32_t id, UpscalerEvalTextures textures,
                                    std::span<const float> floats);
  // An unknown id does nothing.
  void Destroy(uint32_t id);

  // Files the GPU time a queue call handed back: into the instance it belongs to, when that is
  // still registered, or into frame generation's prepare series. Called by
  // whoever holds the registry (evaluation), so it takes no guard of its own.
  void RecordGpuSample(const std::optional<GpuTiming>& timing);

  // ---- The registry.
  std::unordered_map<uint32_t, UpscalerInstance>& instances() { return instances_; }
  uint32_t next_id() const { return next_id_; }
  void set_next_id(uint32_t id) { next_id_ = id; }

  const SharedStreamline& streamline() const { return streamline_; }
  const SharedFfx& ffx() const { return ffx_; }
  const SharedXess& xess() const { return xess_; }
  const std::shared_ptr<FrameGen>& framegen() const { return framegen_; }

  // How the host learns a device's back end; tests give other back-end types than this build
  // has.
  using BackendLookup = WGPUBackendType (*)(WGPUDevice device);
  void SetBackendLookupForTesting(BackendLookup lookup) { backend_of_ = lookup; }

  // The re-entrance guards: a second use of the queue or the registry while one is in progress
  // is a programming fault, and ends the process.
  class Guard {
   public:
    Guard(bool& flag, std::string_view what);
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { flag_ = false; }

   private:
    bool& flag_;
  };
  Guard GuardQueue() { return Guard(queue_busy_, "the upscaler queue"); }
  Guard GuardInstances() { return Guard(instances_busy_, "the upscaler registry"); }

 private:
  SharedStreamline streamline_;
  SharedFfx ffx_;
  SharedXess xess_;
  std::shared_ptr<FrameGen> framegen_;
  BackendLookup backend_of_;
  std::optional<UpscalerQueue> queue_;
  bool queue_busy_ = false;
  std::unordered_map<uint32_t, UpscalerInstance> instances_;
  bool instances_busy_ = false;
  uint32_t next_id_ = 1;
};

using SharedUpscalerHost = std::shared_ptr<UpscalerHost>;

// The operations' lookup of the shared host: the host, or, when no vendor library loaded, the
// kUnavailable error "no upscaler backend (run with --sl and / or --fsr and / or --xess)" that
// scripts get as NotSupportedError.
[[nodiscard]] zb::Result<UpscalerHost*> UpscalerUnavailable(const SharedUpscalerHost& host);

}  // namespace zantrel_host
