/*
 * Translates between feature names, Dawn's features and the two-word sets by scanning the
 * generated table. Lists come out in table order, whatever order the set was built in.
 */
#include "webgpu/feature_words.h"

#include "webgpu/feature_table_gen.h"

namespace zwebgpu {

std::optional<FeatureWords> FeatureWordsOfName(std::string_view name) {
  for (const FeatureRow& row : FeatureRows()) {
    if (row.name == name) return row.words();
  }
  return std::nullopt;
}

std::optional<FeatureWords> FeatureWordsOfDawn(WGPUFeatureName feature) {
  for (const FeatureRow& row : FeatureRows()) {
    // A row without a Dawn feature holds an empty optional, which equals no feature.
    if (row.dawn == feature) return row.words();
  }
  return std::nullopt;
}

FeatureWords FeatureWordsOfDawn(std::span<const WGPUFeatureName> features) {
  FeatureWords out;
  for (WGPUFeatureName feature : features) {
    // A feature the table does not list adds no bits and raises no error.
    if (auto words = FeatureWordsOfDawn(feature)) out |= *words;
  }
  return out;
}

std::vector<WGPUFeatureName> DawnFeaturesOf(FeatureWords words) {
  std::vector<WGPUFeatureName> out;
  for (const FeatureRow& row : FeatureRows()) {
    const FeatureWords bit = row.words();
    // A row sets one bit in one word, so its other word is 0 and cannot match.
    if (row.dawn && ((bit.native & words.native) != 0 || (bit.webgpu & words.webgpu) != 0)) {
      out.push_back(*row.dawn);
    }
  }
  return out;
}

std::vector<std::string_view> FeatureNamesOf(FeatureWords words) {
  std::vector<std::string_view> out;
  for (const FeatureRow& row : FeatureRows()) {
    const FeatureWords bit = row.words();
    if ((bit.native & words.native) != 0 || (bit.webgpu & words.webgpu) != 0) {
      out.push_back(row.name);
    }
  }
  return out;
}

}  // namespace zwebgpu
