// Texts of the command encoder and of the recording classes that share its encoder state: the
// encoder-state reasons, the command scopes of pass and bundle commands, and the argument texts
// of the methods that convert some of their arguments themselves.
#pragma once

#include <string>
#include <string_view>

namespace kestrine::msg {

// Why an encoder (or a pass begun from it) takes no more commands.
inline constexpr std::string_view kEncoderInvalid = "Encoder is invalid";
inline constexpr std::string_view kEncodingEnded = "Encoding must not have ended";
inline constexpr std::string_view kEncoderLocked =
    "Encoder is locked by a previously created render/compute pass. Before recording any new "
    "commands, the pass must be ended.";
inline constexpr std::string_view kEncoderUnlocked =
    "Encoder is not currently locked. A pass can only be ended while the encoder is locked.";
inline constexpr std::string_view kCommandBufferSubmitted =
    "This command buffer has already been submitted.";

// Command scopes of pass and bundle commands, as refused commands name them.
inline constexpr std::string_view kScopeSetViewport = "In a set_viewport command";
inline constexpr std::string_view kScopeSetScissorRect = "In a set_scissor_rect command";
inline constexpr std::string_view kScopeSetBlendConstant = "In a set_blend_constant command";
inline constexpr std::string_view kScopeSetStencilReference = "In a set_stencil_reference command";
inline constexpr std::string_view kScopeBeginOcclusionQuery = "In a begin_occlusion_query command";
inline constexpr std::string_view kScopeEndOcclusionQuery = "In a end_occlusion_query command";
inline constexpr std::string_view kScopeExecuteBundle = "In a execute_bundle command";
inline constexpr std::string_view kScopePushDebugGroup = "In a push_debug_group command";
inline constexpr std::string_view kScopePopDebugGroup = "In a pop_debug_group command";
inline constexpr std::string_view kScopeInsertDebugMarker = "In a insert_debug_marker command";
inline constexpr std::string_view kScopeSetBindGroup = "In a set_bind_group command";
inline constexpr std::string_view kScopeSetPipeline = "In a set_pipeline command";
inline constexpr std::string_view kScopeSetIndexBuffer = "In a set_index_buffer command";
inline constexpr std::string_view kScopeSetVertexBuffer = "In a set_vertex_buffer command";
inline constexpr std::string_view kScopeSetImmediates = "In a set_immediates command";
inline constexpr std::string_view kScopeDraw = "In a draw command, kind: Draw";
inline constexpr std::string_view kScopeDrawIndirect = "In a draw command, kind: DrawIndirect";
inline constexpr std::string_view kScopeDispatch = "In a dispatch command, indirect:false";
inline constexpr std::string_view kScopeDispatchIndirect = "In a dispatch command, indirect:true";

// "<scope>: <reason>".
inline std::string PassStateError(std::string_view scope, std::string_view reason) {
  return std::string(scope) + ": " + std::string(reason);
}

// copyBufferToBuffer converts its overloaded arguments itself, with its own prefix and contexts.
inline constexpr std::string_view kCopyBufferToBufferPrefix =
    "Failed to execute 'GPUCommandEncoder.copyBufferToBuffer'";
inline constexpr std::string_view kContextSourceOffset = "sourceOffset";
inline constexpr std::string_view kContextDestination = "destination";
inline constexpr std::string_view kContextDestinationOffset = "destinationOffset";
inline constexpr std::string_view kContextSize = "size";

// The dynamic offsets of setBindGroup, converted by the body with its own prefix.
inline constexpr std::string_view kSetBindGroupPrefixRenderPass =
    "Failed to execute 'setBindGroup' on 'GPURenderPassEncoder'";
inline constexpr std::string_view kSetBindGroupPrefixComputePass =
    "Failed to execute 'setBindGroup' on 'GPUComputePassEncoder'";
inline constexpr std::string_view kSetBindGroupPrefixRenderBundle =
    "Failed to execute 'setBindGroup' on 'GPURenderBundleEncoder'";
inline constexpr std::string_view kDynamicOffsetsOutOfRange =
    "dynamicOffsetsDataStart + dynamicOffsetsDataLength is larger than dynamicOffsetsData.length";

}  // namespace kestrine::msg
