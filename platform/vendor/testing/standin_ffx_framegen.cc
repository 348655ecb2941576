// Stand-in for libamd_fidelityfx_framegeneration_dx12.so (not FSR frame generation): the
// provider the loader stand-in routes 0x2xxxx and 0x3xxxx descriptors to. It records the
// frame-generation and swap-chain creates, configures, queries and dispatches in the call log (on
// the calling thread: the presenter thread logs only what the host's callbacks call) and answers
// as configured. A swap-chain
// create gives back a swap chain of its own over the wrapped target or over one made through the
// given factory (standin_framegen_swapchain.h); a frame-generation context makes a simple
// in-between frame of its own on Dawn (standin_framegen_generator.h), not FSR's. Behaviour keys:
//   "no_swapchain": true: "new" and "for window" succeed without giving a swap chain back.
//   "framegen_memory": [total, aliasable]: the GPU memory query's answer (default: the bytes the
//   context allocated, none aliasable).
#include <cstdio>
#include <memory>
#include <string>

#include "platform/vendor/abi/zv_present.h"
#include "platform/vendor/testing/standin_ffx_provider.h"
#include "platform/vendor/testing/standin_framegen_generator.h"
#include "platform/vendor/testing/standin_framegen_swapchain.h"
#include "platform/vendor/testing/standin_ffx_versions.h"
#include "platform/vendor/testing/standin_runtime.h"

namespace {

// Built on first use and shared by everything in this library, so all entries and settings go
// through one object. Initialisation of a local static is thread-safe, which matters because
// callers may arrive on different threads.
zstandin::Standin& Ffx() {
  static zstandin::Standin standin("ZANTREL_STANDIN_FFX");
  return standin;
}

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}
std::string Bool(bool value) { return value ? "1" : "0"; }
// %g keeps six significant digits and drops trailing zeros, so 1.0 logs as "1" and 0.5 as "0.5".
std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Handed to FramegenSwapchain::Create as a plain function, so it finds the log through Ffx() and
// needs no captured state.
void LogPresent(uint32_t sync_interval) {
  Ffx().Log("swapchain present", {{"sync", std::to_string(sync_interval)}});
}

// One type serves both kinds of context. A swap-chain context uses `swapchain`, a frame-generation
// context uses `generator` and `configured`, and the members of the other kind stay null, so
// Destroy can treat both alike.
struct Context {
  // Tells the kinds apart. The pointers can't do that: under "no_swapchain" a swap-chain context
  // has a null `swapchain`.
  bool swapchain_context = false;
  // Chosen during create and reported by the provider version query. The "no_swapchain" path
  // returns before the choice and leaves it at its default.
  zstandin::ChosenVersion version;
  // A swap-chain context's own reference to its swap chain.
  zstandin::FramegenSwapchain* swapchain = nullptr;
  // A frame-generation context's work, and the swap chain its configuration names (with a
  // reference of its own).
  std::unique_ptr<zstandin::FramegenGenerator> generator;
  // Null until a configure names a swap chain of ours. Only Bind changes it, which keeps the
  // pointer and its reference in step.
  zstandin::FramegenSwapchain* configured = nullptr;
};

// Binds `c`'s callbacks to `swapchain` (or to none), letting go of the one bound before.
void Bind(Context* c, zstandin::FramegenSwapchain* swapchain,
          const zstandin::FramegenBinding& binding) {
  // Going from chain A to chain B detaches and releases A before B is taken. Detach comes before
  // Release, since Release may end the swap chain.
  if (c->configured != nullptr && c->configured != swapchain) {
    c->configured->Detach(c);
    c->configured->Release();
    c->configured = nullptr;
  }
  if (swapchain == nullptr) return;
  // The reference is taken once per bound swap chain. Configuring the same one every frame skips
  // this block and only passes on the new binding, so its count doesn't grow.
  if (c->configured == nullptr) {
    swapchain->AddRef();
    c->configured = swapchain;
  }
  swapchain->Configure(binding);
}

// Reduces three descriptor types to the same three values: where the result goes, the target to
// present to and the queue. The shared tail then builds the swap chain. On any error `*out` is
// left as it was, and Create deletes `c`.
int32_t CreateSwapchain(Context* c, ZvFfxHeader* chain) {
  c->swapchain_context = true;
  ZvPresentTarget** out = nullptr;
  ZvPresentTarget* inner = nullptr;
  const ZvDevice* game_queue = nullptr;
  switch (chain->type) {
    case ZV_FFX_DESC_SWAPCHAIN_WRAP: {
      const auto* d = reinterpret_cast<const ZvFfxSwapchainWrapDesc*>(chain);
      // Logged before the parameters are checked, so a refused wrap still appears in the log with
      // what it lacked.
      Ffx().Log("swapchain wrap",
                {{"swapchain", d->swapchain != nullptr && *d->swapchain != nullptr ? "given"
                                                                                   : "none"},
                 {"queue", d->game_queue != nullptr ? "given" : "none"}});
      if (d->swapchain == nullptr || *d->swapchain == nullptr || d->game_queue == nullptr) {
        return ZV_FFX_ERROR_PARAMETER;
      }
      // The same slot is input and output: it holds the target to wrap now and the swap chain
      // around it on success.
      out = d->swapchain;
      inner = *d->swapchain;
      game_queue = d->game_queue;
      break;
    }
    case ZV_FFX_DESC_SWAPCHAIN_NEW:
    case ZV_FFX_DESC_SWAPCHAIN_FOR_WINDOW: {
      // The two descriptors have different layouts, so each branch reads its own and fills the
      // same locals; everything after the branches is common.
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
      // Only what the build needs is required. A missing window is logged as "none" and accepted.
      if (out == nullptr || factory == nullptr || queue == nullptr || buffers == nullptr) {
        return ZV_FFX_ERROR_PARAMETER;
      }
      // Placed after the parameter check, so bad input still fails under this setting, and before
      // the factory call, so no target is made that nobody would own.
      if (Ffx().Setting("no_swapchain") == true) return ZV_FFX_OK;
      game_queue = queue;
      // Frames reach the target's buffers through the present callback's copy.
      ZvPresentTargetDesc made_buffers = *buffers;
      // The bit is added to a copy, so the caller's descriptor stays unchanged: RenderAttachment
      // alone becomes RenderAttachment | CopyDst for the factory.
      made_buffers.usage |= WGPUTextureUsage_CopyDst;
      // Negative results are failures, as elsewhere in this interface. The factory's reason goes
      // only to the log; the caller gets the general runtime error.
      if (factory->table->CreatePresentTarget(factory, queue, &made_buffers, &inner) < 0) {
        Ffx().Log("factory failed", {{"text", factory->table->GetLastFailure(factory)}});
        return ZV_FFX_ERROR_RUNTIME_ERROR;
      }
      break;
    }
    default: return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  }
  // The swap chain takes over the reference to `inner` (the wrapped target's, or the factory's).
  zstandin::FramegenSwapchain* made =
      zstandin::FramegenSwapchain::Create(inner, *game_queue, LogPresent);
  if (made == nullptr) {
    // A target made by the factory has no other owner and must be released here. A wrapped one
    // still belongs to the caller, whose pointer hasn't been replaced yet.
    if (chain->type != ZV_FFX_DESC_SWAPCHAIN_WRAP) inner->table->Release(inner);
    return ZV_FFX_ERROR_RUNTIME_ERROR;
  }
  c->version = zstandin::ChooseVersion(Ffx(), "swapchain", nullptr);
  // The reference from Create stays with the context and this second one goes out through `*out`,
  // so the context and the caller can let go in either order.
  made->AddRef();  // the caller's
  c->swapchain = made;
  *out = made;
  return ZV_FFX_OK;
}

// A frame-generation descriptor is handled here and every other type goes to CreateSwapchain,
// which refuses those it doesn't know. `*inner` is written only on success.
int32_t Create(void** inner, ZvFfxHeader* chain) {
  auto* c = new Context;
  int32_t code = ZV_FFX_OK;
  if (chain->type == ZV_FFX_DESC_CREATE_FRAMEGEN) {
    const auto* d = reinterpret_cast<const ZvFfxCreateFramegenDesc*>(chain);
    // The device comes in a separate descriptor linked into the chain, so it has to be searched
    // for and may be absent.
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
      // Only frame-generation contexts get a generator, and Prepare and Generate are refused
      // without one.
      c->generator = std::make_unique<zstandin::FramegenGenerator>(*backend->device);
    }
  } else {
    code = CreateSwapchain(c, chain);
  }
  if (code != ZV_FFX_OK) {
    // A plain delete is enough: CreateSwapchain stores its swap chain in the context only after
    // its last point of failure, so no reference is lost.
    delete c;
    return code;
  }
  *inner = c;
  return ZV_FFX_OK;
}

int32_t Destroy(void* inner) {
  auto* c = static_cast<Context*>(inner);
  Ffx().Log(c->swapchain_context ? "swapchain destroy" : "framegen destroy");
  if (c->swapchain != nullptr) {
    // The caller may still hold a reference, so Release alone might not end the swap chain. It is
    // stopped first, while the context's reference still keeps it alive.
    c->swapchain->Stop();
    c->swapchain->Release();
  }
  // The binding given to a configured swap chain carries `c`, so it must be detached before `c` is
  // deleted. For a context with nothing bound this does nothing.
  Bind(c, nullptr, {});
  delete c;
  return ZV_FFX_OK;
}

int32_t Configure(void* inner, const ZvFfxHeader* chain) {
  auto* c = static_cast<Context*>(inner);
  if (chain->type != ZV_FFX_DESC_CONFIGURE_FRAMEGEN) return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  // Callbacks are bound through frame-generation contexts only. This check and the one above come
  // before the log entry, so a call refused here leaves no "framegen configure" line.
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
  // Another present target than a swap chain of ours has no frames to generate for.
  const zstandin::FramegenBinding binding{c,
                                          d->present_callback,
                                          d->present_user_data,
                                          d->framegen_callback,
                                          d->framegen_user_data,
                                          d->enabled,
                                          d->frame_id};
  // From gives null for a target that isn't ours, and Bind then lets go of any earlier swap chain
  // and succeeds. A disabled configure still binds, with `enabled` false passed along.
  Bind(c, zstandin::FramegenSwapchain::From(d->swapchain), binding);
  return ZV_FFX_OK;
}

// `inner` may be null, because the loader forwards a versions query that has no context. Each case
// that reads `c` therefore checks it first.
int32_t Query(void* inner, ZvFfxHeader* chain) {
  auto* c = static_cast<Context*>(inner);
  switch (chain->type) {
    case ZV_FFX_DESC_VERSIONS: {
      auto* q = reinterpret_cast<ZvFfxVersionsDesc*>(chain);
      // Any create type other than frame generation is answered with the swap-chain versions.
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
      // The setting counts only as an array of exactly two entries: [1000, 200] answers 1000 total
      // and 200 aliasable. Anything else falls back to the generator's own allocation, with 0
      // aliasable.
      const bool given = memory.is_array() && memory.size() == 2;
      q->usage->total_bytes = given ? memory[0].get<uint64_t>()
                              : c->generator ? c->generator->allocated_bytes()
                                             : 0;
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

// Each known case logs before it checks the kind of context, so a dispatch sent to the wrong
// context is still recorded and then refused with a parameter error.
int32_t Dispatch(void* inner, const ZvFfxHeader* chain) {
  auto* c = static_cast<Context*>(inner);
  switch (chain->type) {
    case ZV_FFX_DESC_SWAPCHAIN_WAIT_FOR_PRESENTS:
      Ffx().Log("swapchain wait for presents", {{"next", chain->next ? "given" : "none"}});
      if (!c->swapchain_context) return ZV_FFX_ERROR_PARAMETER;
      // A context made under "no_swapchain" has no presents to wait for, so the wait succeeds at
      // once.
      if (c->swapchain != nullptr) c->swapchain->WaitIdle();
      return ZV_FFX_OK;
    case ZV_FFX_DESC_DISPATCH_FRAMEGEN_PREPARE: {
      const auto* d = reinterpret_cast<const ZvFfxDispatchFramegenPrepareDesc*>(chain);
      // Ample room: %g writes at most 13 characters for a value, so four of them with three commas
      // need 55 plus the terminator.
      char camera[160];
      std::snprintf(camera, sizeof camera, "%g,%g,%g,%g", d->camera_near, d->camera_far,
                    d->camera_fov_angle_vertical, d->view_space_to_meters_factor);
      Ffx().Log("framegen prepare",
                {{"frame", std::to_string(d->frame_id)},
                 {"list", d->command_list != nullptr ? "given" : "none"},
                 {"render", Size(d->render_size.width, d->render_size.height)},
                 {"mv_scale", Number(d->motion_vector_scale.x) + "," +
                                  Number(d->motion_vector_scale.y)},
                 {"frame_ms", Number(d->frame_time_delta_ms)},
                 {"reset", Bool(d->reset)},
                 {"camera", camera},
                 {"depth", d->depth.resource != nullptr ? "given" : "none"},
                 {"motion", d->motion_vectors.resource != nullptr ? "given" : "none"}});
      // The logged values are not validated here; the generator gets the whole descriptor and its
      // result code is returned unchanged.
      if (c->swapchain_context || !c->generator) return ZV_FFX_ERROR_PARAMETER;
      return c->generator->Prepare(*d);
    }
    case ZV_FFX_DESC_DISPATCH_FRAMEGEN: {
      const auto* d = reinterpret_cast<const ZvFfxDispatchFramegenDesc*>(chain);
      Ffx().Log("framegen dispatch", {{"frame", std::to_string(d->frame_id)},
                                      {"list", d->command_list != nullptr ? "given" : "none"}});
      if (c->swapchain_context || !c->generator) return ZV_FFX_ERROR_PARAMETER;
      return c->generator->Generate(*d);
    }
    default: return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  }
}

// The initialisers are positional, so their order must match the fields of FfxProvider, through
// which the loader makes every call.
constexpr zstandin::FfxProvider kProvider = {Create, Destroy, Configure, Query, Dispatch};

}  // namespace

// The one symbol the loader looks up in this library. It keeps the returned pointer for later
// calls, so the table has to be static and not built per call.
ZANTREL_STANDIN_EXPORT const zstandin::FfxProvider* zantrelStandinFfxProvider() {
  return &kProvider;
}
