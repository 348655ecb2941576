// Stand-in for libxess.so: every export the host resolves, with trivial answers. The version it
// reports is the behaviour's "version" ([major, minor, patch]; 0.0.0 when absent).
#include "platform/vendor/abi/zv_xess.h"
#include "platform/vendor/testing/standin_runtime.h"

namespace {

// A function-local static is built on first use, so it is ready even when the load-time
// constructor below is the first caller.
zstandin::Standin& Xess() {
  static zstandin::Standin standin("ZANTREL_STANDIN_XESS");
  return standin;
}

// Runs inside dlopen, before any export can be called, so the log shows a load even if nothing
// else happens.
__attribute__((constructor)) void Loaded() { Xess().Log("load", {{"library", "xess"}}); }

}  // namespace

ZANTREL_STANDIN_EXPORT ZvResult xessGetVersion(ZvXessVersion* version) {
  const auto& setting = Xess().Setting("version");
  ZvXessVersion v{};
  // Only an array of exactly three entries is taken: [1, 3, 7] reports 1.3.7, while a setting of
  // any other shape leaves 0.0.0.
  if (setting.is_array() && setting.size() == 3) {
    v.major = setting[0].get<uint16_t>();
    v.minor = setting[1].get<uint16_t>();
    v.patch = setting[2].get<uint16_t>();
  }
  if (version != nullptr) *version = v;
  return Xess().Call("xessGetVersion");
}
ZANTREL_STANDIN_EXPORT ZvResult xessGetIntelXeFXVersion(void* context, ZvXessVersion* version) {
  if (version != nullptr) *version = ZvXessVersion{};
  return Xess().Call("xessGetIntelXeFXVersion");
}
ZANTREL_STANDIN_EXPORT ZvResult xessD3D12CreateContext(const ZvDevice* device, void** context) {
  // The address of this static serves as a non-null handle. Every context shares it and nothing is
  // allocated, so xessDestroyContext has nothing to free.
  static int context_storage;
  if (context != nullptr) *context = &context_storage;
  return Xess().Call("xessD3D12CreateContext");
}
ZANTREL_STANDIN_EXPORT ZvResult xessD3D12Init(void* context, const void* params) {
  return Xess().Call("xessD3D12Init");
}
ZANTREL_STANDIN_EXPORT ZvResult xessD3D12Execute(void* context, const ZvCommandList* list,
                                                 const void* params) {
  return Xess().Call("xessD3D12Execute");
}
ZANTREL_STANDIN_EXPORT ZvResult xessDestroyContext(void* context) {
  return Xess().Call("xessDestroyContext");
}
// The three result pointers are left unwritten, so a caller still finds there whatever it stored
// before the call.
ZANTREL_STANDIN_EXPORT ZvResult xessGetOptimalInputResolution(void* context, const void* output,
                                                              int32_t quality, void* optimal,
                                                              void* minimum, void* maximum) {
  return Xess().Call("xessGetOptimalInputResolution", {{"quality", std::to_string(quality)}});
}
ZANTREL_STANDIN_EXPORT ZvResult xessSetVelocityScale(void* context, float x, float y) {
  // std::to_string prints a float with six decimals, so 1.5 is passed on as "1.500000".
  return Xess().Call("xessSetVelocityScale", {{"x", std::to_string(x)}, {"y", std::to_string(y)}});
}
ZANTREL_STANDIN_EXPORT ZvResult xessIsOptimalDriver(void* context) {
  return Xess().Call("xessIsOptimalDriver");
}
ZANTREL_STANDIN_EXPORT ZvResult xessGetProperties(void* context, const void* output,
                                                  void* properties) {
  return Xess().Call("xessGetProperties");
}
#ifndef ZANTREL_STANDIN_OMIT_LAST
// Must stay the last export of the row: the "nolast" build leaves it out, and the loader tests
// expect exactly this name in the error.
ZANTREL_STANDIN_EXPORT ZvResult xessSetLoggingCallback(void* context, int32_t level,
                                                       void* callback) {
  return Xess().Call("xessSetLoggingCallback", {{"level", std::to_string(level)}});
}
#endif
