// The page's creation methods in the in-process page against a real wire on Dawn's Null back
// end: the records they write, the objects they return, what the wire makes of them, and the
// creation errors that reach popErrorScope.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_page.h"

namespace zantrel_host::wire::testing {
namespace {

using Json = WirePage::Json;

// A CREATE record as the wire saw it.
struct SeenCreate {
  // Both stay zero until Creates() fills them from words 1 and 2 of a record. The tests compare
  // the kind as a bare number, such as 1 for a buffer.
  uint32_t kind = 0, id = 0;
  Json descriptor;
};

// gtest builds a new fixture for each test, so every test has a page of its own. Checks go two
// ways: Eval() reads the page's objects, while Creates() and Holds() look at what reached the
// wire.
class CreatePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WirePageOptions options;
    options.attach_device = true;
    page_ = WirePage::Start(std::move(options));
    // A fatal assertion returns from SetUp(), which keeps the lines below from using a null page.
    ASSERT_NE(page_, nullptr);
    // The wire answers the page's adapter and device requests with the device it was handed.
    page_->set_answer_requests(true);
    page_->RunUntilIdle();
    page_->Run(R"(
      navigator.gpu.requestAdapter()
        .then((a) => a.requestDevice())
        .then((d) => { globalThis.device = d; }, (e) => { globalThis.deviceError = String(e); });
    )");
    page_->RunUntilIdle();
    // `typeof` of a name that was never set yields "undefined" instead of throwing, so a rejected
    // request fails here and prints the text kept in deviceError.
    ASSERT_EQ(Eval("typeof device"), "object") << Eval("String(globalThis.deviceError)");
    ASSERT_EQ(page_->wire().device(), page_->attached_device());
    // Drops the records of the device set-up, so that a test counts only its own.
    page_->ClearSeen();
  }

  std::string Eval(const std::string& expression) { return page_->Eval(expression); }
  // Runs `source`, then flushes: creations alone never flush.
  void Run(const std::string& source) {
    // The newline ends a line comment that `source` might close with, which would otherwise
    // swallow the flush.
    page_->Run(source + "\n__zwire.flush();");
    page_->RunUntilIdle();
  }

  // Decodes the CREATE records in the order RecordsOf() gives them, which the tests match to the
  // order of creation in the script. After the header come the kind, the id, the length of the
  // JSON and the JSON itself.
  std::vector<SeenCreate> Creates() const {
    std::vector<SeenCreate> out;
    for (const SeenRecord& r : page_->RecordsOf(kOpCreate)) {
      SeenCreate c;
      c.kind = r.words.at(1);
      c.id = r.words.at(2);
      // Word 3 counts bytes, not words: a text of 10 bytes takes up 3 words, and the copy stops at
      // 10, before the padding.
      std::string text(r.words.at(3), '\0');
      std::memcpy(text.data(), r.words.data() + 4, text.size());
      c.descriptor = Json::parse(text);
      out.push_back(std::move(c));
    }
    return out;
  }

  template <typename T>
  bool Holds(uint32_t id) {
    // Asks for the exact type in the slot; a slot holding another type gives false rather than
    // throwing.
    return std::holds_alternative<T>(page_->wire().Slot(id));
  }

  std::unique_ptr<WirePage> page_;
};

TEST_F(CreatePageTest, ObjectsInsideDescriptorsTravelAsIds) {
  Run(R"(
    globalThis.buf = device.createBuffer({ size: 64, usage: GPUBufferUsage.UNIFORM | 8 });
    globalThis.tex = device.createTexture({ size: [4, 2], format: "rgba8unorm", usage: 4 });
    globalThis.view = tex.createView({ label: "v" });
    globalThis.view2 = tex.createView();
    globalThis.smp = device.createSampler();
    globalThis.bgl = device.createBindGroupLayout({ entries: [
      { binding: 0, visibility: GPUShaderStage.FRAGMENT, texture: {} },
      { binding: 1, visibility: 2, sampler: {} },
      { binding: 2, visibility: 2, buffer: {} }] });
    globalThis.pl = device.createPipelineLayout({ bindGroupLayouts: [bgl, null] });
    globalThis.bg = device.createBindGroup({ layout: bgl, entries: [
      { binding: 0, resource: view }, { binding: 1, resource: smp },
      { binding: 2, resource: { buffer: buf, size: 16 } }] });
  )");
  const std::vector<SeenCreate> creates = Creates();
  // The script makes eight objects but seven records are expected, because view2 travels under
  // another opcode. This is an ASSERT since the lines below index the list.
  ASSERT_EQ(creates.size(), 7u);
  const uint32_t buf = creates[0].id, tex = creates[1].id, view = creates[2].id;
  const uint32_t smp = creates[3].id, bgl = creates[4].id, pl = creates[5].id, bg = creates[6].id;
  EXPECT_EQ(creates[0].kind, 1u);
  EXPECT_EQ(creates[2].kind, 3u);
  // The script passed a label only; the page adds the id of the texture the view belongs to.
  EXPECT_EQ(creates[2].descriptor, (Json{{"label", "v"}, {"texture", tex}}));
  // With no descriptor given, the record still carries an empty object.
  EXPECT_EQ(creates[3].descriptor, Json::object());
  // The null must keep its place, since a layout's position in the list is its group index.
  EXPECT_EQ(creates[5].descriptor["bindGroupLayouts"], (Json{bgl, nullptr}));
  EXPECT_EQ(creates[6].descriptor["layout"], bgl);
  // A view or a sampler shrinks to its bare id, while a buffer binding stays an object in which
  // just the buffer is replaced.
  EXPECT_EQ(creates[6].descriptor["entries"][0]["resource"], view);
  EXPECT_EQ(creates[6].descriptor["entries"][1]["resource"], smp);
  EXPECT_EQ(creates[6].descriptor["entries"][2]["resource"], (Json{{"buffer", buf}, {"size", 16}}));
  // The view without a descriptor is the texture's default view.
  const std::vector<SeenRecord> defaults = page_->RecordsOf(kOpViewDef);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].words.at(1), tex);
  // Word 1 names the texture and word 2 the new view, whose id must be the one the page's wrapper
  // holds.
  EXPECT_EQ(std::to_string(defaults[0].words.at(2)), Eval("view2._id"));

  // From here the host side is checked: an id taken from the page's records must lead to a slot of
  // the matching type.
  EXPECT_TRUE(Holds<gpu::BufferHandle>(buf));
  EXPECT_TRUE(Holds<TextureSlot>(tex));
  EXPECT_TRUE(Holds<gpu::TextureViewHandle>(view));
  EXPECT_TRUE(Holds<gpu::TextureViewHandle>(defaults[0].words.at(2)));
  EXPECT_TRUE(Holds<gpu::SamplerHandle>(smp));
  EXPECT_TRUE(Holds<gpu::BindGroupLayoutHandle>(bgl));
  EXPECT_TRUE(Holds<gpu::PipelineLayoutHandle>(pl));
  EXPECT_TRUE(Holds<gpu::BindGroupHandle>(bg));
  EXPECT_EQ(page_->wire().stats().errors_total, 0u);
  EXPECT_TRUE(page_->uncaught().empty());
}

TEST_F(CreatePageTest, TheObjectsFields) {
  Run(R"(
    globalThis.b = device.createBuffer({ size: 256, usage: 9, mappedAtCreation: true, label: "b" });
    globalThis.b2 = device.createBuffer({ size: 4, usage: 8 });
    globalThis.t = device.createTexture({ size: { width: 8 }, format: "r8unorm", usage: 4 });
    globalThis.t2 = device.createTexture({ size: [16, 8, 3], format: "rgba8unorm", usage: 4,
                                           dimension: "3d", mipLevelCount: 2 });
    globalThis.q = device.createQuerySet({ type: "occlusion", count: 3 });
    globalThis.tl = device.createTlas({ maxInstances: 5 });
    globalThis.bl = device.createBlas({ geometries: [] });
    globalThis.be = device.createRenderBundleEncoder({ colorFormats: ["rgba8unorm"] });
  )");
  // mapState is "mapped" from the start through mappedAtCreation, with no mapAsync call.
  EXPECT_EQ(Eval("[b.size, b.usage, b.mapState, b.label].join()"), "256,9,mapped,b");
  // join() writes undefined and null as empty text too, so the empty label is compared inside the
  // script.
  EXPECT_EQ(Eval("[b2.mapState, b2.label === ''].join()"), "unmapped,true");
  // Only the width was given: height and layer count fall back to 1, the dimension to 2d, and the
  // mip level and sample counts to 1.
  EXPECT_EQ(Eval("[t.width, t.height, t.depthOrArrayLayers, t.format, t.usage, t.dimension, "
                 "t.mipLevelCount, t.sampleCount].join()"),
            "8,1,1,r8unorm,4,2d,1,1");
  EXPECT_EQ(Eval("[t2.width, t2.height, t2.depthOrArrayLayers, t2.dimension, "
                 "t2.mipLevelCount].join()"),
            "16,8,3,3d,2");
  EXPECT_EQ(Eval("[q.type, q.count, typeof q.destroy].join()"), "occlusion,3,function");
  EXPECT_EQ(Eval("tl.maxInstances"), "5");
  EXPECT_EQ(Eval("typeof be.setPipeline + typeof be.finish"), "functionfunction");
  const std::vector<SeenCreate> creates = Creates();
  ASSERT_EQ(creates.size(), 8u);
  // One entry per object in script order: two buffers, two textures, then query set, TLAS, BLAS
  // and bundle encoder. The numbers do not rise with that order: the TLAS is 14 and the BLAS 13.
  const uint32_t kinds[] = {1, 1, 2, 2, 11, 14, 13, 12};
  for (size_t i = 0; i < creates.size(); ++i) EXPECT_EQ(creates[i].kind, kinds[i]) << i;
  EXPECT_TRUE(Holds<gpu::QuerySetHandle>(creates[4].id));
  EXPECT_TRUE(Holds<TlasSlot>(creates[5].id));
  EXPECT_TRUE(Holds<BlasSlot>(creates[6].id));
  EXPECT_TRUE(Holds<gpu::RenderBundleEncoderHandle>(creates[7].id));
  // The query set's destroy sends nothing.
  page_->ClearSeen();
  // Run() flushes as well, so the check below also shows that a flush with nothing written adds no
  // record.
  Run("q.destroy();");
  EXPECT_TRUE(page_->records().empty());
}

// The methods listed here need a descriptor. createSampler is left out because it accepts none.
TEST_F(CreatePageTest, AMissingDescriptorThrowsBeforeAnythingIsWritten) {
  for (const char* method : {"createBuffer", "createTexture", "createQuerySet",
                             "createRenderBundleEncoder", "createBlas", "createTlas",
                             "createBindGroupLayout", "createPipelineLayout", "createBindGroup"}) {
    // Returns the name of the error's constructor, so a failure prints what was thrown instead, or
    // "no throw".
    EXPECT_EQ(Eval(std::string("(() => { try { device.") + method +
                   "(); return 'no throw'; } catch (e) { return e.constructor.name; } })()"),
              "TypeError")
        << method;
  }
  // Flushes with no new script, so that a record begun by a method before it threw would show up
  // in the check below.
  Run("");
  EXPECT_TRUE(page_->records().empty());
}

// Each of the first four scopes surrounds one faulty creation, so its message gets an entry of its
// own in `texts`. The last scope holds valid calls alone and must give null, which shows that no
// earlier error leaked into it.
TEST_F(CreatePageTest, CreationErrorsReachPopErrorScope) {
  Run(R"(
    globalThis.texts = [];
    const keep = (e) => { texts.push(e === null ? null : e.message); };
    device.pushErrorScope("validation");
    device.createTexture({ size: [4, 4], usage: 4 });
    device.popErrorScope().then(keep);
    device.pushErrorScope("validation");
    device.createQuerySet({ type: "pipeline-statistics", count: 1 });
    device.popErrorScope().then(keep);
    device.pushErrorScope("validation");
    device.createSampler({ addressModeU: "clamp-to-border" });
    device.popErrorScope().then(keep);
    device.pushErrorScope("validation");
    const t = device.createTexture({ size: [4, 4], format: "rgba8unorm", usage: 4 });
    device.createBindGroup({ layout: device.createBindGroupLayout({ entries: [
      { binding: 0, visibility: 2, texture: {} }] }), entries: [{ binding: 0, resource: t }] });
    device.popErrorScope().then(keep);
    device.pushErrorScope("validation");
    t.createView();
    device.createSampler({});
    device.popErrorScope().then(keep);
  )");
  page_->RunUntilIdle();
  // Both sides are compact JSON text and compare as strings. The fourth message is about a texture
  // passed directly as a binding resource; its id is read from the page rather than fixed in the
  // test.
  EXPECT_EQ(Eval("JSON.stringify(texts)"),
            Json({"format: null (invalid type: null, expected a valid texture format)",
                  "wire: query set type Some(\"pipeline-statistics\")",
                  "address mode \"clamp-to-border\" is not supported by this build",
                  "wire: binding resource " + Eval("t._id"), nullptr})
                .dump());
}

}  // namespace
}  // namespace zantrel_host::wire::testing
