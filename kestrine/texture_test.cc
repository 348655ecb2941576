// GPUTexture and GPUTextureView from script on Dawn's Null back end: creation and its usage rule,
// the attributes, views of every dimension and aspect, the default view, destroy, canvas frames
// before and after their present, and the release of both classes under forced collection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kestrine/binding_state.h"
#include "kestrine/buffer.h"
#include "kestrine/canvas_texture.h"
#include "kestrine/deferred_release.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/resources_test_support.h"
#include "kestrine/texture.h"
#include "kestrine/texture_gen.h"
#include "kestrine/worker_testing.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::GlobalRecord;

// Runs script bodies against a real device and compares the text they return, then reads what
// reached the error sink. `Run` gives a body's result or its exception as text; `Uncaptured`
// returns the sink's errors and empties it, so each read covers what happened since the last one.
// Objects that a later step needs are put on `globalThis`, where `Texture` finds their native
// records. That lets C++ reach what script cannot, such as `DefaultView` and the canvas state,
// inside a `Runtime::Scope` that is closed again before the next `Run`.
class TextureTest : public testing::ResourcesScriptTest {
 protected:
  // The global must already hold a texture, since the result is dereferenced unchecked. The
  // reference lasts as long as the script object, so keep the global set while using it.
  texture::GPUTexture& Texture(const std::string& name) {
    return *GlobalRecord<texture::GPUTexture>(runtime(), name);
  }

  // Each `body` is run as a function body of its own: it ends in `return`, and several redeclare
  // `const t`. Values pass between cases through `globalThis` alone.
  struct Case {
    const char* body;
    std::string result;
  };
  // Uses EXPECT, so one failing case does not hide the ones after it, and prints the script body
  // to tell them apart.
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(c.body), c.result) << c.body;
  }
};

// "threw TypeError: " comes before the binding's own message. The method is named 'call' in these
// messages, whichever method the script used.
constexpr char kDevicePrefix[] = "threw TypeError: Failed to execute 'call' on 'GPUDevice': ";
constexpr char kTexturePrefix[] = "threw TypeError: Failed to execute 'call' on 'GPUTexture': ";

TEST_F(TextureTest, CreationAndAttributes) {
  // The cases cover both forms of size: an array, and a dictionary whose missing height and layers
  // become 1. Usage 0x14 is 16 + 4 and reads back as 20.
  Check({
      {"const t = device.createTexture({size: [8, 4, 2], format: 'rgba8unorm', usage: 0x14,"
       "  mipLevelCount: 2, label: 't'});"
       "return [t.label, t.width, t.height, t.depthOrArrayLayers, t.mipLevelCount,"
       "        t.sampleCount, t.dimension, t.format, t.usage].join();",
       "t,8,4,2,2,1,2d,rgba8unorm,20"},
      {"const t = device.createTexture({size: {width: 16}, dimension: '1d', format: 'r8uint',"
       "  usage: 1});"
       "return [t.width, t.height, t.depthOrArrayLayers, t.dimension].join();",
       "16,1,1,1d"},
      {"return device.createTexture({size: [4, 4, 4], dimension: '3d', format: 'rgba8unorm',"
       "  usage: 1}).dimension;",
       "3d"},
      {"return device.createTexture({size: [4, 4], format: 'depth24plus-stencil8',"
       "  usage: 0x10}).format;",
       "depth24plus-stencil8"},
      // Labels never change.
      {"const t = device.createTexture({size: [1], format: 'r8unorm', usage: 1, label: 'a'});"
       "t.label = 'b'; return t.label;",
       "a"},
  });
  EXPECT_EQ(Uncaptured(), "");
}

TEST_F(TextureTest, FormatsTheDeviceLacksStillReportTheirNames) {
  // No ASTC feature on this device: the library refuses the texture, the record keeps the name.
  EXPECT_EQ(Run("return device.createTexture({size: [12, 12], format: 'astc-12x12-unorm-srgb',"
                "  usage: 1}).format;"),
            "astc-12x12-unorm-srgb");
  // The error goes to the sink while the call itself returns normally, which is why the script
  // above could still read `format`.
  EXPECT_NE(Uncaptured().find("GPUValidationError: "), std::string::npos);
}

// As a 32-bit mask, -1 has all bits set, unknown ones included, so the stored usage becomes 0 and
// the library refuses the texture.
TEST_F(TextureTest, UsageWithUnknownBitsIsStoredAsNone) {
  EXPECT_EQ(Run("return device.createTexture({size: [4, 4], format: 'rgba8unorm',"
                "  usage: -1}).usage;"),
            "0");
  // `rfind(prefix, 0)` can match at position 0 alone, so this checks how the text starts.
  EXPECT_EQ(Uncaptured().rfind("GPUValidationError: ", 0), 0u);
  // 0x10000 is a bit the binding knows, so the mask is kept whole: 65536 + 4 = 65540.
  EXPECT_EQ(Run("return device.createTexture({size: [4, 4], format: 'rgba8unorm',"
                "  usage: 0x10000 | 4}).usage;"),
            "65540");
}

TEST_F(TextureTest, DescriptorConversions) {
  // These fail while the argument is converted, before the body of `createTexture` runs; 'made'
  // would show that a bad value got through. `undefined` converts like an empty dictionary and
  // fails on the required `format`. A wrong `format` has its own wording, and a `String` object is
  // refused like a number. In a list, the message carries the index of the bad entry.
  Check({
      {"device.createTexture(undefined); return 'made';",
       std::string(kDevicePrefix) +
           "Argument 0 can not be converted to 'GPUTextureDescriptor' because 'format' is "
           "required in 'GPUTextureDescriptor'"},
      {"device.createTexture({size: [1], usage: 1}); return 'made';",
       std::string(kDevicePrefix) +
           "'format' of 'GPUTextureDescriptor' (Argument 0) can not be converted to a enum"},
      {"device.createTexture({size: [1], usage: 1, format: 17}); return 'made';",
       std::string(kDevicePrefix) +
           "'format' of 'GPUTextureDescriptor' (Argument 0) can not be converted to a enum"},
      {"device.createTexture({size: [1], usage: 1, format: new String('r8unorm')});"
       "return 'made';",
       std::string(kDevicePrefix) +
           "'format' of 'GPUTextureDescriptor' (Argument 0) can not be converted to a enum"},
      {"device.createTexture({size: [1], usage: 1, format: 'r8unorm', dimension: '2D'});"
       "return 'made';",
       std::string(kDevicePrefix) +
           "'dimension' of 'GPUTextureDescriptor' (Argument 0) can not be converted to "
           "'GPUTextureDimension' because '2D' is not a valid enum value"},
      {"device.createTexture({size: [1], usage: 1, format: 'r8unorm', mipLevelCount: -1});"
       "return 'made';",
       std::string(kDevicePrefix) +
           "'mipLevelCount' of 'GPUTextureDescriptor' (Argument 0) is outside the accepted "
           "range of $0 to $4294967295, inclusive"},
      {"device.createTexture({size: [1], usage: 1, format: 'r8unorm',"
       "  viewFormats: ['r8unorm', 'bogus']}); return 'made';",
       std::string(kDevicePrefix) +
           "'viewFormats' of 'GPUTextureDescriptor' (Argument 0), index 1 can not be converted "
           "to 'GPUTextureFormat' because 'bogus' is not a valid enum value"},
  });
}

TEST_F(TextureTest, ViewDescriptorConversions) {
  ASSERT_EQ(Run("globalThis.t = device.createTexture({size: [4, 4], format: 'rgba8unorm',"
                "  usage: 4}); return 'ok';"),
            "ok");
  // A missing, `undefined` or `null` descriptor counts as an empty dictionary, while a number does
  // not. The first result starts with a comma because the joined label is empty. An unsupported
  // view usage throws here, unlike a texture's usage, which is left to the library to refuse.
  Check({
      {"return [t.createView().label, t.createView(undefined).label === '',"
       "        t.createView(null).constructor.name].join();",
       ",true,GPUTextureView"},
      {"t.createView(5); return 'made';",
       std::string(kTexturePrefix) + "Argument 0 can not be converted to a dictionary"},
      {"t.createView({usage: 64}); return 'made';",
       std::string(kTexturePrefix) +
           "'usage' of 'GPUTextureViewDescriptor' (Argument 0) usage is not valid"},
      {"t.createView({dimension: '2D'}); return 'made';",
       std::string(kTexturePrefix) +
           "'dimension' of 'GPUTextureViewDescriptor' (Argument 0) can not be converted to "
           "'GPUTextureViewDimension' because '2D' is not a valid enum value"},
      {"t.createView({aspect: 'depth'}); return 'made';",
       std::string(kTexturePrefix) +
           "'aspect' of 'GPUTextureViewDescriptor' (Argument 0) can not be converted to "
           "'GPUTextureAspect' because 'depth' is not a valid enum value"},
      {"return t.createView({label: 'v'}).label;", "v"},
  });
  // Conversion errors are thrown to the script and do not reach the sink, so it stays empty after
  // the failing cases too.
  EXPECT_EQ(Uncaptured(), "");
}

// Every view dimension and aspect reaches the library as asked: each valid pairing passes its
// validation, and each refused one reaches the error sink with the library's text while a view
// is still returned.
TEST_F(TextureTest, ViewsOfEveryDimensionAndAspect) {
  // `t2` has six layers, just enough for one cube, and each texture has a single mip level. The
  // refused cases below depend on these sizes.
  ASSERT_EQ(Run(R"js(
    globalThis.t1 = device.createTexture({size: [8], dimension: '1d', format: 'rgba8unorm',
                                          usage: 4});
    globalThis.t2 = device.createTexture({size: [8, 8, 6], format: 'rgba8unorm', usage: 4});
    globalThis.t3 = device.createTexture({size: [8, 8, 8], dimension: '3d',
                                          format: 'rgba8unorm', usage: 4});
    globalThis.ds = device.createTexture({size: [8, 8], format: 'depth24plus-stencil8',
                                          usage: 4});
    return 'ok';
  )js"),
            "ok");
  struct ViewCase {
    const char* call;
    bool valid;
  };
  // A cube takes six layers: from base 0 it fits the six of `t2`, from base 1 only five are left.
  // Mip level 1 does not exist in a texture with one level. A colour format has no depth aspect,
  // and 'r8unorm' was not listed in `viewFormats`.
  const ViewCase cases[] = {
      {"t1.createView({dimension: '1d'})", true},
      {"t2.createView({dimension: '2d', arrayLayerCount: 1})", true},
      {"t2.createView({dimension: '2d-array'})", true},
      {"t2.createView({dimension: 'cube'})", true},
      {"t2.createView({dimension: 'cube-array', arrayLayerCount: 6})", true},
      {"t3.createView({dimension: '3d'})", true},
      {"t3.createView({dimension: '2d'})", false},
      {"t2.createView({dimension: 'cube', baseArrayLayer: 1})", false},
      {"t2.createView({baseMipLevel: 1})", false},
      {"ds.createView({aspect: 'depth-only'})", true},
      {"ds.createView({aspect: 'stencil-only'})", true},
      {"ds.createView({aspect: 'all'})", true},
      {"ds.createView({aspect: 'depth-only', format: 'depth24plus'})", true},
      {"t2.createView({aspect: 'depth-only', dimension: '2d', arrayLayerCount: 1})", false},
      {"t2.createView({format: 'r8unorm'})", false},
  };
  for (const ViewCase& c : cases) {
    // Checked for the refused cases as well: script gets a `GPUTextureView` object either way.
    EXPECT_EQ(Run(std::string("return ") + c.call + ".constructor.name;"), "GPUTextureView")
        << c.call;
    // Read in each round, so that a refused case's error is not counted against the next one.
    const std::string errors = Uncaptured();
    if (c.valid) {
      EXPECT_EQ(errors, "") << c.call;
    } else {
      EXPECT_EQ(errors.rfind("GPUValidationError: ", 0), 0u) << c.call << ": " << errors;
    }
  }
}

TEST_F(TextureTest, DefaultViewIsMadeOnce) {
  ASSERT_EQ(Run("globalThis.t = device.createTexture({size: [4, 4], format: 'rgba8unorm',"
                "  usage: 4}); return 'ok';"),
            "ok");
  texture::GPUTexture& record = Texture("t");
  {
    // `DefaultView` is called straight from C++ here, so the runtime has to be entered by hand.
    zrt::Runtime::Scope scope(runtime());
    EXPECT_FALSE(record.default_view);
    WGPUTextureView first = texture::DefaultView(record);
    EXPECT_NE(first, nullptr);
    // The same pointer shows that the second call took the cached view.
    EXPECT_EQ(texture::DefaultView(record), first);
  }
  EXPECT_EQ(Uncaptured(), "");
  // A texture the library refused gives an invalid default view, whose error reaches the sink
  // once; the same view is given again.
  ASSERT_EQ(Run("globalThis.bad = device.createTexture({size: [4, 4], format: 'rgba8unorm',"
                "  usage: 0}); return 'ok';"),
            "ok");
  // Takes the error of the creation out of the sink, so that the check at the end sees the default
  // view's error alone.
  EXPECT_NE(Uncaptured(), "");
  texture::GPUTexture& bad = Texture("bad");
  {
    zrt::Runtime::Scope scope(runtime());
    WGPUTextureView view = texture::DefaultView(bad);
    EXPECT_EQ(texture::DefaultView(bad), view);
  }
  const std::string errors = Uncaptured();
  EXPECT_EQ(errors.rfind("GPUValidationError: ", 0), 0u) << errors;
  // A '|' would separate a second error, so its absence shows that the second `DefaultView` call
  // reported nothing.
  EXPECT_EQ(errors.find('|'), std::string::npos) << errors;
}

// Destroy frees the texture in the library; the record keeps answering, and a use afterwards
// fails the library's validation, delivered through the error sink.
TEST_F(TextureTest, UseAfterDestroyReachesTheErrorSink) {
  // Usage 1 allows the texture to be a copy source, so the destroyed state is what the copy below
  // fails on. The second `destroy` must not throw.
  ASSERT_EQ(Run(R"js(
    globalThis.t = device.createTexture({size: [4, 4], format: 'rgba8unorm', usage: 1,
                                         label: 'gone'});
    globalThis.b = device.createBuffer({size: 1024, usage: GPUBufferUsage.COPY_DST});
    t.destroy();
    t.destroy();
    return [t.width, t.format, t.usage].join();
  )js"),
            "4,rgba8unorm,1");
  device::GPUDevice& device = Device();
  // Destroying does not release the handle, so `raw()` still gives a texture that can be put into
  // a command.
  WGPUTexture texture = Texture("t").raw();
  WGPUBuffer buffer = GlobalRecord<kestrine::buffer::GPUBuffer>(runtime(), "b")->raw();
  std::optional<ImplError> error;
  {
    zrt::Runtime::Scope scope(runtime());
    // The layout itself is valid: a row holds 4 x 4 = 16 bytes but rows must be 256 bytes apart,
    // so four rows need 3 x 256 + 16 = 784 of the buffer's 1024 bytes.
    error = testing::SubmitDirect(device, [&](WGPUCommandEncoder encoder) {
      WGPUTexelCopyTextureInfo source{};
      source.texture = texture;
      source.aspect = WGPUTextureAspect_All;
      WGPUTexelCopyBufferInfo destination{};
      destination.buffer = buffer;
      destination.layout.bytesPerRow = 256;
      destination.layout.rowsPerImage = 4;
      WGPUExtent3D size{4, 4, 1};
      wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
    });
    // `SubmitDirect` hands the error back instead of delivering it, so the test passes it on the
    // way the binding's own calls do.
    ReportInline(*device.worker, InlineOp::kSubmit, std::move(error));
  }
  const std::string errors = Uncaptured();
  EXPECT_NE(errors.find("Destroyed texture"), std::string::npos) << errors;
  // The label in the library's text shows that `createTexture` passed it on to the implementation.
  EXPECT_NE(errors.find("gone"), std::string::npos) << errors;
}

// A canvas frame's texture: views made before the present are listed with the frame; after it,
// views and the default view are the stand-in's (refused by the library with its label), and
// destroy leaves the presented texture alone.
TEST_F(TextureTest, CanvasFrameBeforeAndAfterItsPresent) {
  ASSERT_EQ(Run("globalThis.t = device.createTexture({size: [4, 4], format: 'bgra8unorm',"
                "  usage: 0x10}); return 'ok';"),
            "ok");
  device::GPUDevice& device = Device();
  texture::GPUTexture& record = Texture("t");
  auto canvas = std::make_shared<CanvasTexture>(device.worker, device.raw());
  // Turns an ordinary texture's record into that of a canvas frame. It must happen before the
  // views are made, since a view is listed at its creation.
  record.canvas = canvas;
  ASSERT_EQ(Run("globalThis.before = [t.createView(), t.createView({label: 'x'})]; return 'ok';"),
            "ok");
  {
    zrt::Runtime::Scope scope(runtime());
    texture::DefaultView(record);
  }
  // Two views from script and the default view.
  EXPECT_EQ(canvas->views().size(), 3u);
  // The present adopts the listed views and the frame's texture.
  canvas->TakeForPresent();
  record.handle.reset();
  EXPECT_EQ(Run("const after = t.createView({label: 'late'}); t.destroy();"
                "return [after.label, t.format].join();"),
            "late,bgra8unorm");
  // The present emptied the list, and the late view was not added to it.
  EXPECT_EQ(canvas->views().size(), 0u);
  {
    zrt::Runtime::Scope scope(runtime());
    // The record made a default view before the present, so this also shows that the presented
    // state is checked ahead of the cached view.
    EXPECT_EQ(texture::DefaultView(record), canvas->StandInView());
  }
  const std::string errors = Uncaptured();
  EXPECT_NE(errors.find("canvas texture used after present"), std::string::npos) << errors;
  // The records let go of everything; nothing is released twice.
  EXPECT_EQ(Run("globalThis.t = null; globalThis.before = null; return 'ok';"), "ok");
  // The texture's record may be gone after this, so `record` must not be used any more. The local
  // `canvas` still keeps the frame's state alive.
  CollectGarbage();
  EXPECT_EQ(Uncaptured(), "");
}

// Collected textures go through the device thread's route (posted while it is busy, one job
// each, with the default view); collected views are released at once.
TEST_F(TextureTest, ReleaseUnderForcedCollection) {
  DeviceWorker& worker = *Device().worker;
  testing::Gate gate;
  // Holds the device thread on a job that waits for the gate, so the releases below have to queue
  // behind it.
  worker.Post(WorkerJob{gate.Job(), {}});
  // Read after the gate's job was posted, so that job is not part of the difference.
  const uint64_t posted = worker.posted();
  // The inner function leaves nothing reachable once it returns, so the collection can take all 8
  // textures and 16 views.
  ASSERT_EQ(Run(R"js(
    (() => {
      for (let i = 0; i < 8; i++) {
        const t = device.createTexture({size: [4, 4], format: 'rgba8unorm', usage: 4});
        t.createView();
        t.createView({dimension: '2d'});
      }
    })();
    return 'ok';
  )js"),
            "ok");
  CollectGarbage();
  // One job per texture makes 8. If views were posted as well, the difference would be 24.
  EXPECT_EQ(worker.posted() - posted, 8u);
  // The gate opens before `Drain`, because the queued releases sit behind the job it holds.
  gate.Open();
  worker.Drain();
  EXPECT_EQ(Uncaptured(), "");
}

}  // namespace
}  // namespace kestrine
