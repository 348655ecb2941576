/*
 * Translates WebGPU texture formats into DXGI format codes through one constant table that holds
 * two codes per format. Both format lookups go through RowOf, which uses an index built at compile
 * time for small format values and scans the table for the rest; a format without a row ends as
 * kDxgiUnknown. The sRGB-to-linear mapping works on the codes alone and does not consult the
 * table.
 */
#include "host/src/presentation/dxgi_format.h"

#include <array>
#include <cstdint>
#include <iterator>

namespace zantrel_host {
namespace {

struct DxgiRow {
  WGPUTextureFormat format;
  uint32_t typed;
  uint32_t sampled;  // when shaders sample it: typeless for depth and stencil, else `typed`
};

// The two codes differ only in the depth rows at the end. Several formats can share a code there
// (Depth24Plus and Depth32Float are both 40/39), so a code does not lead back to a single format.
constexpr DxgiRow kDxgiRows[] = {
    {WGPUTextureFormat_R8Unorm, 61, 61},
    {WGPUTextureFormat_R8Snorm, 63, 63},
    {WGPUTextureFormat_R8Uint, 62, 62},
    {WGPUTextureFormat_R8Sint, 64, 64},
    {WGPUTextureFormat_R16Unorm, 56, 56},
    {WGPUTextureFormat_R16Snorm, 58, 58},
    {WGPUTextureFormat_R16Uint, 57, 57},
    {WGPUTextureFormat_R16Sint, 59, 59},
    {WGPUTextureFormat_R16Float, 54, 54},
    {WGPUTextureFormat_RG8Unorm, 49, 49},
    {WGPUTextureFormat_RG8Snorm, 51, 51},
    {WGPUTextureFormat_RG8Uint, 50, 50},
    {WGPUTextureFormat_RG8Sint, 52, 52},
    {WGPUTextureFormat_R32Float, 41, 41},
    {WGPUTextureFormat_R32Uint, 42, 42},
    {WGPUTextureFormat_R32Sint, 43, 43},
    {WGPUTextureFormat_RG16Unorm, 35, 35},
    {WGPUTextureFormat_RG16Snorm, 37, 37},
    {WGPUTextureFormat_RG16Uint, 36, 36},
    {WGPUTextureFormat_RG16Sint, 38, 38},
    {WGPUTextureFormat_RG16Float, 34, 34},
    {WGPUTextureFormat_RGBA8Unorm, 28, 28},
    {WGPUTextureFormat_RGBA8UnormSrgb, 29, 29},
    {WGPUTextureFormat_RGBA8Snorm, 31, 31},
    {WGPUTextureFormat_RGBA8Uint, 30, 30},
    {WGPUTextureFormat_RGBA8Sint, 32, 32},
    {WGPUTextureFormat_BGRA8Unorm, 87, 87},
    {WGPUTextureFormat_BGRA8UnormSrgb, 91, 91},
    {WGPUTextureFormat_RGB10A2Uint, 25, 25},
    {WGPUTextureFormat_RGB10A2Unorm, 24, 24},
    {WGPUTextureFormat_RG11B10Ufloat, 26, 26},
    {WGPUTextureFormat_RGB9E5Ufloat, 67, 67},
    {WGPUTextureFormat_RG32Float, 16, 16},
    {WGPUTextureFormat_RG32Uint, 17, 17},
    {WGPUTextureFormat_RG32Sint, 18, 18},
    {WGPUTextureFormat_RGBA16Unorm, 11, 11},
    {WGPUTextureFormat_RGBA16Snorm, 13, 13},
    {WGPUTextureFormat_RGBA16Uint, 12, 12},
    {WGPUTextureFormat_RGBA16Sint, 14, 14},
    {WGPUTextureFormat_RGBA16Float, 10, 10},
    {WGPUTextureFormat_RGBA32Float, 2, 2},
    {WGPUTextureFormat_RGBA32Uint, 3, 3},
    {WGPUTextureFormat_RGBA32Sint, 4, 4},
    {WGPUTextureFormat_Depth16Unorm, 55, 53},
    {WGPUTextureFormat_Depth24Plus, 40, 39},
    {WGPUTextureFormat_Depth32Float, 40, 39},
    {WGPUTextureFormat_Depth24PlusStencil8, 20, 19},
    {WGPUTextureFormat_Depth32FloatStencil8, 20, 19},
};

// The core formats' values are small: those rows are found by index (resource descriptions look
// formats up several times per frame); the extension formats by search.
constexpr uint32_t kIndexed = 0x40;
constexpr std::array<int8_t, kIndexed> kRowIndex = [] {
  // Row numbers are stored as int8_t with -1 for "no row", so the table must not grow beyond 128
  // rows.
  std::array<int8_t, kIndexed> index{};
  index.fill(-1);
  for (size_t i = 0; i < std::size(kDxgiRows); ++i) {
    // The bound keeps larger format values from writing past the index; RowOf finds those by its
    // scan.
    if (kDxgiRows[i].format < kIndexed) index[kDxgiRows[i].format] = static_cast<int8_t>(i);
  }
  return index;
}();

const DxgiRow* RowOf(WGPUTextureFormat format) {
  if (format < kIndexed) {
    const int8_t i = kRowIndex[format];
    return i >= 0 ? &kDxgiRows[i] : nullptr;
  }
  for (const DxgiRow& row : kDxgiRows) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

}  // namespace

uint32_t DxgiFormatOf(WGPUTextureFormat format) {
  const DxgiRow* row = RowOf(format);
  return row != nullptr ? row->typed : kDxgiUnknown;
}

uint32_t DxgiTextureFormatOf(WGPUTextureFormat format, WGPUTextureUsage usage) {
  const DxgiRow* row = RowOf(format);
  if (row == nullptr) return kDxgiUnknown;
  // Depth32Float with TextureBinding among its usage bits gives 39 and without it 40; RGBA8Unorm
  // gives 28 either way.
  return (usage & WGPUTextureUsage_TextureBinding) != 0 ? row->sampled : row->typed;
}

uint32_t DxgiLinearFormat(uint32_t code) {
  // 29 and 91 are the codes of the table's two sRGB rows. A new sRGB row needs a case here as
  // well, or its code would pass through as if it were linear.
  switch (code) {
    case 29: return 28;
    case 91: return 87;
    default: return code;
  }
}

}  // namespace zantrel_host
