// Pass creation: `GPUCommandEncoder.beginRenderPass` and `beginComputePass` turn their converted
// descriptors into the WebGPU implementation's passes. Neither throws: an error of the begin
// goes to the device's error scopes in order and the pass is returned all the same.
#pragma once

#include <memory>

#include "kestrine/command_encoder.h"
#include "kestrine/commands_gen.h"
#include "kestrine/compute_pass.h"
#include "kestrine/render_pass.h"

namespace kestrine {

// A finished encoder first drains the device thread. A pass begun while the encoder is
// finished, locked or invalid is refused (see command_encoder.h); one begun while it is locked
// also makes the encoder invalid. Otherwise the pass locks the encoder until its end.
std::unique_ptr<render_pass::GPURenderPassEncoder> BeginRenderPass(
    command_encoder::GPUCommandEncoder& encoder, GPURenderPassDescriptor descriptor);
std::unique_ptr<compute_pass::GPUComputePassEncoder> BeginComputePass(
    command_encoder::GPUCommandEncoder& encoder, GPUComputePassDescriptor descriptor);

}  // namespace kestrine
