/*
 * Turns the page's JSON pipeline descriptors into WebGPU pipelines in two steps. The Read
 * functions fill a description, looking ids up through the slot reader and taking references of
 * their own to layouts and finished shader modules; a module still compiling is kept as its job.
 * The Create functions later wait for such jobs, build the WebGPU descriptor from pointers into
 * the description and local vectors, and return the object with any captured error text. Absent
 * members mostly take defaults, while an unknown name in most enumerated members fails the read.
 */
#include "host/src/wire/pipeline_descriptor.h"

#include <array>

#include "base/json_helpers.h"
#include "base/messages.h"
#include "host/src/wire/error_chain.h"
#include "host/src/wire/messages.h"
#include "platform/gpu/string_view.h"
#include "webgpu/error_capture.h"
#include "webgpu/pipeline_enums.h"

namespace zantrel_host::wire {
namespace {

const Json kNull;

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// Gives a missing member the shared null value, so callers always have a reference to read members
// from, decode or print in an error.
const Json& OrNull(const Json* value) { return value == nullptr ? kNull : *value; }

bool IsAbsent(const Json* value) { return value == nullptr || value->is_null(); }

// Any integer of either sign within 64 bits (a fractional number counts as absent).
std::optional<int64_t> Integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<int64_t>(value->get<uint64_t>());
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

std::optional<double> Number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<bool> Flag(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// The decoders' failure: "{name}: {value} ({reason})" with the JSON reader's reason.
template <size_t kCount>
zb::Result<size_t> DecodeName(const Json& value, std::string_view name,
                              const std::array<std::string_view, kCount>& names) {
  // The match is exact and case-sensitive. Its position is the result, which Enumerated casts back
  // to the enumeration, so the names must stand in the enumeration's numeric order.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < kCount; ++i) {
      if (names[i] == text) return i;
    }
  }
  std::string expected(msg::kExpectedOneOfPrefix);
  for (size_t i = 0; i < kCount; ++i) {
    if (i > 0) expected += ", ";
    expected += "\"" + std::string(names[i]) + "\"";
  }
  const std::string found = zb::JsonFoundText(value);
  // An unknown string is reported as an invalid value, and anything else, such as the number 5, as
  // an invalid type; both messages carry the full list of accepted names.
  const std::string reason = value.is_string() ? zb::msg::JsonInvalidValue(found, expected)
                                               : zb::msg::JsonInvalidType(found, expected);
  return Fail(msg::DecodeFailed(name, value.dump(), reason));
}

// A texture format; a name this build has no value for is noted.
zb::Result<WGPUTextureFormat> Format(const Json* value, std::string_view name,
                                     Unsupported& unsupported) {
  TRY_ASSIGN(const TextureFormat format, DecodeTextureFormat(OrNull(value), name));
  // Noting the format does not stop the read, so one pass can collect several unsupported formats.
  // Only a decoding failure ends it, and no default is chosen here for an absent format.
  if (!format.supported) unsupported.Add(msg::TextureFormatUnsupported(format.name));
  return format.core;
}

// The accepted names of an enumeration, from its generated table, in its order.
template <typename Enum, size_t kCount>
std::array<std::string_view, kCount> NamesOf() {
  // Relies on the enumerators running from 0 to kCount - 1 without gaps, since each index is cast
  // straight to the enumeration.
  std::array<std::string_view, kCount> names;
  for (size_t i = 0; i < kCount; ++i) names[i] = zwebgpu::NameOf(static_cast<Enum>(i));
  return names;
}

// An enumerated member: absent or null gives `fallback`; anything else must be one of the names.
template <typename Enum, size_t kCount, typename Core>
zb::Result<Core> Enumerated(const Json* value, std::string_view name, Core fallback,
                            Core (*to_core)(Enum)) {
  // The fallback is a WebGPU value rather than a page name, so it can be one the page has no name
  // for, such as WGPUIndexFormat_Undefined. The name table is built once per enumeration, on the
  // first value that is present.
  if (IsAbsent(value)) return fallback;
  static const std::array<std::string_view, kCount> names = NamesOf<Enum, kCount>();
  TRY_ASSIGN(const size_t index, DecodeName(*value, name, names));
  return to_core(static_cast<Enum>(index));
}

// The fallback differs by use: a stencil face compares with Always, while depthCompare stays
// Undefined so that leaving it out remains visible.
zb::Result<WGPUCompareFunction> CompareFunction(const Json* value, std::string_view name,
                                                WGPUCompareFunction fallback) {
  if (IsAbsent(value)) return fallback;
  return DecodeCompareFunction(*value, name);
}
zb::Result<WGPUStencilOperation> StencilOperation(const Json* value, std::string_view name) {
  return Enumerated<zwebgpu::GPUStencilOperation, zwebgpu::kGPUStencilOperationCount>(
      value, name, WGPUStencilOperation_Keep, &zwebgpu::StencilOperationToCore);
}
zb::Result<WGPUBlendFactor> BlendFactor(const Json* value, std::string_view name,
                                        WGPUBlendFactor fallback) {
  return Enumerated<zwebgpu::GPUBlendFactor, zwebgpu::kGPUBlendFactorCount>(
      value, name, fallback, &zwebgpu::BlendFactorToCore);
}

// Larger whole numbers are cut, not rejected: 4294967297 (2^32 + 1) gives 1. The fallback applies
// only where there is no whole number.
uint32_t Low32(const Json* value, uint32_t fallback) {
  const std::optional<uint64_t> whole = WholeNumber(value);
  return whole ? static_cast<uint32_t>(*whole) : fallback;
}

// The entry of a whole-number id; anything else (and ids beyond 32 bits) reads as empty.
const WireSlot& SlotOfId(const SlotReader& slots, const Json* value) {
  // Static because the function returns a reference. Oversized ids are turned away rather than cut
  // as in Low32, since 4294967297 would otherwise name slot 1.
  static const WireSlot kEmpty;
  const std::optional<uint64_t> id = WholeNumber(value);
  if (!id || *id > UINT32_MAX) return kEmpty;
  return slots(*id);
}

zb::Result<std::vector<WGPUVertexAttribute>> ReadAttributes(const Json* list) {
  std::vector<WGPUVertexAttribute> attributes;
  if (list == nullptr || !list->is_array()) return attributes;
  for (const Json& entry : *list) {
    const Json* format = Member(entry, "format");
    const std::string name =
        format != nullptr && format->is_string() ? format->get<std::string>() : std::string();
    const auto parsed = zwebgpu::ParseGPUVertexFormat(name);
    // Unlike an unsupported texture format, an unknown vertex format fails the whole read.
    if (!parsed) return Fail(msg::VertexFormat(name));
    WGPUVertexAttribute attribute{};
    attribute.format = zwebgpu::VertexFormatToCore(*parsed);
    attribute.offset = WholeNumber(Member(entry, "offset")).value_or(0);
    attribute.shaderLocation = Low32(Member(entry, "shaderLocation"), 0);
    attributes.push_back(attribute);
  }
  return attributes;
}

// Each entry adds one element to both desc.buffers and desc.attributes, because
// CreateRenderPipeline pairs them by index. The layout's attribute count and pointer stay unset
// until then, so the description holds no pointers into itself.
zb::Status ReadVertexBuffers(const Json& vertex, RenderPipelineDesc& desc) {
  const Json* list = Member(vertex, "buffers");
  if (list == nullptr || !list->is_array()) return zb::Ok();
  for (const Json& entry : *list) {
    WGPUVertexBufferLayout layout{};
    if (entry.is_null()) {
      // An unused slot keeps the places of the later buffers.
      layout.stepMode = WGPUVertexStepMode_Undefined;
      desc.attributes.emplace_back();
    } else {
      TRY_ASSIGN(auto attributes, ReadAttributes(Member(entry, "attributes")));
      const Json* step = Member(entry, "stepMode");
      // Only the exact text "instance" steps per instance; any other value steps per vertex
      // without an error.
      layout.stepMode = step != nullptr && step->is_string() && *step == "instance"
                            ? WGPUVertexStepMode_Instance
                            : WGPUVertexStepMode_Vertex;
      layout.arrayStride = WholeNumber(Member(entry, "arrayStride")).value_or(0);
      desc.attributes.push_back(std::move(attributes));
    }
    desc.buffers.push_back(layout);
  }
  return zb::Ok();
}

zb::Status ReadPrimitive(const Json& descriptor, WGPUPrimitiveState& primitive) {
  const Json& state = OrNull(Member(descriptor, "primitive"));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  TRY_ASSIGN(primitive.topology,
             (Enumerated<zwebgpu::GPUPrimitiveTopology, zwebgpu::kGPUPrimitiveTopologyCount>(
                 Member(state, "topology"), "topology", WGPUPrimitiveTopology_TriangleList,
                 &zwebgpu::PrimitiveTopologyToCore)));
  TRY_ASSIGN(primitive.stripIndexFormat,
             (Enumerated<zwebgpu::GPUIndexFormat, zwebgpu::kGPUIndexFormatCount>(
                 Member(state, "stripIndexFormat"), "stripIndexFormat",
                 WGPUIndexFormat_Undefined, &zwebgpu::IndexFormatToCore)));
  TRY_ASSIGN(primitive.frontFace,
             (Enumerated<zwebgpu::GPUFrontFace, zwebgpu::kGPUFrontFaceCount>(
                 Member(state, "frontFace"), "frontFace", WGPUFrontFace_CCW,
                 &zwebgpu::FrontFaceToCore)));
  // Only the two exact names cull; every other value culls nothing, without an error.
  const Json* cull = Member(state, "cullMode");
  primitive.cullMode = WGPUCullMode_None;
  if (cull != nullptr && cull->is_string()) {
    if (*cull == "front") primitive.cullMode = WGPUCullMode_Front;
    if (*cull == "back") primitive.cullMode = WGPUCullMode_Back;
  }
  primitive.unclippedDepth = Flag(Member(state, "unclippedDepth")).value_or(false);
  return zb::Ok();
}

// An absent face is read like an empty one: the comparison always passes and all three operations
// keep the stored value, so that face changes nothing.
zb::Result<WGPUStencilFaceState> ReadStencilFace(const Json* face) {
  const Json& state = OrNull(face);
  WGPUStencilFaceState out{};
  TRY_ASSIGN(out.compare,
             CompareFunction(Member(state, "compare"), "compare", WGPUCompareFunction_Always));
  TRY_ASSIGN(out.failOp, StencilOperation(Member(state, "failOp"), "failOp"));
  TRY_ASSIGN(out.depthFailOp, StencilOperation(Member(state, "depthFailOp"), "depthFailOp"));
  TRY_ASSIGN(out.passOp, StencilOperation(Member(state, "passOp"), "passOp"));
  return out;
}

zb::Status ReadDepthStencil(const Json& descriptor, RenderPipelineDesc& desc) {
  const Json* state = Member(descriptor, "depthStencil");
  // Leaves desc.depth_stencil unset, and the pipeline is then created with a null depthStencil
  // pointer.
  if (state == nullptr || !state->is_object()) return zb::Ok();
  WGPUDepthStencilState out{};
  TRY_ASSIGN(out.format, Format(Member(*state, "format"), "depth format", desc.unsupported));
  const std::optional<bool> write = Flag(Member(*state, "depthWriteEnabled"));
  // Three states, so that a value left out is not passed on as false; the implementation can then
  // tell a missing choice from a deliberate one.
  out.depthWriteEnabled = !write ? WGPUOptionalBool_Undefined
                          : *write ? WGPUOptionalBool_True
                                   : WGPUOptionalBool_False;
  TRY_ASSIGN(out.depthCompare, CompareFunction(Member(*state, "depthCompare"), "depthCompare",
                                               WGPUCompareFunction_Undefined));
  TRY_ASSIGN(out.stencilFront, ReadStencilFace(Member(*state, "stencilFront")));
  TRY_ASSIGN(out.stencilBack, ReadStencilFace(Member(*state, "stencilBack")));
  out.stencilReadMask = Low32(Member(*state, "stencilReadMask"), 0xFFFFFFFF);
  out.stencilWriteMask = Low32(Member(*state, "stencilWriteMask"), 0xFFFFFFFF);
  // Goes through Integer because a bias may be negative: -2 stays -2. A fractional value counts as
  // absent and gives 0.
  out.depthBias = static_cast<int32_t>(Integer(Member(*state, "depthBias")).value_or(0));
  out.depthBiasSlopeScale =
      static_cast<float>(Number(Member(*state, "depthBiasSlopeScale")).value_or(0.0));
  out.depthBiasClamp = static_cast<float>(Number(Member(*state, "depthBiasClamp")).value_or(0.0));
  desc.depth_stencil = out;
  return zb::Ok();
}

// Writes every member even when the page gives no multisample object; the defaults are one sample,
// a mask of all ones and no alpha to coverage.
void ReadMultisample(const Json& descriptor, WGPUMultisampleState& out) {
  const Json& state = OrNull(Member(descriptor, "multisample"));
  out.count = Low32(Member(state, "count"), 1);
  // The implementation's mask has 32 bits: the low 32 of the page's.
  out.mask = static_cast<uint32_t>(WholeNumber(Member(state, "mask")).value_or(0xFFFFFFFF));
  out.alphaToCoverageEnabled = Flag(Member(state, "alphaToCoverageEnabled")).value_or(false);
}

// The defaults replace the destination: with source 0.25 and destination 0.75, 0.25 * 1 + 0.75 * 0
// gives 0.25. An empty component therefore behaves as if blending were off.
zb::Result<WGPUBlendComponent> ReadBlendComponent(const Json* component) {
  const Json& state = OrNull(component);
  WGPUBlendComponent out{};
  TRY_ASSIGN(out.srcFactor, BlendFactor(Member(state, "srcFactor"), "srcFactor",
                                        WGPUBlendFactor_One));
  TRY_ASSIGN(out.dstFactor, BlendFactor(Member(state, "dstFactor"), "dstFactor",
                                        WGPUBlendFactor_Zero));
  TRY_ASSIGN(out.operation,
             (Enumerated<zwebgpu::GPUBlendOperation, zwebgpu::kGPUBlendOperationCount>(
                 Member(state, "operation"), "operation", WGPUBlendOperation_Add,
                 &zwebgpu::BlendOperationToCore)));
  return out;
}

// Targets and blends grow together, one element each per entry. A WebGPU target refers to its
// blend state by pointer, and a pointer into a vector that is still growing could go stale, so
// CreateRenderPipeline connects them later.
zb::Status ReadTargets(const Json& fragment, RenderPipelineDesc& desc) {
  const Json* list = Member(fragment, "targets");
  if (list == nullptr || !list->is_array()) return zb::Ok();
  for (const Json& entry : *list) {
    WGPUColorTargetState target{};
    std::optional<WGPUBlendState> blend;
    if (entry.is_null()) {
      // An unused attachment keeps the places of the later targets.
      target.format = WGPUTextureFormat_Undefined;
      target.writeMask = WGPUColorWriteMask_None;
    } else {
      TRY_ASSIGN(target.format,
                 Format(Member(entry, "format"), "target format", desc.unsupported));
      const Json* state = Member(entry, "blend");
      if (state != nullptr && state->is_object()) {
        WGPUBlendState out{};
        TRY_ASSIGN(out.color, ReadBlendComponent(Member(*state, "color")));
        TRY_ASSIGN(out.alpha, ReadBlendComponent(Member(*state, "alpha")));
        blend = out;
      }
      // Keeps the four channel bits and drops the rest without an error: 0x12 becomes 0x2. An
      // absent mask writes all channels.
      target.writeMask = WholeNumber(Member(entry, "writeMask")).value_or(0xF) & 0xF;
    }
    desc.targets.push_back(target);
    desc.blends.push_back(blend);
  }
  return zb::Ok();
}

// The view borrows the characters, so the text must outlive the WebGPU call that reads it.
WGPUStringView TextView(const std::optional<std::string>& text) {
  // An absent text is the implementation's "no string": a zero-filled view is the empty name.
  return text ? zplatform::gpu::ToWgpuStringView(*text) : WGPUStringView{nullptr, WGPU_STRLEN};
}

// The keys point into stage.constants, so the stage must stay alive and unchanged while the
// entries are in use.
std::vector<WGPUConstantEntry> ConstantEntries(const ProgrammableStage& stage) {
  std::vector<WGPUConstantEntry> entries(stage.constants.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].key = zplatform::gpu::ToWgpuStringView(stage.constants[i].first);
    entries[i].value = stage.constants[i].second;
  }
  return entries;
}

std::string ErrorText(const zwebgpu::ImplError& error) {
  const std::string_view texts[] = {error.message};
  return ErrorChainText(texts);
}

}  // namespace

// A slot gives either a finished module or the job that will make one; whichever it is, only that
// member of out.module is set. Any other slot content, an empty entry included, is an error that
// quotes the page's value.
zb::Result<ProgrammableStage> ParseProgrammableStage(const SlotReader& slots, const Json& stage) {
  ProgrammableStage out;
  const Json* module = Member(stage, "module");
  const WireSlot& slot = SlotOfId(slots, module);
  if (auto* finished = std::get_if<gpu::ShaderModuleHandle>(&slot)) {
    // The new handle owns a reference, so one is added first and the slot keeps its own. A null
    // module passes through as a null handle.
    if (finished->get() != nullptr) wgpuShaderModuleAddRef(finished->get());
    out.module.module = gpu::ShaderModuleHandle(finished->get());
  } else if (auto* pending = std::get_if<PendingSlot>(&slot)) {
    out.module.job = pending->job;
  } else {
    return Fail(msg::NotAShaderModule(msg::JsonText(OrNull(module))));
  }
  if (const Json* entry = Member(stage, "entryPoint"); entry != nullptr && entry->is_string()) {
    out.entry_point = entry->get<std::string>();
  }
  if (const Json* constants = Member(stage, "constants");
      constants != nullptr && constants->is_object()) {
    for (const auto& [name, value] : constants->items()) {
      // Constants that are not numbers are skipped without an error.
      if (value.is_number()) out.constants.emplace_back(name, value.get<double>());
    }
  }
  return out;
}

zb::Result<gpu::PipelineLayoutHandle> ReadLayout(const SlotReader& slots, const Json& descriptor) {
  const Json* layout = Member(descriptor, "layout");
  // Any string counts as a request for a derived layout, not just "auto". The empty handle becomes
  // a null layout in the descriptor, which tells WebGPU to derive it from the shaders.
  if (IsAbsent(layout) || layout->is_string()) return gpu::PipelineLayoutHandle();
  if (auto* found = std::get_if<gpu::PipelineLayoutHandle>(&SlotOfId(slots, layout))) {
    if (found->get() != nullptr) wgpuPipelineLayoutAddRef(found->get());
    return gpu::PipelineLayoutHandle(found->get());
  }
  return Fail(msg::NotAPipelineLayout(msg::JsonText(*layout)));
}

// The first failure ends the read, so this order decides which error is reported: a bad vertex
// format hides a bad layout id. The vertex stage is required and is parsed last; a descriptor
// without one fails there for lack of a module.
zb::Result<RenderPipelineDesc> ReadRenderPipeline(const SlotReader& slots,
                                                  const Json& descriptor) {
  RenderPipelineDesc desc;
  const Json& vertex = OrNull(Member(descriptor, "vertex"));
  TRY(ReadVertexBuffers(vertex, desc));
  TRY(ReadPrimitive(descriptor, desc.primitive));
  TRY(ReadDepthStencil(descriptor, desc));
  ReadMultisample(descriptor, desc.multisample);
  const Json* fragment = Member(descriptor, "fragment");
  // Without a fragment object the targets are not read either, and the pipeline gets no fragment
  // state.
  if (fragment != nullptr && fragment->is_object()) {
    TRY(ReadTargets(*fragment, desc));
    TRY_ASSIGN(desc.fragment, ParseProgrammableStage(slots, *fragment));
  }
  desc.label = ReadLabel(descriptor);
  TRY_ASSIGN(desc.layout, ReadLayout(slots, descriptor));
  TRY_ASSIGN(desc.vertex, ParseProgrammableStage(slots, vertex));
  return desc;
}

zb::Result<ComputePipelineDesc> ReadComputePipeline(const SlotReader& slots,
                                                    const Json& descriptor) {
  ComputePipelineDesc desc;
  desc.label = ReadLabel(descriptor);
  TRY_ASSIGN(desc.layout, ReadLayout(slots, descriptor));
  TRY_ASSIGN(desc.compute, ParseProgrammableStage(slots, OrNull(Member(descriptor, "compute"))));
  return desc;
}

// Returns a handle with a reference of its own. For a pending module it blocks until the job
// stores its result, so it must not be called where it would keep that job from running. The job's
// error text is not looked at here; only the object goes on.
gpu::ShaderModuleHandle ResolveStageModule(const StageModule& module) {
  if (!module.job) {
    if (module.module) wgpuShaderModuleAddRef(module.module.get());
    return gpu::ShaderModuleHandle(module.module.get());
  }
  // The copy carries a reference of its own, whatever kind of object the job made.
  PipeJobResult result = module.job->Wait();
  if (auto* made = std::get_if<WGPUShaderModule>(&result.object)) {
    return gpu::ShaderModuleHandle(*made);
  }
  // Wait added a reference to whatever the job made, so an object of the wrong kind goes into a
  // temporary handle that releases it, and the caller gets a null module.
  if (auto* render = std::get_if<WGPURenderPipeline>(&result.object)) {
    gpu::RenderPipelineHandle dropped(*render);
  } else if (auto* compute = std::get_if<WGPUComputePipeline>(&result.object)) {
    gpu::ComputePipelineHandle dropped(*compute);
  }
  return gpu::ShaderModuleHandle();
}

PipeJobResult CreateRenderPipeline(WGPUDevice device, const RenderPipelineDesc& desc) {
  const gpu::ShaderModuleHandle vertex_module = ResolveStageModule(desc.vertex.module);
  gpu::ShaderModuleHandle fragment_module;
  if (desc.fragment) fragment_module = ResolveStageModule(desc.fragment->module);

  // A copy, because desc is const and the attribute pointers still have to be filled in. They
  // point into desc.attributes, so desc must live until the create call returns.
  std::vector<WGPUVertexBufferLayout> buffers = desc.buffers;
  for (size_t i = 0; i < buffers.size(); ++i) {
    buffers[i].attributeCount = desc.attributes[i].size();
    buffers[i].attributes = desc.attributes[i].data();
  }
  const std::vector<WGPUConstantEntry> vertex_constants = ConstantEntries(desc.vertex);
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = TextView(desc.label);
  descriptor.layout = desc.layout.get();
  descriptor.vertex.module = vertex_module.get();
  descriptor.vertex.entryPoint = TextView(desc.vertex.entry_point);
  descriptor.vertex.constantCount = vertex_constants.size();
  descriptor.vertex.constants = vertex_constants.data();
  descriptor.vertex.bufferCount = buffers.size();
  descriptor.vertex.buffers = buffers.data();
  descriptor.primitive = desc.primitive;
  if (desc.depth_stencil) descriptor.depthStencil = &*desc.depth_stencil;
  descriptor.multisample = desc.multisample;

  std::vector<WGPUConstantEntry> fragment_constants;
  std::vector<WGPUColorTargetState> targets = desc.targets;
  // Declared outside the branch because descriptor.fragment points to it and the create call reads
  // it after the branch ends; the constants and targets are outside for the same reason.
  WGPUFragmentState fragment{};
  if (desc.fragment) {
    fragment_constants = ConstantEntries(*desc.fragment);
    for (size_t i = 0; i < targets.size(); ++i) {
      // A target without a blend state keeps a null pointer, which means no blending.
      if (desc.blends[i]) targets[i].blend = &*desc.blends[i];
    }
    fragment.module = fragment_module.get();
    fragment.entryPoint = TextView(desc.fragment->entry_point);
    fragment.constantCount = fragment_constants.size();
    fragment.constants = fragment_constants.data();
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    descriptor.fragment = &fragment;
  }

  PipeJobResult result;
  result.kind = PipeJobKind::kRenderPipeline;
  // Opened just before the create call and read right after it, so the error taken belongs to this
  // pipeline. The object is stored even when there is an error.
  zwebgpu::ErrorCapture capture;
  result.object = wgpuDeviceCreateRenderPipeline(device, &descriptor);
  if (auto error = capture.Take()) result.error = ErrorText(*error);
  return result;
}

// Follows the same lifetime rule as the render version: module, constants and desc all stay alive
// until the create call returns.
PipeJobResult CreateComputePipeline(WGPUDevice device, const ComputePipelineDesc& desc) {
  const gpu::ShaderModuleHandle module = ResolveStageModule(desc.compute.module);
  const std::vector<WGPUConstantEntry> constants = ConstantEntries(desc.compute);
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.label = TextView(desc.label);
  descriptor.layout = desc.layout.get();
  descriptor.compute.module = module.get();
  descriptor.compute.entryPoint = TextView(desc.compute.entry_point);
  descriptor.compute.constantCount = constants.size();
  descriptor.compute.constants = constants.data();

  PipeJobResult result;
  result.kind = PipeJobKind::kComputePipeline;
  zwebgpu::ErrorCapture capture;
  result.object = wgpuDeviceCreateComputePipeline(device, &descriptor);
  if (auto error = capture.Take()) result.error = ErrorText(*error);
  return result;
}

}  // namespace zantrel_host::wire
