// The output of a run without a display: frames go nowhere, and the display clock alone says when
// they would have reached the screen. Nothing on screen can tear, so tearing presents are allowed.
#pragma once

#include "platform/present/present_target.h"

namespace zpresent {

class HeadlessOutput final : public PresentOutput {
 public:
  static constexpr std::string_view kKind = "headless";

  std::string_view Kind() const override { return kKind; }
  bool TearingSupported() const override { return true; }
  WGPUTextureUsage BufferUsage() const override { return WGPUTextureUsage_None; }
  zb::Status Show(const ShownFrame&) override { return zb::Ok(); }
};

}  // namespace zpresent
