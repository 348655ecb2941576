// Script tests of the ray-tracing family on a real device (Dawn's Null back end), with or without
// the recording back end behind the seam. Besides the globals of GpuScriptTest, scripts get:
//   rtBuild(blas, tlas)  the native build of `buildAccelerationStructures` on the device's
//                        worker, without an encoder and without the script cache in front (the
//                        arguments are converted as the encoder converts them);
//   rtCalls()            what reached the recording back end since the last call (see
//                        RecordingBackend::Take), as script values;
//   rtName(buffer)       shows `buffer` by its label in rtCalls(); returns it.
#pragma once

#include <memory>

#include "kestrine/gpu_script_fixture.h"
#include "kestrine/ray_tracing_test_backend.h"

namespace kestrine::ray_tracing::testing {

class RayTracingScriptTest : public kestrine::testing::GpuScriptTest {
 protected:
  enum class Seam { kRecording, kLibrary };
  explicit RayTracingScriptTest(Seam seam = Seam::kRecording) : seam_(seam) {}

  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<RecordingBackend> backend_;

 private:
  Seam seam_;
  bool entered_ = false;
};

}  // namespace kestrine::ray_tracing::testing
