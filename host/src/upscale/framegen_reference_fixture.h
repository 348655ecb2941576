// The moving pattern the frame-generation pixel tests render, and the in-between frame the
// stand-in provider must make of two of its frames: the average of the previous frame half a
// motion ahead and the current one half a motion behind.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zantrel_host::framegen_reference {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 16;
constexpr int kStep = 4;  // pixels the pattern moves right per frame
constexpr uint64_t kFrames = 3;

using Image = std::vector<uint8_t>;  // RGBA, rows top down

// Frame `frame` (1, 2, ...): a pattern of varied values, moved right by kStep per frame.
inline uint8_t Pattern(int x, int y, int channel, uint64_t frame) {
  const int u = x - kStep * static_cast<int>(frame);
  const int cell = ((u % 32) + 32) % 32;
  switch (channel) {
    case 0: return static_cast<uint8_t>(cell * 8);
    case 1: return static_cast<uint8_t>(y * 16);
    case 2: return static_cast<uint8_t>(255 - cell * 6);
    default: return 255;
  }
}

inline Image FrameImage(uint64_t frame) {
  Image image(kWidth * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 4; ++c) image[(y * kWidth + x) * 4 + c] = Pattern(x, y, c, frame);
    }
  }
  return image;
}

// The nearest texel to `pos`, clamped to the edge, as the stand-in reads it.
inline uint8_t At(const Image& image, float x, uint32_t y, int channel) {
  const int i = std::clamp(static_cast<int>(std::floor(x + 0.5f)), 0, int(kWidth) - 1);
  return image[(y * kWidth + i) * 4 + channel];
}

// G of `current` and `previous` with a motion of `m` pixels along x everywhere.
inline Image Reference(const Image& previous, const Image& current, float m) {
  Image g(current.size());
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 4; ++c) {
        const float sum = At(previous, x + 0.5f * m, y, c) + At(current, x - 0.5f * m, y, c);
        g[(y * kWidth + x) * 4 + c] = static_cast<uint8_t>(std::lround(sum / 2));
      }
    }
  }
  return g;
}

// Differences beyond 2/255, with the first one described; empty when there are none.
inline std::string Compare(const Image& got, const Image& want) {
  if (got.size() != want.size()) return "size " + std::to_string(got.size());
  size_t wrong = 0;
  std::string first;
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::abs(int(got[i]) - int(want[i])) > 2 && wrong++ == 0) {
      const size_t texel = i / 4;
      first = "(" + std::to_string(texel % kWidth) + "," + std::to_string(texel / kWidth) +
              ") channel " + std::to_string(i % 4) + ": " + std::to_string(got[i]) + " want " +
              std::to_string(want[i]);
    }
  }
  return wrong == 0 ? "" : std::to_string(wrong) + " wrong, first " + first;
}

}  // namespace zantrel_host::framegen_reference
