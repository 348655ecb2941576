// Bind groups and pipeline layouts on Dawn's Null back end: the descriptor conversions with
// their exact texts and read orders, the resource union, and the entries the implementation gets.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/command_encoder_test_support.h"

namespace kestrine::testing {
namespace {

// Shared ground for the scripts below. The storage layout has a single buffer entry at binding 0;
// the texture layout has a texture at 0 and a sampler at 1. `group` falls back to the storage
// layout, so a script names a layout only when it binds something else.
class BindGroupTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    // A fatal assertion in the base set-up returns from that function only, so without this check
    // the script would still run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The script uses `return`, so it runs as a function body and its own constants would end with
    // it; properties of globalThis stay reachable from the scripts the tests run later. Any result
    // but 'ok' is fatal here, and GoogleTest then skips the test body.
    ASSERT_EQ(Run(R"js(
      globalThis.storageLayout = device.createBindGroupLayout({ entries: [
          { binding: 0, visibility: 4, buffer: { type: 'storage' } }] });
      globalThis.textureLayout = device.createBindGroupLayout({ entries: [
          { binding: 0, visibility: 2, texture: {} },
          { binding: 1, visibility: 2, sampler: {} }] });
      globalThis.group = (entries, layout = storageLayout) =>
          device.createBindGroup({ layout, entries });
      return 'ok';
    )js"),
              "ok");
  }
};

// Shared start of the conversion errors. It says 'call' and not the method's name, so the same
// prefix serves createBindGroup and createPipelineLayout; each case appends its own detail.
const std::string kDeviceCall = "threw TypeError: Failed to execute 'call' on 'GPUDevice'";

// The expected texts name the failing member first and then its parents outwards, in nested
// parentheses, ending at Argument 0 and the entry's index. A value that is undefined and one that
// is an empty object fail differently: a missing `resource` is refused because 'buffer' is
// required, while `{}` gets as far as converting its absent `buffer`.
TEST_F(BindGroupTest, DescriptorConversion) {
  // Some inputs sit right at a limit: 2 ** 53 is 9007199254740992, one more than the largest
  // accepted size, and a missing `binding` becomes NaN, hence "not a finite number" and not a
  // range error. A Symbol label throws the engine's own text without the prefix. In the last case
  // a null label turns into the string "null" and an absent one into "", which join as "null/".
  Check({
      {"return scoped(() => device.createBindGroup(undefined));",
       kDeviceCall + ": Argument 0 can not be converted to 'GPUBindGroupDescriptor' because "
                     "'entries' is required in 'GPUBindGroupDescriptor'"},
      {"return scoped(() => device.createBindGroup(5));",
       kDeviceCall + ": Argument 0 can not be converted to a dictionary"},
      {"return scoped(() => group([{ binding: -1, resource: buffer(16, 0x80) }]));",
       kDeviceCall + ": 'binding' of 'GPUBindGroupEntry' ('entries' of 'GPUBindGroupDescriptor' "
                     "(Argument 0), index 0) is outside the accepted range of $0 to "
                     "$4294967295, inclusive"},
      // Integers truncate: binding 0.9 is binding 0.
      {"return scoped(() => group([{ binding: 0.9, resource: buffer(16, 0x80) }]));", "none"},
      {"return scoped(() => group([{ resource: buffer(16, 0x80) }]));",
       kDeviceCall + ": 'binding' of 'GPUBindGroupEntry' ('entries' of 'GPUBindGroupDescriptor' "
                     "(Argument 0), index 0) is not a finite number"},
      {"return scoped(() => group([{ binding: 0 }]));",
       kDeviceCall + ": 'resource' of 'GPUBindGroupEntry' ('entries' of "
                     "'GPUBindGroupDescriptor' (Argument 0), index 0) can not be converted to "
                     "'GPUBufferBinding' because 'buffer' is required in 'GPUBufferBinding'"},
      {"return scoped(() => group([{ binding: 0, resource: 3 }]));",
       kDeviceCall + ": 'resource' of 'GPUBindGroupEntry' ('entries' of "
                     "'GPUBindGroupDescriptor' (Argument 0), index 0) can not be converted to a "
                     "dictionary"},
      {"return scoped(() => group([{ binding: 0, resource: {} }]));",
       kDeviceCall + ": 'buffer' of 'GPUBufferBinding' ('resource' of 'GPUBindGroupEntry' "
                     "('entries' of 'GPUBindGroupDescriptor' (Argument 0), index 0)) can not be "
                     "converted to a GPUBuffer"},
      {"return scoped(() => group([{ binding: 0, resource: { buffer: buffer(16, 0x80), "
       "size: 2 ** 53 } }]));",
       kDeviceCall + ": 'size' of 'GPUBufferBinding' ('resource' of 'GPUBindGroupEntry' "
                     "('entries' of 'GPUBindGroupDescriptor' (Argument 0), index 0)) is outside "
                     "the accepted range of $0 to $9007199254740991, inclusive"},
      // The entries are read (and converted) before the layout.
      {"return scoped(() => device.createBindGroup({ entries: [{ binding: 0, resource: "
       "buffer(16, 0x80) }] }));",
       kDeviceCall + ": 'layout' of 'GPUBindGroupDescriptor' (Argument 0) can not be converted "
                     "to a GPUBindGroupLayout"},
      {"return scoped(() => device.createBindGroup({ layout: storageLayout, entries: [], "
       "label: Symbol() }));",
       "threw TypeError: Cannot convert a Symbol value to a string"},
      {"return [device.createBindGroup({ layout: device.createBindGroupLayout({ entries: [] }),"
       " entries: [], label: null }).label,"
       " device.createBindGroup({ layout: device.createBindGroupLayout({ entries: [] }),"
       " entries: [] }).label].join('/');",
       "null/"},
  });
}

// Each resource form has to pass two stages: the conversion, which throws, and the implementation,
// whose refusal comes back from `scoped` as a plain message without "threw". A script that meets
// neither gives "none".
TEST_F(BindGroupTest, ResourcesReachTheImplementation) {
  // The sized binding ends at 256 + 16 = 272, inside its 512 bytes, and its offset meets the 256
  // alignment that offset 4 fails. A texture is accepted both directly and through createView(). A
  // sampler in the buffer slot converts, so only the implementation refuses it. The label case
  // yields "" + true: assigning 'x' neither throws nor changes the label, otherwise the text would
  // be "xtrue".
  Check({
      // A whole buffer binds its whole size; a binding without size runs to the end.
      {"return [await scoped(() => group([{ binding: 0, resource: buffer(16, 0x80) }])),"
       " await scoped(() => group([{ binding: 0, resource: { buffer: buffer(16, 0x80) } }])),"
       " await scoped(() => group([{ binding: 0, resource: { buffer: buffer(512, 0x80), "
       "offset: 256, size: 16 } }])),"
       " await scoped(() => group([{ binding: 0, resource: target(4, 4, 'rgba8unorm', 4) },"
       "   { binding: 1, resource: device.createSampler() }], textureLayout)),"
       " await scoped(() => group([{ binding: 0, resource: target(4, 4, 'rgba8unorm', 4)"
       ".createView() }, { binding: 1, resource: device.createSampler() }], textureLayout))]"
       ".join();",
       "none,none,none,none,none"},
      // The implementation decides what the binding does not check.
      {"return scoped(() => group([{ binding: 0, resource: { buffer: buffer(512, 0x80), "
       "offset: 4 } }]));",
       "Offset (4) of [Buffer (unlabeled)] does not satisfy the minimum BufferBindingType::Storage "
       "alignment (256)."},
      {"return scoped(() => group([{ binding: 0, resource: device.createSampler() }]));",
       "Binding entry buffer not set."},
      {"const g = group([{ binding: 0, resource: buffer(16, 0x80) }], storageLayout);"
       "g.label = 'x'; return g.label + (g instanceof GPUBindGroup);",
       "true"},
  });
}

// Covers the layout list, the immediate size and the label. Null is a legal element of the list,
// whereas the number 1 is refused with its index.
TEST_F(BindGroupTest, PipelineLayouts) {
  // Unlike `binding`, where -1 throws, an immediateSize beyond 32 bits wraps: 4294967297 is 2^32 +
  // 1 and leaves 1. The final case borrows the label getter and calls it on a bind group layout,
  // which must throw on the receiver's class before any label is read.
  Check({
      {"return scoped(() => device.createPipelineLayout({ bindGroupLayouts: [storageLayout, null, "
       "storageLayout] }));",
       "none"},
      {"return scoped(() => device.createPipelineLayout({ bindGroupLayouts: [] }));", "none"},
      {"return scoped(() => device.createPipelineLayout(undefined));",
       kDeviceCall + ": Argument 0 can not be converted to 'GPUPipelineLayoutDescriptor' because "
                     "'bindGroupLayouts' is required in 'GPUPipelineLayoutDescriptor'"},
      {"return scoped(() => device.createPipelineLayout({}));",
       kDeviceCall + ": 'bindGroupLayouts' of 'GPUPipelineLayoutDescriptor' (Argument 0) can not "
                     "be converted to a sequence"},
      {"return scoped(() => device.createPipelineLayout({ bindGroupLayouts: [storageLayout, 1] "
       "}));",
       kDeviceCall + ": 'bindGroupLayouts' of 'GPUPipelineLayoutDescriptor' (Argument 0), index "
                     "1 can not be converted to a GPUBindGroupLayout"},
      // immediateSize takes the plain unsigned long rule (4294967297 is 1, NaN 0, 2.9 2); the
      // implementation judges the size (this device allows none).
      {"return [await scoped(() => device.createPipelineLayout({ bindGroupLayouts: [], "
       "immediateSize: 4294967297 })), await scoped(() => device.createPipelineLayout({ "
       "bindGroupLayouts: [], immediateSize: NaN })), await scoped(() => "
       "device.createPipelineLayout({ bindGroupLayouts: [], immediateSize: 2.9 }))].join(' / ');",
       "immediateSize (1) is larger than the maximum allowed (0). / none / immediateSize (2) is "
       "larger than the maximum allowed (0)."},
      {"const l = device.createPipelineLayout({ bindGroupLayouts: [], label: 'pl' });"
       "l.label = 'x'; return [l.label, l instanceof GPUPipelineLayout].join();",
       "pl,true"},
      {"return scoped(() => Object.getOwnPropertyDescriptor(GPUPipelineLayout.prototype, 'label')"
       ".get.call(storageLayout));",
       "threw TypeError: expected GPUPipelineLayout"},
  });
}

}  // namespace
}  // namespace kestrine::testing
