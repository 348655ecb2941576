/*
 * Records every call before checking anything, so a test also sees the calls that were refused.
 * Create keeps the device, the queue and an evaluation count under a new id; Evaluate and Stats
 * look that id up and fail once Destroy has removed it. Frame generation carries state from call
 * to call in the same way: `set` decides whether it is live, and the count armed for captures is
 * used up by the next write. Failures come back as error results.
 */
#include "host/src/wire/testing/standin_vendor.h"

#include <algorithm>

namespace zantrel_host::wire::testing {

namespace {

using Json = nlohmann::ordered_json;

zb::Error Fail(std::string text, zb::ErrorKind kind = zb::ErrorKind::kInvalidInput) {
  return zb::MakeError(kind, std::move(text));
}

}  // namespace

// A call that fails through `fail` is in `calls` too, so a test can count attempts.
zb::Status StandinReflex::reflex_set_options(uint32_t mode, uint32_t frame_limit_us) {
  calls.emplace_back(mode, frame_limit_us);
  if (fail) return Fail(*fail);
  return zb::Ok();
}

// The reply is fixed except for `reflex`, which follows `with_reflex` just as the `reflex()`
// accessor does. The device is not looked at.
Json StandinUpscalerHost::Query(WGPUDevice) {
  calls.push_back("query");
  return Json{{"available", true},
              {"kinds", {{"fsr", {{"modes", {"quality"}}}}, {"xess", {{"modes", {"quality"}}}}}},
              {"frameGeneration", {{"fsr", {{"available", true}, {"version", "stand-in"}}}}},
              {"reflex", with_reflex},
              {"pcl", false}};
}

zb::Result<Json> StandinUpscalerHost::Create(WGPUDevice device, WGPUQueue queue,
                                            const UpscalerCreate& args) {
  calls.push_back("create " + args.kind + " " + args.mode + " " + std::to_string(args.width) +
                  "x" + std::to_string(args.height) + " flags " + std::to_string(args.flags));
  // An unknown kind is reported as unavailable, an unknown mode as invalid input. Both return
  // before an id is taken, so a refused create leaves no gap in the ids.
  if (args.kind != "fsr" && args.kind != "xess") {
    return Fail("upscaler kind " + args.kind + " is not available", zb::ErrorKind::kUnavailable);
  }
  if (args.mode != "quality") return Fail("unknown mode " + args.mode);
  // Ids count up from 1 and are not handed out again after Destroy, so a stale id fails instead of
  // reaching a newer upscaler.
  const uint32_t id = next_id_++;
  // Plain handles, with no reference added: the device and queue must outlive the evaluations of
  // this id.
  upscalers_[id] = Upscaler{device, queue, 0};
  // Whole-number halves: an output of 1921x1081 gives 960x540. The minimum and maximum are the
  // same, so there is no range to choose from.
  const Json render = Json::array({args.width / 2, args.height / 2});
  return Json{{"id", id}, {"renderSize", render}, {"renderMin", render}, {"renderMax", render}};
}

zb::Status StandinUpscalerHost::Evaluate(uint32_t id, const UpscalerTextures& textures,
                                         std::span<const float> floats) {
  calls.push_back("evaluate " + std::to_string(id) + " floats " + std::to_string(floats.size()));
  // Kept before the id and the parameters are checked, so these also show what a failed evaluation
  // was given.
  last_textures = textures;
  last_floats.assign(floats.begin(), floats.end());
  auto found = upscalers_.find(id);
  if (found == upscalers_.end()) return Fail("evaluate: upscaler destroyed");
  // Nine floats fail and ten pass. A refused evaluation is not counted, while one with `copy` off
  // is.
  if (floats.size() < 10) return Fail("params");
  ++found->second.evaluates;
  if (!copy) return zb::Ok();
  const WGPUTexture color = textures.textures[UpscalerTextures::kColor];
  const WGPUTexture output = textures.textures[UpscalerTextures::kOutput];
  // The copy does not scale, so it must fit both textures: 960x540 colour into a 1920x1080 output
  // fills only the top left quarter.
  const WGPUExtent3D extent{std::min(wgpuTextureGetWidth(color), wgpuTextureGetWidth(output)),
                            std::min(wgpuTextureGetHeight(color), wgpuTextureGetHeight(output)), 1};
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(found->second.device, nullptr);
  WGPUTexelCopyTextureInfo source{};
  source.texture = color;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = output;
  destination.aspect = WGPUTextureAspect_All;
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &extent);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(found->second.queue, 1, &commands);
  // The submit has already taken the commands, so only the references made here are given up.
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);
  return zb::Ok();
}

zb::Result<Json> StandinUpscalerHost::Stats(uint32_t id) {
  calls.push_back("stats " + std::to_string(id));
  auto found = upscalers_.find(id);
  if (found == upscalers_.end()) return Fail("stats: upscaler destroyed");
  return Json{{"evaluates", found->second.evaluates}};
}

void StandinUpscalerHost::Destroy(uint32_t id) {
  calls.push_back("destroy " + std::to_string(id));
  // Erasing an unknown id does nothing, so a second destroy is recorded and has no other effect.
  upscalers_.erase(id);
}

Json StandinUpscalerHost::ReflexStats() {
  calls.push_back("reflexStats");
  return Json{{"available", with_reflex}, {"frames", Json::array()}};
}

void StandinUpscalerHost::DropQueue() { calls.push_back("dropQueue"); }

zb::Result<Json> StandinFrameGen::set(bool enabled, uint32_t flags) {
  calls.push_back(std::string("set ") + (enabled ? "on" : "off") + " flags " +
                  std::to_string(flags));
  // A failing `set` returns before `live_` changes, so the earlier state stays.
  if (fail_set) return Fail(*fail_set);
  live_ = enabled;
  return Json{{"enabled", enabled}, {"provider", "stand-in"}, {"variant", "new"}, {"vramMB", 0}};
}

zb::Status StandinFrameGen::prepare(WGPUTexture, WGPUTexture, std::span<const float, 21> floats) {
  calls.push_back("prepare");
  // Copied because the span only borrows the caller's 21 floats.
  last_floats.assign(floats.begin(), floats.end());
  return zb::Ok();
}

zb::Status StandinFrameGen::arm_capture(uint32_t count) {
  calls.push_back("arm " + std::to_string(count));
  // Replaces the count and does not add to it: arming 2 and then 3 leaves 3.
  armed_ = count;
  return zb::Ok();
}

zb::Result<Json> StandinFrameGen::write_captures() {
  calls.push_back("write");
  // Starts as an empty array, so with nothing armed the reply is [] and not null. Only names are
  // made, no files: 2 armed gives capture-0.bmp and capture-1.bmp, and a second call gives [].
  Json files = Json::array();
  for (uint32_t i = 0; i < armed_; ++i) files.push_back("capture-" + std::to_string(i) + ".bmp");
  armed_ = 0;
  return files;
}

}  // namespace zantrel_host::wire::testing
