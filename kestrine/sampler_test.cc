// GPUSampler on Dawn's Null back end: the descriptor's conversion (defaults, [Clamp], float
// ranges, the compare function), what reaches the library, and release under forced collection.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/gpu_script_fixture.h"
#include "kestrine/resources_gen.h"
#include "kestrine/resources_test_support.h"
#include "kestrine/worker_testing.h"

namespace kestrine {
namespace {

// Converted runs the descriptor conversion alone, without creating a sampler, so its expectations
// do not depend on what the library accepts.
class SamplerTest : public testing::ResourcesScriptTest {
 protected:
  // The converted descriptor, every member.
  std::string Converted(const std::string& expression) {
    return testing::ConvertExpression<&ConvertGPUSamplerDescriptor>(
        runtime(), expression, [](const GPUSamplerDescriptor& d) {
          std::string out;
          // The output order is fixed, and the expected strings below rely on it: address modes U,
          // V, W, then mag, min and mipmap filters, the two clamps, compare, anisotropy and the
          // quoted label.
          for (auto mode : {d.addressModeU, d.addressModeV, d.addressModeW}) {
            out += std::string(NameOf(mode)) + " ";
          }
          out += std::string(NameOf(d.magFilter)) + " " + std::string(NameOf(d.minFilter)) +
                 " " + std::string(NameOf(d.mipmapFilter)) + " ";
          // std::to_string prints six decimals, so 1.5 appears as 1.500000.
          out += std::to_string(d.lodMinClamp) + " " + std::to_string(d.lodMaxClamp) + " ";
          // An absent compare prints as "none", which keeps it apart from every numeric enum
          // value.
          out += d.compare ? std::to_string(static_cast<int>(*d.compare)) : "none";
          out += " " + std::to_string(d.maxAnisotropy) + " '" + d.label + "'";
          return out;
        });
  }
};

// What Converted prints when every member takes its default; the empty label shows as a pair of
// quotes.
constexpr char kDefaults[] =
    "clamp-to-edge clamp-to-edge clamp-to-edge nearest nearest nearest 0.000000 32.000000 none "
    "1 ''";

TEST_F(SamplerTest, DescriptorConversion) {
  // Undefined, null and an empty object must all give the same defaults.
  EXPECT_EQ(Converted("undefined"), kDefaults);
  EXPECT_EQ(Converted("null"), kDefaults);
  EXPECT_EQ(Converted("{}"), kDefaults);
  // Members left out keep their defaults next to those given: addressModeU and minFilter stay as
  // they were, while 'less-equal' prints as its enum number, 3.
  EXPECT_EQ(Converted("{addressModeV: 'repeat', magFilter: 'linear', mipmapFilter: 'linear',"
                      " lodMinClamp: 1.5, compare: 'less-equal', label: 's'}"),
            "clamp-to-edge repeat clamp-to-edge linear nearest linear 1.500000 32.000000 3 1 "
            "'s'");
  // A member that is present but undefined counts as missing, so compare stays unset instead of
  // failing as an invalid enum value.
  EXPECT_EQ(Converted("{compare: undefined}"), kDefaults);
  // Out-of-range values are clamped to the 16-bit range instead of wrapping or throwing: 100000
  // becomes 65535 here, and -5 becomes 0 below.
  EXPECT_EQ(Converted("{maxAnisotropy: 100000}"),
            "clamp-to-edge clamp-to-edge clamp-to-edge nearest nearest nearest 0.000000 "
            "32.000000 none 65535 ''");
  EXPECT_EQ(Converted("{maxAnisotropy: -5}"),
            "clamp-to-edge clamp-to-edge clamp-to-edge nearest nearest nearest 0.000000 "
            "32.000000 none 0 ''");
  // NaN and Infinity fail as non-finite before any range check on the float.
  EXPECT_EQ(Converted("{lodMaxClamp: NaN}"),
            "threw P: 'lodMaxClamp' of 'GPUSamplerDescriptor' (Argument 0) is not a finite "
            "number");
  EXPECT_EQ(Converted("{lodMaxClamp: Infinity}"),
            "threw P: 'lodMaxClamp' of 'GPUSamplerDescriptor' (Argument 0) is not a finite "
            "number");
  // 1e39 is finite as a double but above the largest float, about 3.4e38, so it gets the range
  // message and not the one for non-finite numbers.
  EXPECT_EQ(Converted("{lodMaxClamp: 1e39}"),
            "threw P: 'lodMaxClamp' of 'GPUSamplerDescriptor' (Argument 0) is outside the range "
            "of a single-precision floating-point value");
  // Enum strings match exactly, including case.
  EXPECT_EQ(Converted("{addressModeU: 'Repeat'}"),
            "threw P: 'addressModeU' of 'GPUSamplerDescriptor' (Argument 0) can not be "
            "converted to 'GPUAddressMode' because 'Repeat' is not a valid enum value");
  EXPECT_EQ(Converted("{compare: 'less-or-equal'}"),
            "threw P: 'compare' of 'GPUSamplerDescriptor' (Argument 0) can not be converted to "
            "'GPUCompareFunction' because 'less-or-equal' is not a valid enum value");
  // A number is neither an object nor null or undefined, so it is refused before any member is
  // read.
  EXPECT_EQ(Converted("7"), "threw P: Argument 0 can not be converted to a dictionary");
}

// The converted values reach the library: what it refuses shows that they did.
TEST_F(SamplerTest, CreationReachesTheLibrary) {
  // The join ends in a bare comma because the label defaults to an empty string.
  EXPECT_EQ(Run("const s = device.createSampler(); return [s.constructor.name, s.label].join();"),
            "GPUSampler,");
  // Anisotropy of 16 is accepted here because all three filters are linear.
  EXPECT_EQ(Run("return device.createSampler({label: 'l', addressModeU: 'mirror-repeat',"
                "  compare: 'greater', magFilter: 'linear', minFilter: 'linear',"
                "  mipmapFilter: 'linear', maxAnisotropy: 16}).label;"),
            "l");
  // Shows that the two creations above were valid, and leaves the event list empty for the loop.
  EXPECT_EQ(Uncaptured(), "");
  // Anisotropy needs linear filtering, a clamped 0 is below the minimum, and the clamps must be
  // in order.
  for (const char* descriptor :
       {"{maxAnisotropy: 100000}", "{maxAnisotropy: -5}", "{lodMinClamp: 4, lodMaxClamp: 2}"}) {
    // A refused descriptor does not throw: the call still returns a sampler with its empty label,
    // and the error arrives only as an event.
    EXPECT_EQ(Run(std::string("return device.createSampler(") + descriptor + ").label;"), "");
    // rfind with position 0 tests for the prefix, so the library's own wording is free to change.
    // Uncaptured also empties the list, so each descriptor is judged by its own error.
    EXPECT_EQ(Uncaptured().rfind("GPUValidationError: ", 0), 0u) << descriptor;
  }
  EXPECT_EQ(Run("new GPUSampler(); return 'made';"), "threw TypeError: Illegal constructor");
  // Calling the label getter on a GPUDevice must fail the type check instead of reading another
  // record as a sampler.
  EXPECT_EQ(Run("return Object.getOwnPropertyDescriptor(GPUSampler.prototype, 'label')"
                "  .get.call(device);"),
            "threw TypeError: expected GPUSampler");
}

// Checks that collecting samplers posts no work to the device thread and leaves a sampler that is
// still referenced usable.
TEST_F(SamplerTest, ReleaseUnderForcedCollection) {
  // The 32 samplers made in the inner function become unreachable when it returns; only the one
  // held by the global stays alive.
  ASSERT_EQ(Run("(() => { for (let i = 0; i < 32; i++) device.createSampler({label: `${i}`}); })();"
                "globalThis.kept = device.createSampler({label: 'kept'}); return 'ok';"),
            "ok");
  DeviceWorker& worker = *testing::GlobalRecord<device::GPUDevice>(runtime(), "device")->worker;
  testing::Gate gate;
  // Keeps the device thread occupied until the gate opens, so the releases cannot depend on it
  // making progress.
  worker.Post(WorkerJob{gate.Job(), {}});
  // Read after the gate's own job was posted, so any difference later comes from the collection.
  const uint64_t posted = worker.posted();
  CollectGarbage();
  // Released at once on the script thread, even while the device thread is busy.
  EXPECT_EQ(worker.posted(), posted);
  // The device thread has to be let go before the script runs and the event loop turns again.
  gate.Open();
  EXPECT_EQ(Run("return kept.label;"), "kept");
  EXPECT_EQ(Uncaptured(), "");
}

}  // namespace
}  // namespace kestrine
