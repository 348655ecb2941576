// Stand-in for libamd_fidelityfx_upscaler_dx12.so (not FSR): the upscaling provider the loader
// stand-in routes 0x1xxxx descriptors to. A context allocates a history texture of its maximum
// upscale size (what the memory query answers) and builds the upscale pipeline for its device
// once. Render sizes divide the display size by 1.0, 1.5, 1.7, 2.0 and 3.0 for quality modes 0
// to 4. The upscale dispatch records on the given encoder a bilinear upscale of the colour at the
// jittered position (standin_upscale.h) and logs every other field. Behaviour keys:
//   "message": a text, or an array of UTF-16 code units, that a thread of the provider's own sends
//   to the context's message callback during creation; "message_type": its type (default 0).
#include <pthread.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/vendor/testing/standin_ffx_provider.h"
#include "platform/vendor/testing/standin_ffx_versions.h"
#include "platform/vendor/testing/standin_runtime.h"
#include "platform/vendor/testing/standin_upscale.h"

namespace {

// One instance serves the whole library and is built on first use. C++ makes simultaneous first
// calls build it once, which counts here because the message thread logs through it as well as the
// caller's thread.
zstandin::Standin& Ffx() {
  static zstandin::Standin standin("ZANTREL_STANDIN_FFX");
  return standin;
}

// What the loader holds as an opaque `inner` pointer: Create allocates it, Query reads it and
// Destroy frees it.
struct Context {
  ZvDevice device{};
  ZvFfxMessageCallback message = nullptr;
  ZvFfxSize max_upscale{};
  // Chosen once at creation, so later provider-version queries keep giving the same answer.
  zstandin::ChosenVersion version;
  WGPUTexture history = nullptr;
  // Stays 0 when no history texture was made, and the memory query then reports 0.
  uint64_t allocated_bytes = 0;
};

// %g keeps six significant digits and drops trailing zeros: 16.666667 logs as 16.6667, 2.0 as 2
// and 1234567 as 1.23457e+06.
std::string Num(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}
std::string Size(ZvFfxSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}
std::string Bool(bool value) { return value ? "1" : "0"; }

// "<format>/<width>x<height>/<usage>/<state>", or "none" for an absent resource.
std::string Resource(const ZvFfxResource& r) {
  if (r.resource == nullptr) return "none";
  const ZvFfxResourceDescription& d = r.description;
  return std::to_string(d.format) + "/" + std::to_string(d.width) + "x" +
         std::to_string(d.height) + "/" + std::to_string(d.usage) + "/" +
         std::to_string(r.state);
}

// An array is taken unit by unit with no checking, so a test can send sequences that no text
// encodes, such as a lone surrogate. A string is decoded from UTF-8 first.
std::u16string MessageUnits(const nlohmann::json& setting) {
  std::u16string units;
  if (setting.is_array()) {
    for (const nlohmann::json& u : setting) units.push_back(static_cast<char16_t>(u.get<int>()));
    return units;
  }
  // UTF-8 to UTF-16 for the texts tests write (any valid UTF-8).
  const std::string text = setting.get<std::string>();
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes: below 0x80 none, below 0xE0 one, below
    // 0xF0 two, otherwise three.
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The mask leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. For C3 A9 the lead gives 3, and the next line makes (3 << 6) | 0x29 =
    // 0xE9.
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    // The size check ends a sequence cut off by the end of the text instead of reading past it.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += extra + 1;
    // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600 after the
    // subtraction, whose top bits give 0xD83D and whose low ten bits give 0xDE00.
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return units;
}

// Does nothing without a callback, or when the "message" setting is neither a string nor an array.
void SendMessage(ZvFfxMessageCallback callback) {
  const nlohmann::json& setting = Ffx().Setting("message");
  if (callback == nullptr || !(setting.is_string() || setting.is_array())) return;
  const nlohmann::json& type = Ffx().Setting("message_type");
  const uint32_t message_type = type.is_number_integer() ? type.get<uint32_t>() : 0;
  const std::u16string units = MessageUnits(setting);
  // The lambda captures locals by reference, so the thread must end before this function returns;
  // the join below ensures that.
  std::thread sender([&] {
    pthread_setname_np(pthread_self(), "ffx-message");
    Ffx().Log("message", {{"units", std::to_string(units.size())}});
    // The callback gets a zero-terminated pointer into `units`, valid only during the call. It
    // receives no length, so a zero unit inside an array ends the text for a reader that looks for
    // the terminator.
    callback(message_type, units.c_str());
  });
  // Creation waits here until the callback has returned, so a callback that waits for the creating
  // thread would never finish.
  sender.join();
}

// The create descriptor must head the chain, while the backend and override descriptors may stand
// anywhere in it. Both error returns come before the allocation, so a failed create leaves nothing
// to free and `*inner` untouched.
int32_t Create(void** inner, ZvFfxHeader* chain) {
  if (chain->type != ZV_FFX_DESC_CREATE_UPSCALE) return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  const auto* create = reinterpret_cast<const ZvFfxCreateUpscaleDesc*>(chain);
  const auto* backend = reinterpret_cast<const ZvFfxBackendDesc*>(
      zstandin::FindDesc(chain, ZV_FFX_DESC_BACKEND));
  if (backend == nullptr || backend->device == nullptr) return ZV_FFX_ERROR_PARAMETER;
  const auto* override_desc = reinterpret_cast<const ZvFfxOverrideVersionDesc*>(
      zstandin::FindDesc(chain, ZV_FFX_DESC_OVERRIDE_VERSION));
  auto* c = new Context;
  // The device struct is copied, so the backend descriptor need not outlive this call.
  c->device = *backend->device;
  c->message = create->message;
  c->max_upscale = create->max_upscale_size;
  c->version = zstandin::ChooseVersion(Ffx(), "upscale",
                                       override_desc ? &override_desc->version_id : nullptr);
  Ffx().Log("upscale create",
            {{"flags", std::to_string(create->flags)},
             {"max_render", Size(create->max_render_size)},
             {"max_upscale", Size(create->max_upscale_size)},
             {"message", create->message != nullptr ? "given" : "none"},
             {"version", override_desc ? std::to_string(override_desc->version_id) : "default"},
             {"device", c->device.device != nullptr ? "given" : "none"},
             {"vendor", std::to_string(c->device.adapter.vendor_id)}});
  // A missing device or a zero-sized maximum still gives a valid context, only without texture or
  // pipeline.
  if (c->device.device != nullptr && c->max_upscale.width > 0 && c->max_upscale.height > 0) {
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {c->max_upscale.width, c->max_upscale.height, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    c->history = wgpuDeviceCreateTexture(c->device.device, &desc);
    // Widened to 64 bits before multiplying, at four bytes per RGBA8 texel: 1920x1080 gives
    // 8294400.
    c->allocated_bytes = uint64_t{c->max_upscale.width} * c->max_upscale.height * 4;
    zstandin::PrepareUpscale(c->device.device);
  }
  // Sent before `*inner` is written, so the callback runs while the caller does not yet have the
  // context.
  SendMessage(c->message);
  *inner = c;
  return ZV_FFX_OK;
}

// Expects a context from Create; it is read without a null check.
int32_t Destroy(void* inner) {
  auto* c = static_cast<Context*>(inner);
  if (c->history != nullptr) wgpuTextureRelease(c->history);
  delete c;
  Ffx().Log("upscale destroy");
  return ZV_FFX_OK;
}

int32_t Configure(void*, const ZvFfxHeader*) { return ZV_FFX_ERROR_UNKNOWN_DESCTYPE; }

// Display size over these ratios, for quality modes 0 (native) to 4 (ultra performance).
constexpr double kRatios[] = {1.0, 1.5, 1.7, 2.0, 3.0};

// A version list needs no context because it comes from the settings alone. The other known
// queries return a parameter error when `inner` is null.
int32_t Query(void* inner, ZvFfxHeader* chain) {
  auto* c = static_cast<Context*>(inner);
  switch (chain->type) {
    case ZV_FFX_DESC_VERSIONS:
      return zstandin::AnswerVersions(Ffx(), "upscale",
                                      reinterpret_cast<ZvFfxVersionsDesc*>(chain));
    case ZV_FFX_DESC_RENDER_RESOLUTION: {
      auto* q = reinterpret_cast<ZvFfxRenderResolutionDesc*>(chain);
      // The upper bound keeps the mode inside kRatios, which has five entries.
      if (c == nullptr || q->quality_mode > 4) return ZV_FFX_ERROR_PARAMETER;
      const double ratio = kRatios[q->quality_mode];
      // The conversion drops the fraction: a 1920x1080 display in mode 2 gives 1129x635, and in
      // mode 1 exactly 1280x720. Either output pointer may be null, and that dimension is then
      // skipped.
      if (q->render_width != nullptr) *q->render_width = uint32_t(q->display_width / ratio);
      if (q->render_height != nullptr) *q->render_height = uint32_t(q->display_height / ratio);
      return ZV_FFX_OK;
    }
    case ZV_FFX_DESC_UPSCALE_GPU_MEMORY: {
      auto* q = reinterpret_cast<ZvFfxGpuMemoryDesc*>(chain);
      if (c == nullptr || q->usage == nullptr) return ZV_FFX_ERROR_PARAMETER;
      q->usage->total_bytes = c->allocated_bytes;
      q->usage->aliasable_bytes = 0;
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

// Uses only the descriptor, never the context, and accepts a null command list or null resources,
// so it can run before Dispatch checks them.
void LogDispatch(const ZvFfxDispatchUpscaleDesc* d) {
  Ffx().Log("upscale dispatch",
            {{"list", d->command_list != nullptr ? "given" : "none"},
             {"render", Size(d->render_size)},
             {"upscale", Size(d->upscale_size)},
             {"jitter", Num(d->jitter_offset.x) + "," + Num(d->jitter_offset.y)},
             {"mv_scale", Num(d->motion_vector_scale.x) + "," + Num(d->motion_vector_scale.y)},
             {"sharpen", Bool(d->enable_sharpening) + "," + Num(d->sharpness)},
             {"frame_ms", Num(d->frame_time_delta_ms)},
             {"pre_exposure", Num(d->pre_exposure)},
             {"reset", Bool(d->reset)},
             {"camera", Num(d->camera_near) + "," + Num(d->camera_far) + "," +
                            Num(d->camera_fov_angle_vertical) + "," +
                            Num(d->view_space_to_meters_factor)},
             {"flags", std::to_string(d->flags)},
             {"color", Resource(d->color)},
             {"depth", Resource(d->depth)},
             {"motion", Resource(d->motion_vectors)},
             {"exposure", Resource(d->exposure)},
             {"reactive", Resource(d->reactive)},
             {"transparency", Resource(d->transparency_and_composition)},
             {"output", Resource(d->output)}});
}

int32_t Dispatch(void* inner, const ZvFfxHeader* chain) {
  if (chain->type != ZV_FFX_DESC_DISPATCH_UPSCALE) return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  const auto* d = reinterpret_cast<const ZvFfxDispatchUpscaleDesc*>(chain);
  // Logged before validation, so rejected dispatches show up too. The Logging() test avoids
  // building all these strings when nobody reads them.
  if (zstandin::Logging()) LogDispatch(d);
  // `inner` is only tested for null; the device and encoder used for recording come from the
  // command list.
  if (inner == nullptr || d->command_list == nullptr || d->color.resource == nullptr ||
      d->output.resource == nullptr) {
    return ZV_FFX_ERROR_PARAMETER;
  }
  zstandin::RecordUpscale(d->command_list->device, d->command_list->encoder, d->color.resource,
                          d->output.resource, d->render_size.width, d->render_size.height,
                          d->jitter_offset.x, d->jitter_offset.y);
  return ZV_FFX_OK;
}

// The entries follow the member order of FfxProvider. The table is constant and static, so the
// pointer handed to the loader stays valid while the library is loaded.
constexpr zstandin::FfxProvider kProvider = {Create, Destroy, Configure, Query, Dispatch};

}  // namespace

ZANTREL_STANDIN_EXPORT const zstandin::FfxProvider* zantrelStandinFfxProvider() {
  return &kProvider;
}
