// Feature sets as the binding and the page wire keep them: two 64-bit words, word 0 the native
// features of the implementation and word 1 the WebGPU features, one bit per feature. The
// generated feature table (from kestrine/gen/features.table) gives each feature's name, word, bit
// and Dawn feature; the lookups below walk it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gpu/webgpu_gen.h"

namespace zwebgpu {

enum class FeatureWord : uint8_t { kNative, kWebGpu };

struct FeatureWords {
  uint64_t native = 0;  // word 0
  uint64_t webgpu = 0;  // word 1
  friend constexpr bool operator==(const FeatureWords&, const FeatureWords&) = default;
  constexpr FeatureWords& operator|=(const FeatureWords& other) {
    native |= other.native;
    webgpu |= other.webgpu;
    return *this;
  }
  constexpr bool empty() const { return native == 0 && webgpu == 0; }
};

struct FeatureRow {
  std::string_view name;
  FeatureWord word;
  uint8_t bit;
  std::optional<WGPUFeatureName> dawn;  // none: this Dawn has no such feature

  constexpr FeatureWords words() const {
    FeatureWords out;
    (word == FeatureWord::kNative ? out.native : out.webgpu) = uint64_t{1} << bit;
    return out;
  }
};

// Word 0 bit 32: ray queries, named by this vocabulary itself (Dawn has no such feature).
inline constexpr std::string_view kRayQueryFeatureName = "experimental-ray-query";
inline constexpr FeatureWords kRayQueryFeature{uint64_t{1} << 32, 0};
// The WebGPU features: bits 0 to 17 of word 1.
inline constexpr uint64_t kWebGpuFeatureMask = 0x3FFFF;

// The implementation's feature-name lookup: the words of a named feature (WebGPU and native
// names alike), or none.
std::optional<FeatureWords> FeatureWordsOfName(std::string_view name);
// The words of a Dawn feature; none for a feature the table does not list.
std::optional<FeatureWords> FeatureWordsOfDawn(WGPUFeatureName feature);
FeatureWords FeatureWordsOfDawn(std::span<const WGPUFeatureName> features);
// The Dawn features of a set, in table order; bits without a Dawn feature are skipped.
std::vector<WGPUFeatureName> DawnFeaturesOf(FeatureWords words);
// The names of the features in a set, in table order (native features first, each by bit).
std::vector<std::string_view> FeatureNamesOf(FeatureWords words);

}  // namespace zwebgpu
