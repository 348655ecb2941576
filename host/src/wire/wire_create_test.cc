// CREATE, VIEW_DEF and GET_BGL through records on the Null back end: what the entries hold
// afterwards, the texts that reach the page, the canvas views, the buffer records, the
// statistics and the slow-creation line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

std::vector<uint32_t> Create(uint32_t kind, uint32_t id, std::string_view json) {
  return JsonRecord(kOpCreate, kind, id, json);
}

// The tests tell two kinds of failure apart. What the wire itself refuses leaves the id empty;
// what the implementation refuses still leaves an object under the id, an invalid one.
class WireCreateTest : public WireFixture {
 protected:
  // Puts all the records first and flushes once, so later records in a list can use ids made by
  // earlier ones. The tests count on each call returning only the errors since the call before.
  std::vector<std::string> Run(const std::vector<std::vector<uint32_t>>& records) {
    for (const auto& record : records) Put(record);
    Flush();
    return Errors();
  }
  // Null when the id is empty or holds another kind, so a non-null result also proves the kind of
  // the entry.
  template <typename T>
  const T* At(uint32_t id) const {
    return std::get_if<T>(&wire_->Slot(id));
  }
  bool Empty(uint32_t id) const { return std::holds_alternative<std::monostate>(wire_->Slot(id)); }
};

// Kinds 15 and 0 fail the range check in Wire::Create, 8 and 10 reach the default case of
// WireCreate::Run. The page sees the same text for both.
TEST_F(WireCreateTest, KindsTheWireHasNoCreationFor) {
  EXPECT_EQ(Run({Create(15, 40, "{}"), Create(0, 41, "{}"), Create(8, 42, "{}"),
                 Create(10, 43, "{}")}),
            (std::vector<std::string>{"wire: create kind 15", "wire: create kind 0",
                                      "wire: create kind 8", "wire: create kind 10"}));
  for (uint32_t id : {40, 41, 42, 43}) EXPECT_TRUE(Empty(id)) << id;
  // Two failures of CreateRecord itself: an id beyond the client range, and a descriptor cut off
  // in the middle of its JSON.
  EXPECT_EQ(Run({Create(1, 1u << 20, "{}"), JsonRecord(kOpCreate, 1, 44, "{\"size\":")}).size(), 2u);
  EXPECT_TRUE(Empty(44));
}

// Calls Wire::Create directly rather than through a record, so the error comes back as the status.
TEST_F(WireCreateTest, NoDevice) {
  auto page = std::make_shared<RecordingPage>();
  WireArgs args;
  args.page = page;
  args.env = MapEnv({{"ZANTREL_WIRE_PIPES", "0"}});
  auto wire = Wire::New(std::move(args));
  const zb::Status status = wire->Create(1, 40, Json::parse(R"({"size": 4})"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "wire: no device");
  // The refusal comes before a slot is touched, so the id table has not grown for id 40.
  EXPECT_EQ(wire->id_table_size(), 0u);
}

// Follows a buffer creation into both places it leaves a trace: the implementation's object under
// the id, and the wire's own buffer_info() entry.
TEST_F(WireCreateTest, Buffers) {
  EXPECT_TRUE(Run({Create(1, 40, R"({"size": 256, "usage": 4104})"),
                   Create(1, 41, R"({"size": -1, "usage": 4, "mappedAtCreation": true})")})
                  .empty());
  const auto* buffer = At<gpu::BufferHandle>(40);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(wgpuBufferGetSize(buffer->get()), 256u);
  // 4104 is 4096 + 8. Only the 8, CopyDst, shows up in the buffer's usage; the 4096 is seen in the
  // wire's entry below, whose second field is true.
  EXPECT_EQ(wgpuBufferGetUsage(buffer->get()), WGPUBufferUsage_CopyDst);
  EXPECT_EQ(wire_->buffer_info().at(40), (BufferInfo{256, true, false}));
  // A size of -1 is read as 0 and reported as no error. The third field is true for the buffer
  // created mapped.
  EXPECT_EQ(wire_->buffer_info().at(41), (BufferInfo{0, false, true}));
  EXPECT_EQ(wgpuBufferGetMapState(At<gpu::BufferHandle>(41)->get()), WGPUBufferMapState_Mapped);

  // The implementation refuses usage bits it lacks and MAP_READ with MAP_WRITE; the id still
  // holds a buffer, and a later CREATE under it replaces the record.
  const std::vector<std::string> errors =
      Run({Create(1, 40, R"({"size": 16, "usage": 1024})"), Create(1, 42, R"({"usage": 3})")});
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_NE(At<gpu::BufferHandle>(40), nullptr);
  EXPECT_NE(At<gpu::BufferHandle>(42), nullptr);
  // The second CREATE under 40 replaced the whole entry: the size went from 256 to 16 and the
  // second field from true to false.
  EXPECT_EQ(wire_->buffer_info().at(40), (BufferInfo{16, false, false}));
  // Ids 40 and 41, then 40 again and 42, make four. The two the implementation refused count too,
  // as their records succeeded.
  EXPECT_EQ(wire_->create_stats().creates_by_kind[1], 4u);
  // A record that uses the invalid buffer fails inside the implementation, not in a lookup.
  const std::vector<std::string> later = Run({Create(
      7, 43, R"({"layout": 20, "entries": [{"binding": 0, "resource": {"buffer": 40, "size": 16}}]})")});
  ASSERT_EQ(later.size(), 1u);
  // The wire's lookup errors begin with "wire:", so a text without that prefix came from the
  // implementation.
  EXPECT_FALSE(later[0].starts_with("wire:")) << later[0];
  EXPECT_NE(At<gpu::BindGroupHandle>(43), nullptr);
}

// Covers the lenient parts of a texture descriptor, then the errors that stop at the reading, then
// one that only the device finds.
TEST_F(WireCreateTest, Textures) {
  EXPECT_TRUE(Run({Create(2, 40, R"({"size": [640, 480], "format": "rgba8unorm", "usage": 16})"),
                   Create(2, 41, R"({"size": {"height": 4}, "format": "bgra8unorm", "usage": 4,
                                     "viewFormats": ["bgra8unorm-srgb", "nope", 3]})"),
                   Create(2, 42, R"({"size": 7, "format": "r8unorm", "usage": 4,
                                     "dimension": null})")})
                  .empty());
  // Missing dimensions become 1: [640, 480] gives depth 1, and an object with only a height of 4
  // gives 1 by 4 by 1. A bare 7 is neither list nor object and gives 1 by 1 by 1.
  struct Row {
    uint32_t id, w, h, d;
  } rows[] = {{40, 640, 480, 1}, {41, 1, 4, 1}, {42, 1, 1, 1}};
  for (const Row& row : rows) {
    const auto* slot = At<TextureSlot>(row.id);
    ASSERT_NE(slot, nullptr) << row.id;
    // Created textures have the flag off; it is CurrentTextureRecord that stores a texture with it
    // on.
    EXPECT_FALSE(slot->swapchain_owned);
    EXPECT_EQ(wgpuTextureGetWidth(slot->texture.get()), row.w);
    EXPECT_EQ(wgpuTextureGetHeight(slot->texture.get()), row.h);
    EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(slot->texture.get()), row.d);
    // A dimension that is absent or null reads as 2D. The unknown entries in the viewFormats of 41
    // caused no error either.
    EXPECT_EQ(wgpuTextureGetDimension(slot->texture.get()), WGPUTextureDimension_2D);
  }
  EXPECT_EQ(wgpuTextureGetUsage(At<TextureSlot>(40)->texture.get()),
            WGPUTextureUsage_RenderAttachment);

  const std::vector<std::string> errors =
      Run({Create(2, 43, R"({"size": [4, 4]})"), Create(2, 44, R"({"format": "bgra9unorm"})"),
           Create(2, 45, R"({"format": "rgba8unorm", "dimension": "4d"})"),
           // Accepted by the reading; this device lacks the feature the format needs.
           Create(2, 46, R"({"format": "r16unorm", "usage": 4})")});
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "format: null (invalid type: null, expected a valid texture format)");
  EXPECT_TRUE(errors[1].starts_with(R"(format: "bgra9unorm" (invalid value: )")) << errors[1];
  EXPECT_TRUE(errors[2].starts_with(R"(dimension: "4d" ()")) << errors[2];
  EXPECT_FALSE(errors[3].starts_with("format")) << errors[3];
  // The first three fail while the descriptor is read, before anything is created, so no entry is
  // stored. Id 46 passes the reading and is refused by the device, so it keeps an invalid texture.
  for (uint32_t id : {43, 44, 45}) EXPECT_TRUE(Empty(id)) << id;
  EXPECT_NE(At<TextureSlot>(46), nullptr);
}

// What this build lacks is reported with the wire's own text only, and the id holds an invalid
// object whose later use the implementation refuses.
TEST_F(WireCreateTest, NamesThisBuildLacks) {
  EXPECT_EQ(Run({Create(2, 40, R"({"format": "r64uint", "usage": 4})"),
                 Create(3, 41, R"({"texture": 17, "format": "r64uint"})"),
                 Create(4, 42, R"({"addressModeW": "clamp-to-border"})"),
                 Create(12, 43, R"({"colorFormats": ["r64uint"]})"),
                 Create(5, 44, R"({"entries": [{"accelerationStructure": {"vertexReturn": true}}]})"),
                 Create(7, 45, R"({"layout": 20, "entries": [{"resource": 47}]})"),
                 Create(14, 47, R"({"maxInstances": 3})"),
                 Create(7, 46, R"({"layout": 20, "entries": [{"resource": 47}]})"),
                 Create(13, 48, R"({"geometries": [{"maxVertexCount": 3}]})")}),
            (std::vector<std::string>{
                "texture format \"r64uint\" is not supported by this build",
                "texture format \"r64uint\" is not supported by this build",
                "address mode \"clamp-to-border\" is not supported by this build",
                "texture format \"r64uint\" is not supported by this build",
                "acceleration structures are not supported by this build",
                "wire: binding resource 47",
                "acceleration structures are not supported by this build",
                "acceleration structures are not supported by this build",
                "acceleration structures are not supported by this build"}));
  // Of the nine ids only 45 stays empty. It names resource 47 before that id exists, so the lookup
  // fails; 46 is the same record sent after 47 was created and gets as far as a bind group.
  EXPECT_NE(At<TextureSlot>(40), nullptr);
  EXPECT_NE(At<gpu::TextureViewHandle>(41), nullptr);
  EXPECT_NE(At<gpu::SamplerHandle>(42), nullptr);
  EXPECT_NE(At<gpu::RenderBundleEncoderHandle>(43), nullptr);
  EXPECT_NE(At<gpu::BindGroupLayoutHandle>(44), nullptr);
  EXPECT_TRUE(Empty(45));
  EXPECT_NE(At<gpu::BindGroupHandle>(46), nullptr);
  // The entry keeps the descriptor's numbers although the build cannot make the structure itself;
  // the same holds for the geometry under 48.
  ASSERT_NE(At<TlasSlot>(47), nullptr);
  EXPECT_EQ(At<TlasSlot>(47)->max_instances, 3u);
  ASSERT_NE(At<BlasSlot>(48), nullptr);
  EXPECT_EQ(At<BlasSlot>(48)->geometries.at(0).max_vertex_count, 3u);

  // Each invalid object fails inside the implementation where it is used.
  EXPECT_EQ(Run({Create(3, 50, R"({"texture": 40})"),
                 Create(7, 51, R"({"layout": 20, "entries": [{"binding": 0, "resource": 42}]})"),
                 Create(6, 52, R"({"bindGroupLayouts": [44]})"),
                 Create(7, 53, R"({"layout": 20, "entries": [{"binding": 0, "resource": 41}]})")})
                .size(),
            4u);
}

// Makes views through both records, VIEW_DEF and CREATE kind 3, and expects the same text from
// both when the texture id holds no texture.
TEST_F(WireCreateTest, Views) {
  Put(Record(kOpViewDef, {kTextureId, 40}));
  Put(Create(3, 41, R"({"texture": 17})"));
  Put(Create(3, 42, R"({"texture": 17, "format": "rgba8unorm", "dimension": "2d",
                         "aspect": "all", "mipLevelCount": 1, "arrayLayerCount": 1})"));
  // Nothing was created under id 5, so this record and the next CREATE fail in the lookup and
  // leave 43 and 44 empty.
  Put(Record(kOpViewDef, {5, 43}));
  Put(Create(3, 44, R"({"texture": 5})"));
  Put(Create(3, 45, R"({"texture": 17, "baseMipLevel": 3})"));
  Flush();
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "wire: 5 is not a live GPUTexture");
  EXPECT_EQ(errors[1], "wire: 5 is not a live GPUTexture");
  EXPECT_TRUE(errors[2].find("mip") != std::string::npos) << errors[2];
  // 45 is among them although its mip level 3 was refused: the implementation's error does not
  // keep the view from being stored.
  for (uint32_t id : {40, 41, 42, 45}) EXPECT_NE(At<gpu::TextureViewHandle>(id), nullptr) << id;
  EXPECT_TRUE(Empty(43));
  EXPECT_TRUE(Empty(44));
  // These are views of an ordinary texture, so none of them is listed.
  EXPECT_TRUE(wire_->canvas_views().empty());
  // Counts 41, 42 and 45. Id 40 came through VIEW_DEF, which is not counted, and 44 failed.
  EXPECT_EQ(wire_->create_stats().creates_by_kind[3], 3u);
}

TEST_F(WireCreateTest, ViewsOfTheCanvasTextureAreListed) {
  // Has to be set before the views are made: a view is compared with the canvas texture at its
  // creation.
  wire_->SetCanvasTexture(kSwapchainTextureId);
  EXPECT_TRUE(Run({Record(kOpViewDef, {kSwapchainTextureId, 40}),
                   Create(3, 41, R"({"texture": 31})"), Record(kOpViewDef, {kTextureId, 42}),
                   Create(3, 43, R"({"texture": 17})"), Create(3, 44, R"({"texture": 31})")})
                  .empty());
  // The list keeps the order of creation and takes views from either record. 42 and 43 belong to
  // texture 17 and are left out.
  EXPECT_EQ(wire_->canvas_views(), (std::vector<uint32_t>{40, 41, 44}));
}

// Groups three small kinds. An unknown address mode or query set type is an error of the reading,
// while an unknown or null colour format of a bundle encoder is let through.
TEST_F(WireCreateTest, SamplersQuerySetsAndBundleEncoders) {
  const std::vector<std::string> errors =
      Run({Create(4, 40, "{}"), Create(4, 41, R"({"addressModeU": "wrap"})"),
           Create(11, 42, R"({"type": "occlusion", "count": 2})"), Create(11, 43, "{}"),
           Create(11, 44, R"({"type": "pipeline-statistics"})"),
           Create(12, 45, R"({"colorFormats": ["rgba8unorm", null, "nope"],
                              "depthReadOnly": true})"),
           Record(kOpSelect, {45}), Record(kOpBundleFinish, {45, 46})});
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with(R"(addressModeU: "wrap" ()")) << errors[0];
  // A missing type and an unknown one have different texts: None here, and the quoted name inside
  // Some in the next.
  EXPECT_EQ(errors[1], "wire: query set type None");
  EXPECT_EQ(errors[2], R"(wire: query set type Some("pipeline-statistics"))");
  EXPECT_NE(At<gpu::SamplerHandle>(40), nullptr);
  EXPECT_TRUE(Empty(41));
  ASSERT_NE(At<gpu::QuerySetHandle>(42), nullptr);
  EXPECT_EQ(wgpuQuerySetGetCount(At<gpu::QuerySetHandle>(42)->get()), 2u);
  EXPECT_TRUE(Empty(43));
  // Finishing the encoder into a bundle proves that 45 was usable, even with null and "nope" among
  // its colour formats. None of the three errors comes from it.
  EXPECT_NE(At<gpu::RenderBundleHandle>(46), nullptr);
}

// Layout 40 is made by the first record and used by later ones in the same list, so the records
// depend on being decoded in this order.
TEST_F(WireCreateTest, LayoutsAndBindGroups) {
  const std::vector<std::string> errors = Run({
      Create(5, 40, R"({"entries": [{"binding": 0, "visibility": 2, "texture": {}},
                                    {"binding": 1, "visibility": 2, "sampler": {"type": "x"}}]})"),
      Create(6, 41, R"({"bindGroupLayouts": [40, null, 40]})"),
      Create(6, 42, R"({"bindGroupLayouts": [16]})"),
      Create(6, 43, R"({"bindGroupLayouts": ["40"]})"),
      Create(7, 44, R"({"layout": 40, "entries": [{"binding": 0, "resource": 18},
                                                  {"binding": 1, "resource": 19}]})"),
      Create(7, 45, R"({"layout": 20, "entries": [{"binding": 0,
                                                   "resource": {"buffer": 16, "size": 16}}]})"),
      Create(7, 46, R"({"layout": 20, "entries": [{"binding": 0, "resource": 16}]})"),
      Create(7, 47, R"({"layout": 21, "entries": []})"),
      Create(7, 48, R"({"layout": 40, "entries": [{"binding": 0, "resource": 17}]})"),
      Create(7, 49, R"({"layout": 40, "entries": [{"binding": 0, "resource": null}]})"),
      Create(7, 50, R"({"layout": 20, "entries": [{"resource": {"buffer": 99}}]})"),
      Create(5, 51, R"({"entries": [{"binding": 0, "visibility": 2}]})"),
      // The implementation judges a zero-sized binding.
      Create(7, 52, R"({"layout": 20, "entries": [{"binding": 0,
                                                   "resource": {"buffer": 16, "size": 0}}]})"),
  });
  // Seven errors are the wire's own, in the order of the records. The eighth is the
  // implementation's, for the zero-sized binding of 52, and is checked only by this count.
  ASSERT_EQ(errors.size(), 8u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0], "wire: 16 is not a GPUBindGroupLayout");
  EXPECT_EQ(errors[1], R"(wire: "40" is not a GPUBindGroupLayout)");
  EXPECT_EQ(errors[2], "wire: createBindGroup layout");
  EXPECT_EQ(errors[3], "wire: binding resource 17");
  EXPECT_EQ(errors[4], "wire: binding resource null");
  EXPECT_EQ(errors[5], "wire: 99 is not a live GPUBuffer");
  EXPECT_EQ(errors[6], R"(wire: bind group layout entry {"binding":0,"visibility":2})");
  EXPECT_NE(At<gpu::BindGroupLayoutHandle>(40), nullptr);
  EXPECT_NE(At<gpu::PipelineLayoutHandle>(41), nullptr);
  // 45 and 46 bind the same buffer, once as an object with a size and once as a bare id; both
  // forms are accepted. 52 holds a group although the implementation refused it.
  for (uint32_t id : {44, 45, 46, 52}) EXPECT_NE(At<gpu::BindGroupHandle>(id), nullptr) << id;
  // Each of these failed in the wire while its descriptor or the ids in it were read, before a
  // result could be stored.
  for (uint32_t id : {42, 43, 47, 48, 49, 50, 51}) EXPECT_TRUE(Empty(id)) << id;
}

// Runs GET_BGL over matching and mismatched pairs of pipeline and last word, over ids that hold no
// pipeline, and over a pipeline that comes from a job.
TEST_F(WireCreateTest, BindGroupLayoutsOfPipelines) {
  // A pipeline still being built is waited for.
  wgpuRenderPipelineAddRef(At<gpu::RenderPipelineHandle>(kRenderPipelineId)->get());
  // The reference added above is for the handle that ends up under id 60, apart from the one that
  // id 24 already holds.
  const WGPURenderPipeline raw = At<gpu::RenderPipelineHandle>(kRenderPipelineId)->get();
  // The job is started before the records are flushed, and the last record asks for a layout of
  // 60. That record succeeds only if the decoder takes in the job's result first.
  wire_->StartPipeJob(60, [raw] {
    PipeJobResult result;
    result.kind = PipeJobKind::kRenderPipeline;
    result.object = raw;
    return result;
  });
  const std::vector<std::string> errors = Run({
      Record(kOpGetBindGroupLayout, {kRenderPipelineId, 0, 40, 0}),
      Record(kOpGetBindGroupLayout, {kRenderPipelineId, 0, 41, 1}),
      Record(kOpGetBindGroupLayout, {kComputePipelineId, 0, 42, 0}),
      Record(kOpGetBindGroupLayout, {kRenderPipelineId, 0, 43, 2}),
      Record(kOpGetBindGroupLayout, {kBufferId, 0, 44, 0}),
      Record(kOpGetBindGroupLayout, {99, 0, 45, 0}),
      // This implementation refuses only indexes beyond its bind group limit (4); below it a
      // pipeline without that group gives an empty layout.
      Record(kOpGetBindGroupLayout, {kRenderPipelineId, 7, 46, 0}),
      Record(kOpGetBindGroupLayout, {kComputePipelineId, 0, 47, 1}),
      Record(kOpGetBindGroupLayout, {60, 0, 48, 0}),
  });
  // Five mismatches are refused by the wire, among them the last word 2, which fits neither kind.
  // The sixth error is the implementation's, for index 7.
  ASSERT_EQ(errors.size(), 6u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0], "wire: getBindGroupLayout on 24");
  EXPECT_EQ(errors[1], "wire: getBindGroupLayout on 25");
  EXPECT_EQ(errors[2], "wire: getBindGroupLayout on 24");
  EXPECT_EQ(errors[3], "wire: getBindGroupLayout on 16");
  EXPECT_EQ(errors[4], "wire: getBindGroupLayout on 99");
  EXPECT_FALSE(errors[5].starts_with("wire:")) << errors[5];
  // 46 is stored in spite of its error, as the implementation and not the wire refused it.
  for (uint32_t id : {40, 46, 47, 48}) EXPECT_NE(At<gpu::BindGroupLayoutHandle>(id), nullptr) << id;
  for (uint32_t id : {41, 42, 43, 44, 45}) EXPECT_TRUE(Empty(id)) << id;
  // The waiting also put the pipeline itself under its id, not just the layout taken from it.
  EXPECT_NE(At<gpu::RenderPipelineHandle>(60), nullptr);
  // A layout of the pipeline makes a bind group like the one it was made with.
  EXPECT_TRUE(Run({Create(7, 49, R"({"layout": 40, "entries": [{"binding": 0,
                                     "resource": {"buffer": 16, "size": 16}}]})")})
                  .empty());
}

// Each CREATE's time: a clock that moves by a fixed step at each reading.
class SteppingClock final : public zplatform::Clock {
 public:
  explicit SteppingClock(int64_t step) : step_(step) {}
  // Steps first and then returns, so two readings in a row differ by exactly one step.
  // CreateRecord reads the clock once before and once after the creation, which makes the step the
  // measured time. now_ is mutable because Now() is const.
  int64_t Now() const override { return now_ += step_; }
  void SleepUntil(int64_t) override {}

 private:
  int64_t step_;
  mutable int64_t now_ = 1'000'000'000;
};

// Checks the condition of the line from both sides: the switch off with a slow creation, and the
// switch on with a creation right at the threshold.
TEST_F(WireCreateTest, SlowCreationLine) {
  // 2,040,000 ns is 2.04 ms, printed as 2.0. The third row is exactly 1.5 ms, which is not above
  // the threshold. In the line, null stands for the label the descriptor lacks, followed by its
  // size and format.
  struct Row {
    const char* hitch;
    int64_t step_ns;
    std::string line;
  } rows[] = {
      {"30", 2'040'000, "[slow] create 2 2.0 ms null [4,4] \"rgba8unorm\"\n"},
      {"0", 2'040'000, ""},
      {"30", 1'500'000, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hitch);
    // A new wire for each row starts the statistics at zero, so the total below is that of a
    // single creation.
    Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_HITCH", row.hitch}});
    SteppingClock clock(row.step_ns);
    // Installed after Build, so the stepping clock is read for the records and not for setting up
    // the wire.
    zplatform::SetSystemClockForTesting(&clock);
    ::testing::internal::CaptureStderr();
    Put(Create(2, 40, R"({"size": [4, 4], "format": "rgba8unorm", "usage": 4})"));
    Flush();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Put back before the clock goes out of scope at the end of the row; otherwise the global
    // pointer would outlive it and the next Build could read a dead object.
    zplatform::SetSystemClockForTesting(nullptr);
    EXPECT_EQ(err, row.line);
    // The time is added in every row, whether or not a line was printed: 2.04 ms for the first two
    // and 1.5 ms for the third.
    EXPECT_NEAR(wire_->create_stats().create_ms_total, row.step_ns / 1e6, 1e-9);
    EXPECT_EQ(wire_->create_stats().creates_by_kind[2], 1u);
    EXPECT_TRUE(Errors().empty());
  }
}

}  // namespace
}  // namespace zantrel_host::wire
