// BUILD_AS on the Null back end: how each geometry's sizes fall back to the BLAS's size
// descriptors, which instances a TLAS passes, the checks that fail a record before anything is
// built, and this build's report in place of the build.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/src/wire/messages.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

constexpr uint32_t kNone = 0xffffffff;
constexpr uint32_t kBlas = 40;      // one size descriptor: uint32 indices, 30 vertices, 60 indices
constexpr uint32_t kBareBlas = 41;  // no size descriptors
constexpr uint32_t kTlas = 42;

// The vertex buffer, first vertex 2, stride 16 and transform offset 48 are fixed. The offset is
// sent even when transform is 0, which shows that the reader drops it.
std::vector<uint32_t> Geometry(uint32_t vertex_count, uint32_t index_buffer, uint32_t first_index,
                               uint32_t index_count, uint32_t transform = 0) {
  return {kBufferId, 2, 16, vertex_count, index_buffer, first_index, index_count, transform, 48};
}

// The mask 0x1ff has a bit above the low eight so that the cut to 8 bits shows. x lands in
// transform[3] and tells instances apart; the other floats are 0.
std::vector<uint32_t> Instance(uint32_t blas, float x) {
  std::vector<uint32_t> words{blas, 7, 0x1ff};
  for (int i = 0; i < 12; ++i) words.push_back(F32Word(i == 3 ? x : 0.f));
  return words;
}

// BUILD_AS: header, encoder, then the BLAS entries' and TLAS entries' words as given.
std::vector<uint32_t> BuildAs(uint32_t encoder, uint32_t blas_count, uint32_t tlas_count,
                              const std::vector<uint32_t>& entries) {
  // The header holds the record's length, itself included, so its word is a placeholder until the
  // entries are in. Without entries the length is 4.
  std::vector<uint32_t> words{0, encoder, blas_count, tlas_count};
  words.insert(words.end(), entries.begin(), entries.end());
  words[0] = Header(kOpBuildAs, static_cast<uint32_t>(words.size()));
  return words;
}

// Joins word lists, so that entry heads such as {kBlas, 3} can stand beside the output of Geometry
// and Instance.
std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Puts BLAS and TLAS slots straight into the wire and swaps the runner for one that keeps each
// build it is given. Tests can then look at what ReadAsBuild produced, which the default runner
// would only answer with its report.
class BuildAsTest : public WireFixture {
 protected:
  void SetUp() override {
    // Must come first: the slots and the runner below are set on the wire it provides.
    WireFixture::SetUp();
    BlasSlot blas;
    BlasGeometrySize size;
    size.vertex_format = zwebgpu::GPUVertexFormat::kFloat32x4;
    size.max_vertex_count = 30;
    size.index_format = WGPUIndexFormat_Uint32;
    size.max_index_count = 60;
    size.flags = 3;
    blas.geometries.push_back(size);
    wire_->SetSlot(kBlas, blas);
    wire_->SetSlot(kBareBlas, BlasSlot{});
    wire_->SetSlot(kTlas, TlasSlot{4});
    // Returning nullopt means success, so any text a test sees came from the checks or the
    // implementation, not from this runner.
    wire_->SetAsBuildRunnerForTesting([this](const AsBuild& build) -> std::optional<std::string> {
      built_.push_back(build);
      return std::nullopt;
    });
  }

  // Gives the errors of this record alone, as long as Errors hands over only what came since its
  // last call; the tests that run several records rely on that.
  std::vector<std::string> Run(const std::vector<uint32_t>& record) {
    Put(record);
    Flush();
    return Errors();
  }

  // Builds that passed every check, in order. It is not cleared between runs, so an empty list
  // proves that no record of the test reached the runner.
  std::vector<AsBuild> built_;
};

// Covers the three sources of a size: the page's word, the descriptor at the same index, and the
// default when there is no such descriptor. kBlas has one descriptor for three geometries, so only
// the first can use it.
TEST_F(BuildAsTest, GeometrySizesFallBackToTheBlasDescriptors) {
  const std::vector<uint32_t> record = BuildAs(
      kEncoderId, 2, 0,
      Cat({{kBlas, 3}, Geometry(kNone, kBufferId, kNone, kNone), Geometry(kNone, 0, kNone, kNone),
           Geometry(9, 0, 5, 12, kBufferId),
           {kBareBlas, 1}, Geometry(kNone, 0, kNone, kNone)}));
  ASSERT_EQ(Run(record), std::vector<std::string>{});
  ASSERT_EQ(built_.size(), 1u);
  const AsBuild& build = built_[0];
  ASSERT_EQ(build.blas.size(), 2u);
  ASSERT_EQ(build.blas[0].geometries.size(), 3u);

  struct Row {
    const char* name;
    // Refers into built_, so no further record may run while the rows are in use: a new build
    // could move the vector's elements.
    const AsGeometry& g;
    zwebgpu::GPUVertexFormat format;
    uint32_t vertex_count;
    std::optional<WGPUIndexFormat> index_format;
    std::optional<uint32_t> index_count;
    std::optional<uint32_t> first_index;
    std::optional<uint32_t> transform_offset;
    uint32_t flags;
  };
  const Row rows[] = {
      // Counts not given take the descriptor's; an index buffer without firstIndex starts at 0.
      {"first geometry, descriptor 0", build.blas[0].geometries[0],
       zwebgpu::GPUVertexFormat::kFloat32x4, 30, WGPUIndexFormat_Uint32, 60, 0, std::nullopt, 3},
      // Beyond the descriptors: float32x3, no index format, no flags, vertex count 0.
      {"second geometry, beyond", build.blas[0].geometries[1],
       zwebgpu::GPUVertexFormat::kFloat32x3, 0, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, 0},
      // Given counts are kept; a first index without an index buffer is still passed.
      {"third geometry, counts given", build.blas[0].geometries[2],
       zwebgpu::GPUVertexFormat::kFloat32x3, 9, std::nullopt, 12, 5, 48, 0},
      {"BLAS without descriptors", build.blas[1].geometries[0],
       zwebgpu::GPUVertexFormat::kFloat32x3, 0, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.g.vertex_format, row.format);
    EXPECT_EQ(row.g.vertex_count, row.vertex_count);
    EXPECT_EQ(row.g.index_format, row.index_format);
    EXPECT_EQ(row.g.index_count, row.index_count);
    EXPECT_EQ(row.g.first_index, row.first_index);
    EXPECT_EQ(row.g.transform_offset, row.transform_offset);
    EXPECT_EQ(row.g.flags, row.flags);
    // The same for every row, because Geometry always sends first vertex 2 and stride 16, and no
    // descriptor replaces them.
    EXPECT_EQ(row.g.first_vertex, 2u);
    EXPECT_EQ(row.g.vertex_stride, 16u);
    EXPECT_NE(row.g.vertex_buffer, nullptr);
  }
  // Only the first geometry names an index buffer and only the third a transform buffer.
  EXPECT_NE(build.blas[0].geometries[0].index_buffer, nullptr);
  EXPECT_NE(build.blas[0].geometries[2].transform_buffer, nullptr);
  EXPECT_EQ(wire_->as_build_stats().builds, 1u);
}

// The last instance has BLAS id 0. It must keep its place, since dropping it would leave three
// instances where the page sent four.
TEST_F(BuildAsTest, AClearedInstanceIsStillSentAsAnEmptySlot) {
  const std::vector<uint32_t> record =
      BuildAs(kEncoderId, 0, 1,
              Cat({{kTlas, 4}, Instance(kBlas, 1), Instance(kBareBlas, 2), Instance(kBlas, 3),
                   Instance(0, 4)}));
  ASSERT_EQ(Run(record), std::vector<std::string>{});
  ASSERT_EQ(built_.size(), 1u);
  const auto& instances = built_[0].tlas.at(0).instances;
  ASSERT_EQ(instances.size(), 4u);
  EXPECT_FALSE(instances[3].has_value());
  ASSERT_TRUE(instances[1].has_value());
  EXPECT_EQ(instances[1]->blas, kBareBlas);
  EXPECT_EQ(instances[1]->custom_data, 7u);
  EXPECT_EQ(instances[1]->mask, 0xff);  // low 8 bits of 0x1ff
  // The x given to the second instance, carried as the float's bits and read back unchanged.
  EXPECT_EQ(instances[1]->transform[3], 2.f);
}

// Each row breaks one rule and expects exactly that rule's text. All rows share one wire, so this
// also shows that a failed record doesn't disturb the next.
TEST_F(BuildAsTest, ChecksFailTheRecordBeforeAnythingIsBuilt) {
  struct Row {
    const char* name;
    std::vector<uint32_t> record;
    std::string error;
  };
  // No slot is set for this id, so it names neither an encoder nor a buffer.
  constexpr uint32_t kNoSuchId = 300;
  // In the index buffer row the vertex buffer id is bad as well, so the text proves the order of
  // the lookups. The number passed to Overrun is the record's length with its header: the geometry
  // count row has the header, three head words and two entry words, which makes 6.
  const Row rows[] = {
      {"finished encoder", BuildAs(kNoSuchId, 0, 0, {}), std::string(msg::kBuildAsOnFinished)},
      {"BLAS entry that is a TLAS", BuildAs(kEncoderId, 1, 0, {kTlas, 0}), msg::NotALiveBlas(kTlas)},
      {"TLAS entry that is a BLAS", BuildAs(kEncoderId, 0, 1, {kBlas, 0}), msg::NotALiveTlas(kBlas)},
      {"instance naming no BLAS", BuildAs(kEncoderId, 0, 1, Cat({{kTlas, 1}, Instance(kTlas, 0)})),
       msg::InstanceNotALiveBlas(kTlas)},
      // The index buffer is looked up before the vertex buffer.
      {"index buffer that is no buffer",
       BuildAs(kEncoderId, 1, 0, Cat({{kBlas, 1}, {kNoSuchId, 0, 12, 3, kTextureId, 0, 3, 0, 0}})),
       msg::NotABuffer(kTextureId)},
      {"vertex buffer that is no buffer",
       BuildAs(kEncoderId, 1, 0, Cat({{kBlas, 1}, {kTextureId, 0, 12, 3, 0, kNone, kNone, 0, 0}})),
       msg::NotABuffer(kTextureId)},
      // A count the record cannot hold fails before anything is reserved for it.
      {"geometry count past the record", BuildAs(kEncoderId, 1, 0, {kBlas, 0x10000000}),
       msg::Overrun(kOpBuildAs, 6)},
      {"instance count past the record", BuildAs(kEncoderId, 0, 1, {kTlas, 2, 0}),
       msg::Overrun(kOpBuildAs, 7)},
      {"BLAS count past the record", BuildAs(kEncoderId, 3, 0, {}), msg::Overrun(kOpBuildAs, 4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Run(row.record), std::vector<std::string>{row.error});
  }
  EXPECT_TRUE(built_.empty());
  // Builds are counted after the runner, which none of these records reached.
  EXPECT_EQ(wire_->as_build_stats().builds, 0u);
}

TEST_F(BuildAsTest, ThisBuildReportsTheBuildAsUnsupportedAndStillCountsIt) {
  // An empty runner makes the wire fall back to UnsupportedAsBuild.
  wire_->SetAsBuildRunnerForTesting(nullptr);
  const std::vector<uint32_t> record =
      BuildAs(kEncoderId, 1, 1,
              Cat({{kBlas, 1}, Geometry(kNone, 0, kNone, kNone), {kTlas, 1}, Instance(kBlas, 0)}));
  // The record itself is valid, so the one error is the runner's report and not a failed check.
  EXPECT_EQ(Run(record), std::vector<std::string>{std::string(msg::kAccelerationStructuresUnsupported)});
  EXPECT_EQ(Run(record).size(), 1u);
  // Both runs count, although each ended in a report.
  EXPECT_EQ(wire_->as_build_stats().builds, 2u);
  // The clock may not advance during so short a build, so 0 is accepted.
  EXPECT_GE(wire_->as_build_stats().ms, 0.0);
}

}  // namespace
}  // namespace zantrel_host::wire
