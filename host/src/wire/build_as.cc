// BUILD_AS on the host: reading the record, the size fallbacks of each geometry, the instance
// words, then the build itself.
#include "host/src/wire/build_as.h"

#include <bit>

#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

// Marks a count or first index the page left out; 0 can't do that because it is a legal value.
// Buffer ids use 0 for "none" instead.
constexpr uint32_t kNotGiven = 0xffffffff;
// Word order: vertex buffer id, first vertex, vertex stride, vertex count, index buffer id, first
// index, index count, transform buffer id, transform offset.
constexpr uint32_t kGeometryWords = 9;
// One BLAS id, the custom data, the mask and 12 transform floats: 1 + 1 + 1 + 12.
constexpr uint32_t kInstanceWords = 15;

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// Id 0 gets no special treatment here, so callers test optional buffers for 0 first.
zb::Result<WGPUBuffer> LookupBuffer(const Wire& wire, uint32_t id) {
  if (auto* buffer = std::get_if<gpu::BufferHandle>(&wire.Slot(id))) return buffer->get();
  return Fail(msg::NotABuffer(id));
}

// The words of one geometry resolved against the BLAS's size descriptor k (when it has one).
zb::Result<AsGeometry> ReadGeometry(const Wire& wire, const std::array<uint32_t, kGeometryWords>& w,
                                    const BlasGeometrySize* size) {
  AsGeometry g;
  // The optional buffers are resolved before the vertex buffer, so when several ids are bad the
  // error names the index buffer, then the transform buffer.
  if (w[4] != 0) {
    TRY_ASSIGN(g.index_buffer, LookupBuffer(wire, w[4]));
  }
  if (w[7] != 0) {
    TRY_ASSIGN(g.transform_buffer, LookupBuffer(wire, w[7]));
  }
  if (size != nullptr) {
    g.vertex_format = size->vertex_format;
    g.index_format = size->index_format;
    g.flags = size->flags;
    g.vertex_count = w[3] == kNotGiven ? size->max_vertex_count : w[3];
    g.index_count = w[6] == kNotGiven ? size->max_index_count : std::optional<uint32_t>(w[6]);
  } else {
    // Without a descriptor a missing vertex count becomes 0 and a missing index count stays empty;
    // the formats and flags keep AsGeometry's defaults.
    g.vertex_count = w[3] == kNotGiven ? 0 : w[3];
    if (w[6] != kNotGiven) g.index_count = w[6];
  }
  TRY_ASSIGN(g.vertex_buffer, LookupBuffer(wire, w[0]));
  // Stays empty only when neither a first index nor an index buffer was given.
  if (w[5] != kNotGiven || g.index_buffer != nullptr) g.first_index = w[5] == kNotGiven ? 0 : w[5];
  // The offset word is present in every geometry but means nothing without a transform buffer, so
  // it is dropped then.
  if (g.transform_buffer != nullptr) g.transform_offset = w[8];
  g.first_vertex = w[1];
  g.vertex_stride = w[2];
  return g;
}

}  // namespace

std::optional<std::string> UnsupportedAsBuild(const AsBuild&) {
  return std::string(msg::kAccelerationStructuresUnsupported);
}

// Walks the record once, front to back, and returns at the first bad id or overrun, so the caller
// gets a complete build or none.
zb::Result<AsBuild> Wire::ReadAsBuild(const RecordReader& r) const {
  TRY_ASSIGN(const auto head, r.Fixed<3>());
  AsBuild build;
  if (auto* encoder = std::get_if<gpu::CommandEncoderHandle>(&Slot(head[0]))) {
    build.encoder = encoder->get();
  } else {
    return Fail(std::string(msg::kBuildAsOnFinished));
  }
  // Index of the next unread payload word; the three head words are already consumed.
  size_t at = 3;
  // Counts are checked against what the record holds before anything is reserved for them.
  const auto fits = [&](uint64_t count, uint64_t words) {
    // The min keeps the unsigned subtraction from wrapping. With 5 payload words and at = 5, 0 / 9
    // leaves room for 0 geometries, so any larger count fails.
    return count <= (r.payload_words() - std::min<size_t>(at, r.payload_words())) / words;
  };
  // This count needs no check up front: nothing is reserved for it, and Fixed fails once the words
  // run out.
  for (uint32_t b = 0; b < head[1]; ++b) {
    TRY_ASSIGN(const auto entry, r.Fixed<2>(at));
    at += 2;
    auto* blas = std::get_if<BlasSlot>(&Slot(entry[0]));
    if (blas == nullptr) return Fail(msg::NotALiveBlas(entry[0]));
    const std::vector<BlasGeometrySize> sizes = blas->geometries;
    if (!fits(entry[1], kGeometryWords)) return r.Overrun();
    AsBlasEntry out{entry[0], {}};
    out.geometries.reserve(entry[1]);
    for (uint32_t k = 0; k < entry[1]; ++k) {
      TRY_ASSIGN(const auto words, r.Fixed<kGeometryWords>(at));
      at += kGeometryWords;
      // A geometry past the last size descriptor gets null and takes the plain defaults.
      TRY_ASSIGN(AsGeometry g, ReadGeometry(*this, words, k < sizes.size() ? &sizes[k] : nullptr));
      out.geometries.push_back(g);
    }
    build.blas.push_back(std::move(out));
  }
  for (uint32_t t = 0; t < head[2]; ++t) {
    TRY_ASSIGN(const auto entry, r.Fixed<2>(at));
    at += 2;
    if (!std::holds_alternative<TlasSlot>(Slot(entry[0]))) return Fail(msg::NotALiveTlas(entry[0]));
    if (!fits(entry[1], kInstanceWords)) return r.Overrun();
    AsTlasEntry out{entry[0], {}};
    out.instances.reserve(entry[1]);
    for (uint32_t u = 0; u < entry[1]; ++u) {
      TRY_ASSIGN(const auto words, r.Fixed<kInstanceWords>(at));
      at += kInstanceWords;
      // The whole instance has been stepped over already, so its other 14 words are ignored and
      // the next one still lines up.
      if (words[0] == 0) {
        out.instances.emplace_back();
        continue;
      }
      if (!std::holds_alternative<BlasSlot>(Slot(words[0]))) {
        return Fail(msg::InstanceNotALiveBlas(words[0]));
      }
      AsInstance instance;
      instance.blas = words[0];
      instance.custom_data = words[1];
      instance.mask = static_cast<uint8_t>(words[2] & 0xff);
      for (size_t i = 0; i < 12; ++i) instance.transform[i] = std::bit_cast<float>(words[3 + i]);
      out.instances.emplace_back(instance);
    }
    build.tlas.push_back(std::move(out));
  }
  return build;
}

// A record that fails to read returns before the runner and the statistics.
zb::Status Wire::build_acceleration_structures(const RecordReader& r) {
  const int64_t start = zplatform::QpcNow();
  TRY_ASSIGN(const AsBuild build, ReadAsBuild(r));
  std::optional<std::string> error;
  {
    // Lives only around the runner, so errors the implementation raises there are reported apart
    // from the runner's own text.
    zwebgpu::ErrorCapture capture;
    error = as_build_.runner ? as_build_.runner(build) : UnsupportedAsBuild(build);
    if (auto captured = capture.Take()) ReportImplError(*captured);
  }
  if (error) ReportError(*error);
  // Builds that reported an error count too, and the time includes reading the record.
  ++as_build_.stats.builds;
  as_build_.stats.ms += zplatform::TicksToMs(zplatform::QpcNow() - start);
  return zb::Ok();
}

}  // namespace zantrel_host::wire
