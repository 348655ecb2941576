// Stand-in for libamd_fidelityfx_framegeneration_dx12.so (not FSR frame generation): the
// provider the loader stand-in routes 0x2xxxx and 0x3xxxx descriptors to. It records the
// frame-generation and swap-chain creates, configures, queries and dispatches in the call log and
// answers as configured; it generates no frames. A swap-chain create gives back an object of its
// own over the present-target interface that forwards every call to the wrapped target or to one
// made through the given factory. Behaviour keys:
//   "no_swapchain": true: "new" and "for window" succeed without giving a swap chain back.
//   "framegen_memory": [total, aliasable]: the GPU memory query's answer (default [0, 0]).
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/vendor/abi/zv_present.h"
#include "platform/vendor/testing/standin_ffx_provider.h"
#include "platform/vendor/testing/standin_ffx_versions.h"
#include "platform/vendor/testing/standin_runtime.h"

namespace {

zstandin::Standin& Ffx() {
  static zstandin::Standin standin("ZANTREL_STANDIN_FFX");
  return standin;
}

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}
std::string Bool(bool value) { return value ? "1" : "0"; }

// The provider's swap chain: forwards to `inner`, whose reference it holds.
struct Proxy : ZvPresentTarget {
  ZvPresentTarget* inner;
  std::atomic<uint32_t> references{1};
};

ZvPresentTarget* In(ZvPresentTarget* self) { return static_cast<Proxy*>(self)->inner; }

uint32_t ProxyAddRef(ZvPresentTarget* self) { return ++static_cast<Proxy*>(self)->references; }
uint32_t ProxyRelease(ZvPresentTarget* self) {
  auto* proxy = static_cast<Proxy*>(self);
  const uint32_t left = --proxy->references;
  if (left == 0) {
    proxy->inner->table->Release(proxy->inner);
    delete proxy;
  }
  return left;
}
uint32_t GetBufferCount(ZvPresentTarget* s) { return In(s)->table->GetBufferCount(In(s)); }
void GetSize(ZvPresentTarget* s, uint32_t* w, uint32_t* h) { In(s)->table->GetSize(In(s), w, h); }
WGPUTextureFormat GetFormat(ZvPresentTarget* s) { return In(s)->table->GetFormat(In(s)); }
WGPUDevice GetDevice(ZvPresentTarget* s) { return In(s)->table->GetDevice(In(s)); }
int32_t GetTearingSupport(ZvPresentTarget* s) { return In(s)->table->GetTearingSupport(In(s)); }
ZvResult GetBuffer(ZvPresentTarget* s, uint32_t index, WGPUTexture* out) {
  return In(s)->table->GetBuffer(In(s), index, out);
}
uint32_t GetCurrentBufferIndex(ZvPresentTarget* s) {
  return In(s)->table->GetCurrentBufferIndex(In(s));
}
ZvResult Present(ZvPresentTarget* s, uint32_t sync_interval, uint32_t flags) {
  Ffx().Log("swapchain present", {{"sync", std::to_string(sync_interval)}});
  return In(s)->table->Present(In(s), sync_interval, flags);
}
ZvResult ResizeBuffers(ZvPresentTarget* s, uint32_t count, uint32_t w, uint32_t h) {
  return In(s)->table->ResizeBuffers(In(s), count, w, h);
}
ZvResult SetMaximumFrameLatency(ZvPresentTarget* s, uint32_t latency) {
  return In(s)->table->SetMaximumFrameLatency(In(s), latency);
}
uint32_t GetMaximumFrameLatency(ZvPresentTarget* s) {
  return In(s)->table->GetMaximumFrameLatency(In(s));
}
int32_t GetFrameLatencyFd(ZvPresentTarget* s) { return In(s)->table->GetFrameLatencyFd(In(s)); }
ZvResult GetLastPresentCount(ZvPresentTarget* s, uint32_t* out) {
  return In(s)->table->GetLastPresentCount(In(s), out);
}
ZvResult GetFrameStatistics(ZvPresentTarget* s, ZvFrameStatistics* out) {
  return In(s)->table->GetFrameStatistics(In(s), out);
}
const char* GetLastFailure(ZvPresentTarget* s) { return In(s)->table->GetLastFailure(In(s)); }

constexpr ZvPresentTargetTable kProxyTable = {
    ZV_INTERFACE_PRESENT_TARGET, ProxyAddRef,           ProxyRelease,
    GetBufferCount,              GetSize,               GetFormat,
    GetDevice,                   GetTearingSupport,     GetBuffer,
    GetCurrentBufferIndex,       Present,               ResizeBuffers,
    SetMaximumFrameLatency,      GetMaximumFrameLatency, GetFrameLatencyFd,
    GetLastPresentCount,         GetFrameStatistics,    GetLastFailure};

struct Context {
  bool swapchain_context = false;
  zstandin::ChosenVersion version;
  Proxy* swapchain = nullptr;  // a swap-chain context's own reference
};

// A proxy over `inner` (its reference taken over) with two references: the context's and the
// caller's.
Proxy* MakeProxy(ZvPresentTarget* inner) {
  auto* proxy = new Proxy;
  proxy->table = &kProxyTable;
  proxy->inner = inner;
  proxy->references = 2;
  return proxy;
}

int32_t CreateSwapchain(Context* c, ZvFfxHeader* chain) {
  c->swapchain_context = true;
  ZvPresentTarget** out = nullptr;
  ZvPresentTarget* inner = nullptr;
  switch (chain->type) {
    case ZV_FFX_DESC_SWAPCHAIN_WRAP: {
      const auto* d = reinterpret_cast<const ZvFfxSwapchainWrapDesc*>(chain);
      Ffx().Log("swapchain wrap",
                {{"swapchain", d->swapchain != nullptr && *d->swapchain != nullptr ? "given"
                                                                                   : "none"},
                 {"queue", d->game_queue != nullptr ? "given" : "none"}});
      if (d->swapchain == nullptr || *d->swapchain == nullptr) return ZV_FFX_ERROR_PARAMETER;
      out = d->swapchain;
      inner = *d->swapchain;
      break;
    }
    case ZV_FFX_DESC_SWAPCHAIN_NEW:
    case ZV_FFX_DESC_SWAPCHAIN_FOR_WINDOW: {
      const bool for_window = chain->type == ZV_FFX_DESC_SWAPCHAIN_FOR_WINDOW;
      ZvPresentFactory* factory = nullptr;
      const ZvDevice* queue = nullptr;
      const ZvPresentTargetDesc* buffers = nullptr;
      if (for_window) {
        const auto* d = reinterpret_cast<const ZvFfxSwapchainForWindowDesc*>(chain);
        out = d->swapchain;
        factory = d->factory;
        queue = d->game_queue;
        buffers = d->desc != nullptr ? &d->desc->buffers : nullptr;
        Ffx().Log("swapchain for window",
                  {{"window", d->window != nullptr ? "given" : "none"},
                   {"size", buffers ? Size(buffers->width, buffers->height) : "?"},
                   {"buffers", buffers ? std::to_string(buffers->buffer_count) : "?"},
                   {"alpha", d->desc ? std::to_string(d->desc->alpha_mode) : "?"},
                   {"fullscreen", d->fullscreen_desc != nullptr ? "given" : "none"},
                   {"factory", factory != nullptr ? "given" : "none"},
                   {"queue", queue != nullptr ? "given" : "none"}});
      } else {
        const auto* d = reinterpret_cast<const ZvFfxSwapchainNewDesc*>(chain);
        out = d->swapchain;
        factory = d->factory;
        queue = d->game_queue;
        buffers = d->desc != nullptr ? &d->desc->buffers : nullptr;
        Ffx().Log("swapchain new",
                  {{"window", d->desc && d->desc->output_window ? "given" : "none"},
                   {"size", buffers ? Size(buffers->width, buffers->height) : "?"},
                   {"buffers", buffers ? std::to_string(buffers->buffer_count) : "?"},
                   {"windowed", d->desc ? Bool(d->desc->windowed) : "?"},
                   {"factory", factory != nullptr ? "given" : "none"},
                   {"queue", queue != nullptr ? "given" : "none"}});
      }
      if (out == nullptr || factory == nullptr || queue == nullptr || buffers == nullptr) {
        return ZV_FFX_ERROR_PARAMETER;
      }
      if (Ffx().Setting("no_swapchain") == true) return ZV_FFX_OK;
      if (factory->table->CreatePresentTarget(factory, queue, buffers, &inner) < 0) {
        Ffx().Log("factory failed", {{"text", factory->table->GetLastFailure(factory)}});
        return ZV_FFX_ERROR_RUNTIME_ERROR;
      }
      break;
    }
    default: return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  }
  c->version = zstandin::ChooseVersion(Ffx(), "swapchain", nullptr);
  c->swapchain = MakeProxy(inner);
  *out = c->swapchain;
  return ZV_FFX_OK;
}

int32_t Create(void** inner, ZvFfxHeader* chain) {
  auto* c = new Context;
  int32_t code = ZV_FFX_OK;
  if (chain->type == ZV_FFX_DESC_CREATE_FRAMEGEN) {
    const auto* d = reinterpret_cast<const ZvFfxCreateFramegenDesc*>(chain);
    const auto* backend = reinterpret_cast<const ZvFfxBackendDesc*>(
        zstandin::FindDesc(chain, ZV_FFX_DESC_BACKEND));
    Ffx().Log("framegen create",
              {{"flags", std::to_string(d->flags)},
               {"display", Size(d->display_size.width, d->display_size.height)},
               {"max_render", Size(d->max_render_size.width, d->max_render_size.height)},
               {"format", std::to_string(d->backbuffer_format)},
               {"device", backend && backend->device && backend->device->device ? "given"
                                                                                 : "none"}});
    if (backend == nullptr || backend->device == nullptr) {
      code = ZV_FFX_ERROR_PARAMETER;
    } else {
      c->version = zstandin::ChooseVersion(Ffx(), "framegeneration", nullptr);
    }
  } else {
    code = CreateSwapchain(c, chain);
  }
  if (code != ZV_FFX_OK) {
    delete c;
    return code;
  }
  *inner = c;
  return ZV_FFX_OK;
}

int32_t Destroy(void* inner) {
  auto* c = static_cast<Context*>(inner);
  Ffx().Log(c->swapchain_context ? "swapchain destroy" : "framegen destroy");
  if (c->swapchain != nullptr) ProxyRelease(c->swapchain);
  delete c;
  return ZV_FFX_OK;
}

int32_t Configure(void* inner, const ZvFfxHeader* chain) {
  auto* c = static_cast<Context*>(inner);
  if (chain->type != ZV_FFX_DESC_CONFIGURE_FRAMEGEN) return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  if (c->swapchain_context) return ZV_FFX_ERROR_PARAMETER;
  const auto* d = reinterpret_cast<const ZvFfxConfigureFramegenDesc*>(chain);
  const ZvFfxRect& r = d->generation_rect;
  Ffx().Log("framegen configure",
            {{"swapchain", d->swapchain != nullptr ? "given" : "none"},
             {"present_callback", d->present_callback != nullptr ? "given" : "none"},
             {"framegen_callback", d->framegen_callback != nullptr ? "given" : "none"},
             {"enabled", Bool(d->enabled)},
             {"async", Bool(d->allow_async_workloads)},
             {"hudless", d->hudless_color.resource != nullptr ? "given" : "none"},
             {"flags", std::to_string(d->flags)},
             {"only_generated", Bool(d->only_present_generated)},
             {"rect", std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                          std::to_string(r.width) + "," + std::to_string(r.height)},
             {"frame", std::to_string(d->frame_id)}});
  return ZV_FFX_OK;
}

int32_t Query(void* inner, ZvFfxHeader* chain) {
  auto* c = static_cast<Context*>(inner);
  switch (chain->type) {
    case ZV_FFX_DESC_VERSIONS: {
      auto* q = reinterpret_cast<ZvFfxVersionsDesc*>(chain);
      return zstandin::AnswerVersions(
          Ffx(), q->create_desc_type == ZV_FFX_DESC_CREATE_FRAMEGEN ? "framegeneration"
                                                                      : "swapchain",
          q);
    }
    case ZV_FFX_DESC_FRAMEGEN_GPU_MEMORY: {
      auto* q = reinterpret_cast<ZvFfxGpuMemoryDesc*>(chain);
      if (c == nullptr || c->swapchain_context || q->usage == nullptr) {
        return ZV_FFX_ERROR_PARAMETER;
      }
      const nlohmann::json& memory = Ffx().Setting("framegen_memory");
      const bool given = memory.is_array() && memory.size() == 2;
      q->usage->total_bytes = given ? memory[0].get<uint64_t>() : 0;
      q->usage->aliasable_bytes = given ? memory[1].get<uint64_t>() : 0;
      return ZV_FFX_OK;
    }
    case ZV_FFX_DESC_PROVIDER_VERSION: {
      auto* q = reinterpret_cast<ZvFfxProviderVersionDesc*>(chain);
      if (c == nullptr) return ZV_FFX_ERROR_PARAMETER;
      q->version_id = c->version.id;
      q->version_name = c->version.name;
      return ZV_FFX_OK;
    }
    default: return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  }
}

int32_t Dispatch(void* inner, const ZvFfxHeader* chain) {
  auto* c = static_cast<Context*>(inner);
  switch (chain->type) {
    case ZV_FFX_DESC_SWAPCHAIN_WAIT_FOR_PRESENTS:
      Ffx().Log("swapchain wait for presents", {{"next", chain->next ? "given" : "none"}});
      return c->swapchain_context ? ZV_FFX_OK : ZV_FFX_ERROR_PARAMETER;
    case ZV_FFX_DESC_DISPATCH_FRAMEGEN_PREPARE: {
      const auto* d = reinterpret_cast<const ZvFfxDispatchFramegenPrepareDesc*>(chain);
      char camera[160];
      std::snprintf(camera, sizeof camera, "%g,%g,%g,%g", d->camera_near, d->camera_far,
                    d->camera_fov_angle_vertical, d->view_space_to_meters_factor);
      Ffx().Log("framegen prepare",
                {{"frame", std::to_string(d->frame_id)},
                 {"list", d->command_list != nullptr ? "given" : "none"},
                 {"render", Size(d->render_size.width, d->render_size.height)},
                 {"reset", Bool(d->reset)},
                 {"camera", camera},
                 {"depth", d->depth.resource != nullptr ? "given" : "none"},
                 {"motion", d->motion_vectors.resource != nullptr ? "given" : "none"}});
      return c->swapchain_context ? ZV_FFX_ERROR_PARAMETER : ZV_FFX_OK;
    }
    case ZV_FFX_DESC_DISPATCH_FRAMEGEN: {
      const auto* d = reinterpret_cast<const ZvFfxDispatchFramegenDesc*>(chain);
      Ffx().Log("framegen dispatch", {{"frame", std::to_string(d->frame_id)},
                                      {"list", d->command_list != nullptr ? "given" : "none"}});
      return c->swapchain_context ? ZV_FFX_ERROR_PARAMETER : ZV_FFX_OK;
    }
    default: return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  }
}

constexpr zstandin::FfxProvider kProvider = {Create, Destroy, Configure, Query, Dispatch};

}  // namespace

ZANTREL_STANDIN_EXPORT const zstandin::FfxProvider* zantrelStandinFfxProvider() {
  return &kProvider;
}
