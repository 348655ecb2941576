// The create methods of `GPUDevice`, each made by the family that owns the class it creates. The
// device's surface block lists them in the class table's order; a body receives the device's
// record (device.h) and the converted descriptor.
#pragma once

#include "kestrine/glue.h"

namespace kestrine {

EntryDef CreateBufferEntry();                // buffer family
EntryDef CreateTextureEntry();               // texture family
EntryDef CreateSamplerEntry();               // sampler family
EntryDef CreateBindGroupLayoutEntry();       // bind group layout family
EntryDef CreatePipelineLayoutEntry();        // pipeline layout family
EntryDef CreateBindGroupEntry();             // bind group family
EntryDef CreateShaderModuleEntry();          // shader module family
EntryDef CreateComputePipelineEntry();       // compute pipeline family
EntryDef CreateRenderPipelineEntry();        // render pipeline family
EntryDef CreateComputePipelineAsyncEntry();  // compute pipeline family
EntryDef CreateRenderPipelineAsyncEntry();   // render pipeline family
EntryDef CreateCommandEncoderEntry();        // command encoder family
EntryDef CreateRenderBundleEncoderEntry();   // render bundle family
EntryDef CreateQuerySetEntry();              // query set family
EntryDef CreateBlasEntry();                  // ray tracing family
EntryDef CreateTlasEntry();                  // ray tracing family

}  // namespace kestrine
