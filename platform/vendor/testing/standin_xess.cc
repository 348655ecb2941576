// Stand-in for libxess.so (not XeSS): every export the host resolves, with simple answers and a
// call log. Behaviour keys besides "results":
//   "version", "xefx_version": [major, minor, patch] (0.0.0 when absent)
//   "optimal_width_zero": true makes xessGetOptimalInputResolution answer width 0
//   "log_message": a text the library's own thread sends to the log callback during init
//   "log_level": the level it is sent with (default 2)
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/vendor/abi/zv_xess.h"
#include "platform/vendor/testing/standin_runtime.h"
#include "platform/vendor/testing/standin_upscale.h"

namespace {

zstandin::Standin& Xess() {
  static zstandin::Standin standin("ZANTREL_STANDIN_XESS");
  return standin;
}

__attribute__((constructor)) void Loaded() { Xess().Log("load", {{"library", "xess"}}); }

struct Context {
  ZvDevice device{};
  ZvXessLogCallback log = nullptr;
  float velocity_scale[2] = {0.0f, 0.0f};
};

ZvXessVersion VersionSetting(const char* key) {
  const auto& setting = Xess().Setting(key);
  ZvXessVersion v{};
  if (setting.is_array() && setting.size() == 3) {
    v.major = setting[0].get<uint16_t>();
    v.minor = setting[1].get<uint16_t>();
    v.patch = setting[2].get<uint16_t>();
  }
  return v;
}

std::string Num(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

std::string Size(ZvXess2d size) { return std::to_string(size.x) + "x" + std::to_string(size.y); }

// How much smaller than the output each quality setting renders.
double RatioOf(int32_t quality) {
  switch (quality) {
    case 100: return 3.0;
    case 101: return 2.0;
    case 102: return 1.7;
    case 103: return 1.5;
    case 104: return 1.3;
    case 105: return 1.2;
    default: return 1.0;
  }
}

ZvXess2d Scaled(ZvXess2d output, double ratio) {
  return {static_cast<uint32_t>(std::lround(output.x / ratio)),
          static_cast<uint32_t>(std::lround(output.y / ratio))};
}

}  // namespace

ZANTREL_STANDIN_EXPORT ZvResult xessGetVersion(ZvXessVersion* version) {
  if (version != nullptr) *version = VersionSetting("version");
  return Xess().Call("xessGetVersion");
}
ZANTREL_STANDIN_EXPORT ZvResult xessGetIntelXeFXVersion(ZvXessContext context,
                                                        ZvXessVersion* version) {
  if (version != nullptr) *version = VersionSetting("xefx_version");
  return Xess().Call("xessGetIntelXeFXVersion", {{"context", zstandin::Hex(context)}});
}
ZANTREL_STANDIN_EXPORT ZvResult xessD3D12CreateContext(const ZvDevice* device,
                                                       ZvXessContext* context) {
  const ZvResult r = Xess().Call(
      "xessD3D12CreateContext",
      {{"device", zstandin::Hex(device != nullptr ? device->device : nullptr)},
       {"queue", device != nullptr && device->queue != nullptr ? "yes" : "no"},
       {"vendor", std::to_string(device != nullptr ? device->adapter.vendor_id : 0)}});
  if (context == nullptr) return r;
  *context = nullptr;
  if (r < 0) return r;
  auto* made = new Context;
  if (device != nullptr) made->device = *device;
  *context = made;
  return r;
}
ZANTREL_STANDIN_EXPORT ZvResult xessD3D12Init(ZvXessContext context,
                                              const ZvXessInitParams* params) {
  auto* c = static_cast<Context*>(context);
  if (c != nullptr) zstandin::PrepareUpscale(c->device.device);
  const auto& message = Xess().Setting("log_message");
  if (c != nullptr && c->log != nullptr && message.is_string()) {
    const auto& level = Xess().Setting("log_level");
    const std::string text = message.get<std::string>();
    const int32_t at = level.is_number_integer() ? level.get<int32_t>() : 2;
    std::thread sender([c, text, at] {
      pthread_setname_np(pthread_self(), "xess-log");
      c->log(text.c_str(), at);
    });
    sender.join();
  }
  return Xess().Call(
      "xessD3D12Init",
      {{"output", Size(params->output_resolution)},
       {"quality", std::to_string(params->quality_setting)},
       {"flags", std::to_string(params->init_flags)},
       {"nodes", std::to_string(params->creation_node_mask) + "," +
                     std::to_string(params->visible_node_mask)},
       {"heaps", params->temp_buffer_heap == nullptr && params->temp_texture_heap == nullptr &&
                         params->pipeline_library == nullptr && params->buffer_heap_offset == 0 &&
                         params->texture_heap_offset == 0
                     ? "none"
                     : "given"}});
}
ZANTREL_STANDIN_EXPORT ZvResult xessD3D12Execute(ZvXessContext context, const ZvCommandList* list,
                                                 const ZvXessExecuteParams* p) {
  auto* c = static_cast<Context*>(context);
  const ZvResult r = Xess().Call(
      "xessD3D12Execute",
      {{"encoder", list != nullptr && list->encoder != nullptr ? "yes" : "no"},
       {"input", std::to_string(p->input_width) + "x" + std::to_string(p->input_height)},
       {"jitter", Num(p->jitter_offset_x) + "," + Num(p->jitter_offset_y)},
       {"exposure", Num(p->exposure_scale)},
       {"reset", std::to_string(p->reset_history)},
       {"optional", p->exposure_scale_texture == nullptr &&
                            p->responsive_pixel_mask_texture == nullptr &&
                            p->descriptor_heap == nullptr
                        ? "none"
                        : "given"},
       {"velocity_scale", c != nullptr ? Num(c->velocity_scale[0]) + "," +
                                             Num(c->velocity_scale[1])
                                       : "?"}});
  if (r >= 0 && list != nullptr) {
    zstandin::RecordUpscale(list->device, list->encoder, p->color_texture, p->output_texture,
                            p->input_width, p->input_height, p->jitter_offset_x,
                            p->jitter_offset_y);
  }
  return r;
}
ZANTREL_STANDIN_EXPORT ZvResult xessDestroyContext(ZvXessContext context) {
  delete static_cast<Context*>(context);
  return Xess().Call("xessDestroyContext", {{"context", zstandin::Hex(context)}});
}
ZANTREL_STANDIN_EXPORT ZvResult xessGetOptimalInputResolution(ZvXessContext context,
                                                              const ZvXess2d* output,
                                                              int32_t quality, ZvXess2d* optimal,
                                                              ZvXess2d* minimum,
                                                              ZvXess2d* maximum) {
  const ZvResult r = Xess().Call("xessGetOptimalInputResolution",
                                 {{"output", Size(*output)}, {"quality", std::to_string(quality)},
                                  {"zeroed", optimal->x == 0 && minimum->x == 0 && maximum->x == 0
                                                 ? "yes"
                                                 : "no"}});
  if (r < 0) return r;
  *optimal = Scaled(*output, RatioOf(quality));
  if (Xess().Setting("optimal_width_zero") == true) optimal->x = 0;
  *minimum = Scaled(*output, 3.0);
  *maximum = *optimal;
  return r;
}
ZANTREL_STANDIN_EXPORT ZvResult xessSetVelocityScale(ZvXessContext context, float x, float y) {
  if (context != nullptr) {
    static_cast<Context*>(context)->velocity_scale[0] = x;
    static_cast<Context*>(context)->velocity_scale[1] = y;
  }
  return Xess().Call("xessSetVelocityScale", {{"x", Num(x)}, {"y", Num(y)}});
}
ZANTREL_STANDIN_EXPORT ZvResult xessIsOptimalDriver(ZvXessContext context) {
  return Xess().Call("xessIsOptimalDriver");
}
ZANTREL_STANDIN_EXPORT ZvResult xessGetProperties(ZvXessContext context, const ZvXess2d* output,
                                                  ZvXessProperties* properties) {
  const ZvResult r = Xess().Call("xessGetProperties", {{"output", Size(*output)}});
  if (r >= 0 && properties != nullptr) {
    const uint64_t texels = uint64_t{output->x} * output->y;
    *properties = {texels * 4, 65536, texels * 8, 65536};
  }
  return r;
}
#ifndef ZANTREL_STANDIN_OMIT_LAST
ZANTREL_STANDIN_EXPORT ZvResult xessSetLoggingCallback(ZvXessContext context, int32_t level,
                                                       ZvXessLogCallback callback) {
  if (context != nullptr) static_cast<Context*>(context)->log = callback;
  return Xess().Call("xessSetLoggingCallback", {{"level", std::to_string(level)}});
}
#endif
