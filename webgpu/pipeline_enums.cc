/*
 * Translates the pipeline enumerations of the binding into those of webgpu.h through constant
 * tables indexed by the binding's value. Each public function is one lookup in its own table, with
 * no state and no failure result. A compile-time check over all the tables refuses an entry left
 * at 0, so a valid input never comes out as Undefined. The order of entries is not covered by that
 * check, so an edit has to keep each table in step with the binding's enumeration by hand.
 */
#include "webgpu/pipeline_enums.h"

#include <array>
#include <cstddef>

namespace zwebgpu {
namespace {

// Each table lists the implementation's value of the same name, in the binding's order, sized
// by the binding's count. A table left short of a value the binding gained would hold 0 there
// (the implementation's Undefined), which the checks below refuse.
template <typename Binding, typename Core, size_t kCount>
constexpr Core Lookup(const std::array<Core, kCount>& table, Binding value) {
  // The index is not checked at run time, so the value must be one of the enumeration's own, below
  // kCount. A number from outside has to be validated before it is cast to the enumeration and
  // passed here.
  return table[static_cast<size_t>(value)];
}

// Works because an array with fewer initializers than its size is filled up with zeros. If a
// binding's count grew from 2 to 3 and its table kept two entries, table[2] would be 0 and the
// result false. Too many initializers already fail to compile. Two swapped entries are both
// nonzero and pass.
template <typename Core, size_t kCount>
constexpr bool Complete(const std::array<Core, kCount>& table) {
  for (Core value : table) {
    if (static_cast<int>(value) == 0) return false;
  }
  return true;
}

// The 8-bit and 16-bit families and Float16 have no three-component form, so each takes three
// slots, while the 32-bit families take four. Nine families of three put Float32 at index 27,
// Uint32 at 31 and Sint32 at 35; the two packed formats end the table at 39 and 40. A format
// inserted in the middle shifts all that follow.
constexpr std::array<WGPUVertexFormat, kGPUVertexFormatCount> kVertexFormats = {
    WGPUVertexFormat_Uint8,           WGPUVertexFormat_Uint8x2,      WGPUVertexFormat_Uint8x4,
    WGPUVertexFormat_Sint8,           WGPUVertexFormat_Sint8x2,      WGPUVertexFormat_Sint8x4,
    WGPUVertexFormat_Unorm8,          WGPUVertexFormat_Unorm8x2,     WGPUVertexFormat_Unorm8x4,
    WGPUVertexFormat_Snorm8,          WGPUVertexFormat_Snorm8x2,     WGPUVertexFormat_Snorm8x4,
    WGPUVertexFormat_Uint16,          WGPUVertexFormat_Uint16x2,     WGPUVertexFormat_Uint16x4,
    WGPUVertexFormat_Sint16,          WGPUVertexFormat_Sint16x2,     WGPUVertexFormat_Sint16x4,
    WGPUVertexFormat_Unorm16,         WGPUVertexFormat_Unorm16x2,    WGPUVertexFormat_Unorm16x4,
    WGPUVertexFormat_Snorm16,         WGPUVertexFormat_Snorm16x2,    WGPUVertexFormat_Snorm16x4,
    WGPUVertexFormat_Float16,         WGPUVertexFormat_Float16x2,    WGPUVertexFormat_Float16x4,
    WGPUVertexFormat_Float32,         WGPUVertexFormat_Float32x2,    WGPUVertexFormat_Float32x3,
    WGPUVertexFormat_Float32x4,       WGPUVertexFormat_Uint32,       WGPUVertexFormat_Uint32x2,
    WGPUVertexFormat_Uint32x3,        WGPUVertexFormat_Uint32x4,     WGPUVertexFormat_Sint32,
    WGPUVertexFormat_Sint32x2,        WGPUVertexFormat_Sint32x3,     WGPUVertexFormat_Sint32x4,
    WGPUVertexFormat_Unorm10_10_10_2, WGPUVertexFormat_Unorm8x4BGRA,
};

// Index 0 is the per-vertex step and index 1 the per-instance step.
constexpr std::array<WGPUVertexStepMode, kGPUVertexStepModeCount> kStepModes = {
    WGPUVertexStepMode_Vertex, WGPUVertexStepMode_Instance};

// The two strip forms stand at indexes 2 and 4, each right after its list form.
constexpr std::array<WGPUPrimitiveTopology, kGPUPrimitiveTopologyCount> kTopologies = {
    WGPUPrimitiveTopology_PointList, WGPUPrimitiveTopology_LineList,
    WGPUPrimitiveTopology_LineStrip, WGPUPrimitiveTopology_TriangleList,
    WGPUPrimitiveTopology_TriangleStrip};

constexpr std::array<WGPUIndexFormat, kGPUIndexFormatCount> kIndexFormats = {
    WGPUIndexFormat_Uint16, WGPUIndexFormat_Uint32};

// Counter-clockwise comes first, at index 0; swapping the two would compile and reverse which
// triangles count as front-facing.
constexpr std::array<WGPUFrontFace, kGPUFrontFaceCount> kFrontFaces = {WGPUFrontFace_CCW,
                                                                       WGPUFrontFace_CW};

// None is a real choice with its own nonzero value, not the same as Undefined, so it passes the
// check for zeros.
constexpr std::array<WGPUCullMode, kGPUCullModeCount> kCullModes = {
    WGPUCullMode_None, WGPUCullMode_Front, WGPUCullMode_Back};

// Index 3 is LessEqual and index 6 GreaterEqual: each follows the strict and equal forms rather
// than standing next to its strict one.
constexpr std::array<WGPUCompareFunction, kGPUCompareFunctionCount> kCompareFunctions = {
    WGPUCompareFunction_Never,        WGPUCompareFunction_Less,    WGPUCompareFunction_Equal,
    WGPUCompareFunction_LessEqual,    WGPUCompareFunction_Greater, WGPUCompareFunction_NotEqual,
    WGPUCompareFunction_GreaterEqual, WGPUCompareFunction_Always};

// The clamping pair comes before the wrapping pair, with increment ahead of decrement in both.
constexpr std::array<WGPUStencilOperation, kGPUStencilOperationCount> kStencilOperations = {
    WGPUStencilOperation_Keep,           WGPUStencilOperation_Zero,
    WGPUStencilOperation_Replace,        WGPUStencilOperation_Invert,
    WGPUStencilOperation_IncrementClamp, WGPUStencilOperation_DecrementClamp,
    WGPUStencilOperation_IncrementWrap,  WGPUStencilOperation_DecrementWrap};

constexpr std::array<WGPUBlendOperation, kGPUBlendOperationCount> kBlendOperations = {
    WGPUBlendOperation_Add, WGPUBlendOperation_Subtract, WGPUBlendOperation_ReverseSubtract,
    WGPUBlendOperation_Min, WGPUBlendOperation_Max};

// Each factor is followed by its OneMinus form, except SrcAlphaSaturated at index 10, which has
// none. From there on the pairs start at odd indexes: Constant at 11, Src1 at 13 and Src1Alpha at
// 15. The Src1 factors belong to dual-source blending.
constexpr std::array<WGPUBlendFactor, kGPUBlendFactorCount> kBlendFactors = {
    WGPUBlendFactor_Zero,
    WGPUBlendFactor_One,
    WGPUBlendFactor_Src,
    WGPUBlendFactor_OneMinusSrc,
    WGPUBlendFactor_SrcAlpha,
    WGPUBlendFactor_OneMinusSrcAlpha,
    WGPUBlendFactor_Dst,
    WGPUBlendFactor_OneMinusDst,
    WGPUBlendFactor_DstAlpha,
    WGPUBlendFactor_OneMinusDstAlpha,
    WGPUBlendFactor_SrcAlphaSaturated,
    WGPUBlendFactor_Constant,
    WGPUBlendFactor_OneMinusConstant,
    WGPUBlendFactor_Src1,
    WGPUBlendFactor_OneMinusSrc1,
    WGPUBlendFactor_Src1Alpha,
    WGPUBlendFactor_OneMinusSrc1Alpha,
};

// A new table must be added to this list, or a short one would go unnoticed and hand out
// Undefined.
static_assert(Complete(kVertexFormats) && Complete(kStepModes) && Complete(kTopologies) &&
              Complete(kIndexFormats) && Complete(kFrontFaces) && Complete(kCullModes) &&
              Complete(kCompareFunctions) && Complete(kStencilOperations) &&
              Complete(kBlendOperations) && Complete(kBlendFactors));

}  // namespace

// For example, the format numbered 27 in the binding gives WGPUVertexFormat_Float32.
WGPUVertexFormat VertexFormatToCore(GPUVertexFormat format) {
  return Lookup(kVertexFormats, format);
}
WGPUVertexStepMode VertexStepModeToCore(GPUVertexStepMode mode) { return Lookup(kStepModes, mode); }
WGPUPrimitiveTopology PrimitiveTopologyToCore(GPUPrimitiveTopology topology) {
  return Lookup(kTopologies, topology);
}
// There is no input for an absent format; a caller that needs Undefined has to write it itself.
WGPUIndexFormat IndexFormatToCore(GPUIndexFormat format) { return Lookup(kIndexFormats, format); }
WGPUFrontFace FrontFaceToCore(GPUFrontFace face) { return Lookup(kFrontFaces, face); }
WGPUCullMode CullModeToCore(GPUCullMode mode) { return Lookup(kCullModes, mode); }
// For example, function 3 gives LessEqual.
WGPUCompareFunction CompareFunctionToCore(GPUCompareFunction function) {
  return Lookup(kCompareFunctions, function);
}
WGPUStencilOperation StencilOperationToCore(GPUStencilOperation operation) {
  return Lookup(kStencilOperations, operation);
}
WGPUBlendOperation BlendOperationToCore(GPUBlendOperation operation) {
  return Lookup(kBlendOperations, operation);
}
// For example, factor 10 gives SrcAlphaSaturated.
WGPUBlendFactor BlendFactorToCore(GPUBlendFactor factor) { return Lookup(kBlendFactors, factor); }

}  // namespace zwebgpu
