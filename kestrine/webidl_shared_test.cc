// The generated shared conversions: the texture-format enumeration, the dictionary forms of
// extents and colours, and the canvas-host configuration, with their defaults, read orders and
// error texts; and the member-name cache, kept per isolate.
#include "kestrine/webidl_shared_gen.h"

#include <gtest/gtest.h>

#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"

namespace kestrine {
namespace {

// SetUp evaluates this once per fixture runtime, and the trailing 'ok' is the completion value it
// compares. The show helper turns a result or an exception into text, so a test can compare both
// outcomes with one string.
constexpr char kPrelude[] = R"js(
globalThis.dev = newDevice();
globalThis.show = (f) => {
  try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
};
// An object whose listed properties are getters that log their reads and return the values.
globalThis.logged = (values, log) => {
  const object = {};
  for (const key of Object.keys(values)) {
    Object.defineProperty(object, key, { get() { log.push(key); return values[key]; } });
  }
  return object;
};
'ok'
)js";

class SharedConversionTest : public ::testing::Test {
 protected:
  // Every TEST_F gets a fresh runtime, so globals set by one test cannot reach another. ASSERT_EQ
  // is fatal, and gtest skips the test body when SetUp fails this way, so no test runs without the
  // helpers.
  void SetUp() override {
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime_ = testing::MakeRuntime(testing::TestClasses(), std::move(extra));
    ASSERT_EQ(Run(kPrelude), "ok");
  }
  std::string Run(std::string_view source) { return testing::Eval(*runtime_, source); }
  // The argument is the text after "dev.": halAlphaMode(0) becomes show(() =>
  // dev.halAlphaMode(0)). An exception thrown by the call comes back as "TypeError: ..." and is
  // compared like a result.
  std::string Shown(std::string_view call) {
    return Run(std::string("show(() => dev.") + std::string(call) + ")");
  }
  // The prefix names 'call' whichever conversion method the test invoked, so callers pass only the
  // text that follows it.
  static std::string Failure(std::string_view rest) {
    return "TypeError: Failed to execute 'call' on 'GPUDevice': " + std::string(rest);
  }

  std::unique_ptr<zrt::Runtime> runtime_;
};

TEST(TextureFormatTable, NamesAndIndicesAgree) {
  // Pins the table size together with a few positions. The last valid index is 94, one below the
  // count, and its name is checked below.
  EXPECT_EQ(kGPUTextureFormatCount, 95u);
  EXPECT_EQ(NameOf(GPUTextureFormat::kRgba8unorm), "rgba8unorm");
  EXPECT_EQ(static_cast<int>(GPUTextureFormat::kRgba8unorm), 17);
  EXPECT_EQ(static_cast<int>(GPUTextureFormat::kDepth32floatStencil8), 42);
  EXPECT_EQ(static_cast<int>(GPUTextureFormat::kAstc4x4Unorm), 67);
  EXPECT_EQ(NameOf(static_cast<GPUTextureFormat>(94)), "astc-12x12-unorm-srgb");
  // The round trip covers the whole table. Two values sharing a name would fail here, because
  // parsing that name can return only one of them.
  for (size_t i = 0; i < kGPUTextureFormatCount; ++i) {
    auto format = static_cast<GPUTextureFormat>(i);
    EXPECT_EQ(ParseGPUTextureFormat(NameOf(format)), format) << i;
  }
  // Parsing is an exact match: different case, a trailing space or an empty string gives nullopt,
  // with no trimming or folding.
  EXPECT_EQ(ParseGPUTextureFormat("RGBA8UNORM"), std::nullopt);
  EXPECT_EQ(ParseGPUTextureFormat("rgba8unorm "), std::nullopt);
  EXPECT_EQ(ParseGPUTextureFormat(""), std::nullopt);
}

TEST_F(SharedConversionTest, TextureFormatFromScript) {
  // Each name goes to native code and back, and the strict comparison shows that the very same
  // string returns.
  EXPECT_EQ(Run(R"js(
    ['r8unorm', 'rgba8unorm-srgb', 'depth24plus-stencil8', 'bc7-rgba-unorm-srgb',
     'eac-rg11snorm', 'astc-10x10-unorm', 'astc-12x12-unorm-srgb']
      .map((n) => dev.textureFormat(n) === n).join()
  )js"),
            "true,true,true,true,true,true,true");
  // Strings reach the name lookup, and its failure quotes them; other types fail earlier with the
  // shorter text. The number 17 is the index of rgba8unorm and is still refused, and a String
  // object is not unwrapped. The escape in the second row is resolved by the script engine, so the
  // message carries the character as its two UTF-8 bytes, c3 a9.
  struct Case {
    const char* argument;
    const char* rest;
  } cases[] = {
      {"'RGBA8UNORM'",
       "Argument 0 can not be converted to 'GPUTextureFormat' because 'RGBA8UNORM' is not a valid "
       "enum value"},
      {"'rgba8unorm\\u00e9'",
       "Argument 0 can not be converted to 'GPUTextureFormat' because 'rgba8unorm\xc3\xa9' is not "
       "a valid enum value"},
      {"'a-format-name-that-is-longer-than-any-texture-format'",
       "Argument 0 can not be converted to 'GPUTextureFormat' because "
       "'a-format-name-that-is-longer-than-any-texture-format' is not a valid enum value"},
      {"null", "Argument 0 can not be converted to a enum"},
      {"undefined", "Argument 0 can not be converted to a enum"},
      {"17", "Argument 0 can not be converted to a enum"},
      {"new String('rgba8unorm')", "Argument 0 can not be converted to a enum"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(std::string("textureFormat(") + c.argument + ")"), Failure(c.rest))
        << c.argument;
  }
  // A sequence is converted element by element, and a bad element adds its zero-based index to the
  // message: 'nope' is second, hence index 1.
  EXPECT_EQ(Shown("textureFormats(['bgra8unorm', 'r8uint'])"), "[bgra8unorm,r8uint]");
  EXPECT_EQ(Shown("textureFormats(['bgra8unorm', 'nope'])"),
            Failure("Argument 0, index 1 can not be converted to 'GPUTextureFormat' because "
                    "'nope' is not a valid enum value"));
}

TEST_F(SharedConversionTest, HalAlphaMode) {
  EXPECT_EQ(Shown("halAlphaMode('opaque')"), "opaque");
  EXPECT_EQ(Shown("halAlphaMode('premultiplied')"), "premultiplied");
  EXPECT_EQ(Shown("halAlphaMode('Opaque')"),
            Failure("Argument 0 can not be converted to 'HalAlphaMode' because 'Opaque' is not a "
                    "valid enum value"));
  EXPECT_EQ(Shown("halAlphaMode(0)"), Failure("Argument 0 can not be converted to a enum"));
}

TEST_F(SharedConversionTest, CanvasHostConfiguration) {
  // Members that are absent or undefined take their defaults, so usage becomes 16 and alphaMode
  // opaque, while 0x11 prints as 17 and unknown members are ignored. An undefined or null argument
  // behaves as a dictionary without members and fails on the required device, whereas a string is
  // rejected as not being a dictionary at all.
  struct Case {
    const char* argument;
    const char* shown;  // a result, or "!" and the failure after the prefix
  } cases[] = {
      {"{ device: dev, format: 'bgra8unorm' }",
       "alphaMode=opaque device=GPUDevice format=bgra8unorm usage=16 viewFormats=[]"},
      {"{ device: dev, format: 'rgba8unorm', alphaMode: 'premultiplied', usage: 0x11, "
       "viewFormats: ['rgba8unorm-srgb'], ignored: 1 }",
       "alphaMode=premultiplied device=GPUDevice format=rgba8unorm usage=17 "
       "viewFormats=[rgba8unorm-srgb]"},
      {"{ device: dev, format: 'r8unorm', usage: undefined, alphaMode: undefined }",
       "alphaMode=opaque device=GPUDevice format=r8unorm usage=16 viewFormats=[]"},
      {"{ format: 'bgra8unorm' }",
       "!'device' of 'HalCanvasConfiguration' (Argument 0) can not be converted to a GPUDevice"},
      {"{ device: dev }",
       "!'format' of 'HalCanvasConfiguration' (Argument 0) can not be converted to a enum"},
      {"undefined",
       "!Argument 0 can not be converted to 'HalCanvasConfiguration' because 'device' is "
       "required in 'HalCanvasConfiguration'"},
      {"null",
       "!Argument 0 can not be converted to 'HalCanvasConfiguration' because 'device' is "
       "required in 'HalCanvasConfiguration'"},
      {"'config'", "!Argument 0 can not be converted to a dictionary"},
      {"{ device: dev, format: 'bgra8unorm', alphaMode: 'straight' }",
       "!'alphaMode' of 'HalCanvasConfiguration' (Argument 0) can not be converted to "
       "'HalAlphaMode' because 'straight' is not a valid enum value"},
      {"{ device: dev, format: 'bgra8unorm', usage: 0x40 }",
       "!'usage' of 'HalCanvasConfiguration' (Argument 0) usage is not valid"},
      {"{ device: dev, format: 'bgra8unorm', viewFormats: ['x'] }",
       "!'viewFormats' of 'HalCanvasConfiguration' (Argument 0), index 0 can not be converted to "
       "'GPUTextureFormat' because 'x' is not a valid enum value"},
      {"{ device: newBuffer('b', 0), format: 'bgra8unorm' }",
       "!'device' of 'HalCanvasConfiguration' (Argument 0) can not be converted to a GPUDevice"},
  };
  for (const Case& c : cases) {
    std::string expected = c.shown;
    // The marker is cut off before the common prefix is added. Successful results begin with
    // "alphaMode=", so they cannot be mistaken for failures.
    if (expected[0] == '!') expected = Failure(expected.substr(1));
    EXPECT_EQ(Shown(std::string("halCanvasConfiguration(") + c.argument + ")"), expected)
        << c.argument;
  }
}

TEST_F(SharedConversionTest, DictionariesReadEachMemberOnceInCodePointOrder) {
  // The object lists its members in another order than the log expects, which proves that the
  // dictionary sets the read order. A second read would show up as a repeated name, and a read of
  // 'other' as an extra one.
  EXPECT_EQ(Run(R"js(
    const log = [];
    dev.halCanvasConfiguration(logged({ viewFormats: [], usage: 16, format: 'r8unorm',
                                        device: dev, alphaMode: 'opaque', other: 1 }, log));
    log.join()
  )js"),
            "alphaMode,device,format,usage,viewFormats");
  EXPECT_EQ(Run(R"js(
    const log2 = [];
    dev.colorDict(logged({ r: 1, g: 0, b: 0, a: 1 }, log2));
    log2.join()
  )js"),
            "a,b,g,r");
  // After a failing member no later getter runs.
  EXPECT_EQ(Run(R"js(
    const log3 = [];
    show(() => dev.halCanvasConfiguration(logged({ alphaMode: 'opaque', device: 5,
                                                   format: 'r8unorm' }, log3)));
    log3.join()
  )js"),
            "alphaMode,device");
  // Members on the prototype are seen; arrays and functions are read like objects.
  EXPECT_EQ(Shown("extentDict(Object.create({ width: 3 }))"), "3,1,1");
  // Only width is set here, so the other two extents fall back to 1.
  EXPECT_EQ(Shown("extentDict(Object.assign([], { width: 4 }))"), "4,1,1");
  EXPECT_EQ(Shown("extentDict(Object.assign(() => 0, { width: 5, height: 6 }))"), "5,6,1");
}

// Conversions in one isolate must never use member names made in another, even on one thread.
TEST(KeyCacheTest, EachIsolateKeepsItsOwnMemberNames) {
  auto make = [] {
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    return testing::MakeRuntime(testing::TestClasses(), std::move(extra));
  };
  // No prelude runs in these runtimes, so the script makes its own device instead of using dev.
  const char* convert =
      "newDevice().halCanvasConfiguration({ device: newDevice(), format: 'r8unorm', usage: 1 })";
  const char* expected = "alphaMode=opaque device=GPUDevice format=r8unorm usage=1 viewFormats=[]";
  auto first = make();
  EXPECT_EQ(testing::Eval(*first, convert), expected);
  auto second = make();
  EXPECT_EQ(testing::Eval(*second, convert), expected);
  // Destroying the first isolate and then collecting in the second checks that the second one's
  // cached names depend on nothing the first owned.
  first.reset();
  testing::CollectGarbage(*second);
  EXPECT_EQ(testing::Eval(*second, convert), expected);
  // The third isolate is made after the first is gone and might reuse its address, so entries left
  // under that address would show up here. The second is then tried again, to see that filling the
  // third's names did not disturb its own.
  auto third = make();
  EXPECT_EQ(testing::Eval(*third, convert), expected);
  EXPECT_EQ(testing::Eval(*second, convert), expected);
}

}  // namespace
}  // namespace kestrine
