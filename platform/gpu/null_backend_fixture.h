// Tests on the Null back end start from an instance and its Null adapter.
#pragma once

#include <gtest/gtest.h>

#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"

namespace zplatform::gpu {

class NullBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto instance = CreateInstance();
    ASSERT_TRUE(instance.ok()) << instance.error().Text();
    instance_ = std::move(instance).value();
    auto adapter = RequestAdapter(instance_.get(), Backend::kNull);
    ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
    adapter_ = std::move(adapter).value();
  }

  Device MakeDevice(DeviceOptions options = {}) {
    auto device = CreateDevice(instance_.get(), adapter_.get(), std::move(options));
    EXPECT_TRUE(device.ok()) << device.error().Text();
    return device.ok() ? std::move(device).value() : Device();
  }

  // Declared first, released last: adapters and devices keep the instance's state in use.
  InstanceHandle instance_;
  AdapterHandle adapter_;
};

}  // namespace zplatform::gpu
