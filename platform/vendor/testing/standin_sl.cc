// Stand-in for libsl.interposer.so: every export the host resolves, with trivial answers.
#include "platform/vendor/abi/zv_streamline.h"
#include "platform/vendor/testing/standin_runtime.h"

namespace {

zstandin::Standin& Sl() {
  static zstandin::Standin standin("ZANTREL_STANDIN_SL");
  return standin;
}

__attribute__((constructor)) void Loaded() { Sl().Log("load", {{"library", "sl"}}); }

std::string Num(uint64_t v) { return std::to_string(v); }

// The behaviour's "features" (an array of feature ids) lists what is present; without it, every
// feature is.
bool FeaturePresent(ZvSlFeature feature) {
  const auto& features = Sl().Setting("features");
  if (!features.is_array()) return true;
  for (const auto& id : features) {
    if (id.is_number_unsigned() && id.get<uint32_t>() == feature) return true;
  }
  return false;
}

constexpr ZvSlResult kFeatureNotSupported = 32;

}  // namespace

ZANTREL_STANDIN_EXPORT ZvSlResult slInit(const ZvSlPreferences* preferences,
                                         uint64_t sdk_version) {
  return Sl().Call("slInit", {{"sdk_version", Num(sdk_version)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slShutdown() { return Sl().Call("slShutdown"); }
ZANTREL_STANDIN_EXPORT ZvSlResult slIsFeatureSupported(ZvSlFeature feature,
                                                       const ZvSlAdapterInfo* info) {
  const ZvSlResult result = Sl().Call("slIsFeatureSupported", {{"feature", Num(feature)}});
  return result == 0 && !FeaturePresent(feature) ? kFeatureNotSupported : result;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slIsFeatureLoaded(ZvSlFeature feature, bool* loaded) {
  if (loaded != nullptr) *loaded = FeaturePresent(feature);
  return Sl().Call("slIsFeatureLoaded", {{"feature", Num(feature)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slSetD3DDevice(const ZvDevice* device) {
  return Sl().Call("slSetD3DDevice", {{"device", zstandin::Hex(device ? device->device : nullptr)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slUpgradeInterface(void** interface_object) {
  return Sl().Call("slUpgradeInterface",
                   {{"interface", zstandin::Hex(interface_object ? *interface_object : nullptr)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slGetFeatureFunction(ZvSlFeature feature, const char* name,
                                                       void** function) {
  if (function != nullptr) *function = nullptr;
  return Sl().Call("slGetFeatureFunction",
                   {{"feature", Num(feature)}, {"name", name ? name : ""}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slGetNewFrameToken(ZvSlFrameToken** token,
                                                     const uint32_t* frame_index) {
  static int token_storage;
  if (token != nullptr) *token = reinterpret_cast<ZvSlFrameToken*>(&token_storage);
  return Sl().Call("slGetNewFrameToken", {{"frame", Num(frame_index ? *frame_index : 0)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slSetConstants(const ZvSlConstants* constants,
                                                 const ZvSlFrameToken* token,
                                                 const ZvSlViewportHandle* viewport) {
  return Sl().Call("slSetConstants", {{"viewport", Num(viewport ? viewport->viewport : 0)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slEvaluateFeature(ZvSlFeature feature,
                                                    const ZvSlFrameToken* token,
                                                    const ZvSlBase* const* inputs,
                                                    uint32_t input_count,
                                                    const ZvCommandList* command_list) {
  return Sl().Call("slEvaluateFeature",
                   {{"feature", Num(feature)}, {"inputs", Num(input_count)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slFreeResources(ZvSlFeature feature,
                                                  const ZvSlViewportHandle* viewport) {
  return Sl().Call("slFreeResources",
                   {{"feature", Num(feature)}, {"viewport", Num(viewport ? viewport->viewport : 0)}});
}
#ifndef ZANTREL_STANDIN_OMIT_LAST
ZANTREL_STANDIN_EXPORT ZvSlResult slGetFeatureVersion(ZvSlFeature feature,
                                                      ZvSlFeatureVersion* version) {
  return Sl().Call("slGetFeatureVersion", {{"feature", Num(feature)}});
}
#endif
