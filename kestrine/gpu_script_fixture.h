// A fixture for script tests on a real device: a runtime with the whole binding where
// `navigator.gpu`'s road has already run, so `gpu`, `adapter`, `device` and `queue` are globals,
// and `uncaptured` collects the "uncapturederror" events of `device` as "<Class>: <message>".
//
//   class BufferTest : public GpuScriptTest {};
//   TEST_F(BufferTest, Size) { EXPECT_EQ(Run("return device.createBuffer({size: 4, usage: 8}).size"), "4"); }
//
// On Dawn's Null back end by default; `GpuScriptTest(Backend::kLavapipe)` uses the software
// Vulkan driver (its test needs the lavapipe environment, `${ZANTREL_LAVAPIPE_ENV}`).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace kestrine::testing {

class GpuScriptTest : public ::testing::Test {
 public:
  enum class Backend { kNull, kLavapipe };

 protected:
  explicit GpuScriptTest(Backend backend = Backend::kNull) : backend_(backend) {}

  void SetUp() override;
  void TearDown() override;
  // Extensions of the test's own, registered after the binding and the globals.
  virtual void AddExtensions(std::vector<zrt::Extension>& /*extensions*/) {}

  // Runs `body` as the body of an async function, then turns the loop until the function
  // settled (30 s at most). The result as a string, or "threw <Class>: <message>" (a
  // DOMException shows as "threw DOMException(<name>): <message>").
  std::string Run(std::string_view body);

  // Full collections, then the loop drains the release queue.
  void CollectGarbage();

  zrt::Runtime& runtime() { return *runtime_; }

  std::unique_ptr<zrt::Runtime> runtime_;

 private:
  Backend backend_;
};

}  // namespace kestrine::testing
