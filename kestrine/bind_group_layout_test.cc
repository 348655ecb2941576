// GPUBindGroupLayout on Dawn's Null back end: the descriptor and entry conversions, the one
// binding member rule, every entry kind on the library, acceleration-structure entries refused
// in order, and release under forced collection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kestrine/bind_group_layout.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/resources_gen.h"
#include "kestrine/resources_test_support.h"
#include "kestrine/worker_testing.h"

namespace kestrine {
namespace {

using testing::GlobalRecord;

// Writes a converted entry as "binding/visibility" followed by every member that is present, so
// conversions can be compared as text. Members are tested one by one, not as alternatives: an
// entry with two shows both, and one with none shows only its numbers, as in "0/511".
std::string Show(const GPUBindGroupLayoutEntry& e) {
  std::string out = std::to_string(e.binding) + "/" + std::to_string(e.visibility);
  if (e.buffer) {
    // "dynamic" appears only when the flag is set, while the minimum size is always written, so a
    // default buffer reads "buffer uniform 0".
    out += " buffer " + std::string(NameOf(e.buffer->type)) + " " +
           (e.buffer->hasDynamicOffset ? "dynamic " : "") + std::to_string(e.buffer->minBindingSize);
  }
  if (e.sampler) out += " sampler " + std::string(NameOf(e.sampler->type));
  if (e.texture) {
    out += " texture " + std::string(NameOf(e.texture->sampleType)) + " " +
           std::string(NameOf(e.texture->viewDimension)) +
           (e.texture->multisampled ? " multisampled" : "");
  }
  if (e.storageTexture) {
    out += " storage " + std::string(NameOf(e.storageTexture->access)) + " " +
           std::string(NameOf(e.storageTexture->format)) + " " +
           std::string(NameOf(e.storageTexture->viewDimension));
  }
  if (e.externalTexture) out += " external";
  if (e.accelerationStructure) {
    out += std::string(" acceleration") +
           (e.accelerationStructure->vertexReturn ? " vertex-return" : "");
  }
  return out;
}

// Adds a way to run the descriptor converter by itself, apart from createBindGroupLayout and its
// member check.
class BindGroupLayoutTest : public testing::ResourcesScriptTest {
 protected:
  // Returns the label in quotes, then one "; " part per entry in order. The quotes keep an empty
  // label visible: no label and no entries gives two quote marks. A failed conversion comes back
  // as text starting with "threw", so both outcomes fit one table.
  std::string Converted(const std::string& expression) {
    return testing::ConvertExpression<&ConvertGPUBindGroupLayoutDescriptor>(
        runtime(), expression, [](const GPUBindGroupLayoutDescriptor& d) {
          std::string out = "'" + d.label + "'";
          for (const auto& entry : d.entries) out += "; " + Show(entry);
          return out;
        });
  }
};

// Starts the message of a call with too few arguments. The one-member error below comes without
// it.
constexpr char kDevicePrefix[] = "threw TypeError: Failed to execute 'call' on 'GPUDevice': ";
// Written out here and not taken from msg::kOneBindingMember, so a change to that constant makes
// the test fail.
constexpr char kOneMember[] =
    "threw TypeError: Only one of 'buffer', 'sampler', 'texture', 'storageTexture', "
    "'externalTexture' and 'accelerationStructure' may be specified";

// Covers defaults, number ranges and error paths of the converter. A null member counts as present
// and gets its defaults, while an undefined one counts as absent. Error texts name the whole path
// from the member up to the argument, including the index of the entry.
TEST_F(BindGroupLayoutTest, Conversions) {
  struct Case {
    const char* descriptor;
    std::string converted;
  };
  // The size 2 ** 64 + 4096 is exact as a double, since doubles from 2 ** 64 on are 4096 apart; it
  // wraps modulo 2 ** 64 to 4096. For visibility, 0x1FF (511) is accepted and 0x200 is the first
  // value refused.
  const Case cases[] = {
      {"{entries: []}", "''"},
      {"{entries: [{binding: 1, visibility: 2, buffer: null}]}", "''; 1/2 buffer uniform 0"},
      {"{label: 'l', entries: [{binding: 0, visibility: 4, buffer: {type: 'read-only-storage',"
       "  hasDynamicOffset: true, minBindingSize: 2 ** 64 + 4096}}]}",
       "'l'; 0/4 buffer read-only-storage dynamic 4096"},
      {"{entries: [{binding: 0, visibility: 1, sampler: {}}, {binding: 1, visibility: 1,"
       "  texture: undefined, sampler: {type: 'comparison'}}]}",
       "''; 0/1 sampler filtering; 1/1 sampler comparison"},
      {"{entries: [{binding: 0, visibility: 2, texture: {sampleType: 'unfilterable-float',"
       "  viewDimension: 'cube-array', multisampled: true}}]}",
       "''; 0/2 texture unfilterable-float cube-array multisampled"},
      {"{entries: [{binding: 0, visibility: 4, storageTexture: {format: 'r32float'}}]}",
       "''; 0/4 storage write-only r32float 2d"},
      {"{entries: [{binding: 0, visibility: 2, externalTexture: null},"
       "  {binding: 1, visibility: 2, externalTexture: {anything: 1}}]}",
       "''; 0/2 external; 1/2 external"},
      {"{entries: [{binding: 0, visibility: 4, accelerationStructure: {vertexReturn: true}}]}",
       "''; 0/4 acceleration vertex-return"},
      // The converter leaves the member count to createBindGroupLayout.
      {"{entries: [{binding: 0, visibility: 0x1FF}]}", "''; 0/511"},
      {"{entries: [{binding: 0, visibility: 2, externalTexture: 3}]}",
       "threw P: 'externalTexture' of 'GPUBindGroupLayoutEntry' ('entries' of "
       "'GPUBindGroupLayoutDescriptor' (Argument 0), index 0) can not be converted to a "
       "dictionary"},
      {"{entries: [{binding: 0, visibility: 0x200, buffer: {}}]}",
       "threw P: 'visibility' of 'GPUBindGroupLayoutEntry' ('entries' of "
       "'GPUBindGroupLayoutDescriptor' (Argument 0), index 0) shader stage is not valid"},
      {"{}",
       "threw P: 'entries' of 'GPUBindGroupLayoutDescriptor' (Argument 0) can not be converted "
       "to a sequence"},
      {"undefined",
       "threw P: Argument 0 can not be converted to 'GPUBindGroupLayoutDescriptor' because "
       "'entries' is required in 'GPUBindGroupLayoutDescriptor'"},
      {"{entries: [{visibility: 1, buffer: {}}]}",
       "threw P: 'binding' of 'GPUBindGroupLayoutEntry' ('entries' of "
       "'GPUBindGroupLayoutDescriptor' (Argument 0), index 0) is not a finite number"},
      {"{entries: [{binding: 0, visibility: 1, storageTexture: {}}]}",
       "threw P: 'format' of 'GPUStorageTextureBindingLayout' ('storageTexture' of "
       "'GPUBindGroupLayoutEntry' ('entries' of 'GPUBindGroupLayoutDescriptor' (Argument 0), "
       "index 0)) can not be converted to a enum"},
      {"{entries: [{binding: 0, visibility: 1, buffer: {type: 'read-only'}}]}",
       "threw P: 'type' of 'GPUBufferBindingLayout' ('buffer' of 'GPUBindGroupLayoutEntry' "
       "('entries' of 'GPUBindGroupLayoutDescriptor' (Argument 0), index 0)) can not be "
       "converted to 'GPUBufferBindingType' because 'read-only' is not a valid enum value"},
  };
  // Prints the descriptor, since the converted text alone may not tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(Converted(c.descriptor), c.converted) << c.descriptor;
}

// Both too few and too many members give the same TypeError, thrown to the script and not reported
// on the device.
TEST_F(BindGroupLayoutTest, OneBindingMemberPerEntry) {
  // The member counts are 0, 2, 1 then 2, and 2. The third row shows that entries after a good one
  // are checked as well, and that `externalTexture: null` counts as a member.
  const char* descriptors[] = {
      "{entries: [{binding: 0, visibility: 1}]}",
      "{entries: [{binding: 0, visibility: 1, buffer: {}, sampler: {}}]}",
      "{entries: [{binding: 0, visibility: 1, buffer: {}},"
      "  {binding: 1, visibility: 1, texture: {}, externalTexture: null}]}",
      "{entries: [{binding: 0, visibility: 1, storageTexture: {format: 'r32float'},"
      "  accelerationStructure: {}}]}",
  };
  for (const char* descriptor : descriptors) {
    // The text 'made' would come back only if the call did not throw.
    EXPECT_EQ(Run(std::string("device.createBindGroupLayout(") + descriptor + "); return 'made';"),
              kOneMember)
        << descriptor;
  }
  // The missing argument is noticed before any descriptor is converted, hence the different
  // message with the method prefix.
  EXPECT_EQ(Run("device.createBindGroupLayout(); return 'made';"),
            std::string(kDevicePrefix) + "1 argument required, but only 0 present");
  // Neither kind of TypeError may also show up as a device error.
  EXPECT_EQ(Uncaptured(), "");
}

// Every entry kind the library has reaches it as asked: valid layouts pass its validation,
// invalid ones fail it and still give a layout object.
TEST_F(BindGroupLayoutTest, EveryEntryKindOnTheLibrary) {
  struct Case {
    const char* entries;
    bool valid;
  };
  // `valid` says whether the library's validation should accept the layout. All rows pass the
  // converter and the member check, so a refusal here comes from the library.
  const Case cases[] = {
      {"[]", true},
      {"[{binding: 0, visibility: 3, buffer: null}]", true},
      {"[{binding: 0, visibility: 4, buffer: {type: 'storage', hasDynamicOffset: true}},"
       " {binding: 1, visibility: 7, buffer: {type: 'read-only-storage', minBindingSize: 16}}]",
       true},
      {"[{binding: 0, visibility: 2, sampler: {type: 'non-filtering'}},"
       " {binding: 1, visibility: 2, sampler: {type: 'comparison'}}]",
       true},
      {"[{binding: 0, visibility: 2, texture: {sampleType: 'depth', viewDimension: 'cube'}},"
       " {binding: 1, visibility: 2, texture: {sampleType: 'sint', viewDimension: '3d'}},"
       " {binding: 2, visibility: 2, texture: {sampleType: 'uint', viewDimension: '1d'}},"
       " {binding: 3, visibility: 2, texture: {sampleType: 'unfilterable-float',"
       "  multisampled: true}}]",
       true},
      {"[{binding: 0, visibility: 4, storageTexture: {format: 'rgba8unorm',"
       "  viewDimension: '2d-array'}},"
       " {binding: 1, visibility: 4, storageTexture: {access: 'read-only', format: 'r32uint'}},"
       " {binding: 2, visibility: 4, storageTexture: {access: 'read-write', format: 'r32sint'}}]",
       true},
      {"[{binding: 0, visibility: 2, externalTexture: {}}]", true},
      // Refused by the library: a filterable multisampled texture, a storage texture format
      // without storage, a visibility beyond the stages, a binding used twice.
      {"[{binding: 0, visibility: 2, texture: {multisampled: true}}]", false},
      {"[{binding: 0, visibility: 4, storageTexture: {format: 'depth24plus'}}]", false},
      {"[{binding: 0, visibility: 0x1FF, buffer: {}}]", false},
      {"[{binding: 0, visibility: 1, buffer: {}}, {binding: 0, visibility: 1, sampler: {}}]",
       false},
  };
  for (const Case& c : cases) {
    // The same result is expected for valid and invalid rows, since a validation error must not
    // throw. The label was not given, so the joined text ends in a bare comma.
    EXPECT_EQ(Run(std::string("const l = device.createBindGroupLayout({entries: ") + c.entries +
                  "}); return [l.constructor.name, l.label].join();"),
              "GPUBindGroupLayout,")
        << c.entries;
    // Kept in a variable because the check and its failure message both need the same text.
    const std::string errors = Uncaptured();
    if (c.valid) {
      EXPECT_EQ(errors, "") << c.entries;
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The rest of the message is the library's wording and is left open.
      EXPECT_EQ(errors.rfind("GPUValidationError: ", 0), 0u) << c.entries << ": " << errors;
    }
  }
  // The empty label above is a default, not a lost value: a given label is read back unchanged.
  EXPECT_EQ(Run("return device.createBindGroupLayout({entries: [], label: 'x'}).label;"), "x");
}

// The library has no acceleration structures: such an entry is converted, then the layout is
// refused with this build's own text, in order behind the errors of the device thread's jobs.
TEST_F(BindGroupLayoutTest, AccelerationStructureEntriesAreRefusedInOrder) {
  DeviceWorker& worker = *Device().worker;
  // Holds up the device thread. The gate's job is posted first, so the failing job behind it has
  // to wait, and the layout can be requested while that earlier error is still outstanding.
  testing::Gate gate;
  worker.Post(WorkerJob{gate.Job(), {}});
  // This error must come out before the layout's, although the layout call itself does not wait in
  // this queue.
  worker.PostWithSnapshot(
      []() -> std::optional<GPUError> { return GPUError::Validation("earlier job"); });
  // Opened by delay and not by a later line, so the script call below does not depend on the test
  // thread to release the device thread.
  gate.OpenAfter(std::chrono::milliseconds(10));
  // Stored on globalThis so that the native record can be found by name further down and is not
  // collected before then.
  EXPECT_EQ(Run("globalThis.l = device.createBindGroupLayout({entries: [{binding: 0,"
                "  visibility: 4, accelerationStructure: {vertexReturn: true}}]});"
                "return l.constructor.name;"),
            "GPUBindGroupLayout");
  // Two messages in exactly this order. The library's complaint about the untyped entry must be
  // missing, because the refusal takes its place.
  EXPECT_EQ(Uncaptured(),
            "GPUValidationError: earlier job|GPUValidationError: acceleration structures are not "
            "supported by this build");
  // The layout is invalid for later use.
  {
    zrt::Runtime::Scope scope(runtime());
    // A borrowed handle: the record behind the global `l` still owns it, so nothing is released
    // here.
    WGPUBindGroupLayout layout =
        GlobalRecord<bind_group_layout::GPUBindGroupLayout>(runtime(), "l")->raw();
    WGPUPipelineLayoutDescriptor descriptor{};
    descriptor.bindGroupLayoutCount = 1;
    descriptor.bindGroupLayouts = &layout;
    // Must be open before the direct library call, whose error is then read with Take and not
    // through the script's error events.
    ErrorCapture capture;
    zplatform::gpu::PipelineLayoutHandle pipeline_layout(
        wgpuDeviceCreatePipelineLayout(Device().raw(), &descriptor));
    std::optional<ImplError> error = capture.Take();
    // An assertion that ends the test, because the next check dereferences the error.
    ASSERT_TRUE(error.has_value());
    // Looks for a fragment only, as the full sentence belongs to the library. It shows that the
    // layout returned for a refused entry is an invalid object, not a usable one.
    EXPECT_NE(error->message.find("Invalid BindGroupLayout"), std::string::npos)
        << error->message;
  }
  // Captured by a scope like any validation error.
  EXPECT_EQ(Run("device.pushErrorScope('validation');"
                "const l = device.createBindGroupLayout({entries: [{binding: 3, visibility: 1,"
                "  accelerationStructure: null}, {binding: 0, visibility: 1, buffer: {}}]});"
                "const e = await device.popErrorScope(); return e.message;"),
            "acceleration structures are not supported by this build");
}

// Makes 16 layouts that nothing refers to once the function returns, then collects them while the
// device thread is held, to see on which thread their handles are released.
TEST_F(BindGroupLayoutTest, ReleaseUnderForcedCollection) {
  DeviceWorker& worker = *Device().worker;
  ASSERT_EQ(Run("(() => { for (let i = 0; i < 16; i++) device.createBindGroupLayout("
                "  {entries: [{binding: 0, visibility: 1, buffer: {}}]}); })(); return 'ok';"),
            "ok");
  // With the device thread stopped at the gate, a release sent there as a job would raise the
  // count of posted jobs.
  testing::Gate gate;
  worker.Post(WorkerJob{gate.Job(), {}});
  // Read after the gate's own job was posted, so that job is not mistaken for a release.
  const uint64_t posted = worker.posted();
  CollectGarbage();
  // Released at once on the script thread, even while the device thread is busy.
  EXPECT_EQ(worker.posted(), posted);
  // The device thread is let go before the errors are read.
  gate.Open();
  // Making and dropping the layouts must leave no device error either.
  EXPECT_EQ(Uncaptured(), "");
}

}  // namespace
}  // namespace kestrine
