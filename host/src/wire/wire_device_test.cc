// The page's adapter and device on Null and on Vulkan (lavapipe): the "adapter" and "device"
// messages answered through a recording page link, the device's loss and replacement, and the
// encoder and device records that go with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/src/wire/device_request.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/ray_query.h"
#include "host/src/wire/testing/recording_page.h"
#include "host/src/wire/testing/ring_writer.h"
#include "host/src/wire/wire.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/features.h"
#include "platform/gpu/string_view.h"
#include "webgpu/feature_table_gen.h"
#include "webgpu/feature_words.h"
#include "webgpu/limits.h"

namespace zantrel_host::wire {
namespace {

namespace gpu = zplatform::gpu;
using testing::Header;
using testing::Record;
using testing::RecordingPage;
using testing::RingWriter;

// The ids are picked by the writer of the records, not handed out by the wire, so the tests can
// fix them up front. The slot table grows to reach the highest id used: an encoder at 40 makes it
// 41 entries long.
constexpr uint32_t kEncoder = 40;
constexpr uint32_t kCommands = 41;

// A wire with no objects of its own yet: the page's messages are the only way to its device.
class WireDeviceTest : public ::testing::TestWithParam<gpu::Backend> {
 protected:
  // Starts each test with no environment values but the default Build adds. A test that needs
  // other settings calls Build again, which throws this wire away.
  void SetUp() override { Build({}); }

  // The writer was made from the wire's layout and the page's region, so it goes first. The wire
  // goes while the fixture is still whole, because its wake callback captures `this`.
  void TearDown() override {
    writer_.reset();
    wire_.reset();
  }

  // Can run many times in one test: it replaces the page, the wire and the writer together, so the
  // adapter, device and slots of an earlier wire are gone afterwards. The table tests rely on that
  // to give each row a fresh start.
  void Build(std::map<std::string, std::string> env, bool high_performance = true) {
    writer_.reset();
    wire_.reset();
    // emplace leaves an existing key alone, so a test that passes its own value for this name
    // keeps it; otherwise it is "0".
    env.emplace("ZANTREL_WIRE_PIPES", "0");
    page_ = std::make_shared<RecordingPage>();
    WireArgs args;
    args.page = page_;
    // Counts wakes instead of setting a flag, so a wake that comes before PumpLoss starts to wait
    // is still seen as a changed number. The release here pairs with the acquire load there.
    args.wake = [this] {
      wakes_.fetch_add(1, std::memory_order_release);
      wakes_.notify_all();
    };
    args.ring_mib = 1;
    args.high_performance = high_performance;
    args.backend = GetParam();
    // The lookup owns its copy of the map, so it stays valid for as long as the wire holds it. An
    // unset name gives nullopt, which is not the same as a name set to the empty string.
    args.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
      auto found = env.find(std::string(name));
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    wire_ = Wire::New(std::move(args));
    // Has to come before the writer is made, which needs the shared region and the layout. A
    // failed ASSERT here leaves Build only, not the test that called it.
    ASSERT_TRUE(wire_->ShareBuffer().ok());
    // Drops what sharing the buffer posted, so that the next Reply finds just the answer to its
    // own request.
    page_->Take();
    writer_ = std::make_unique<RingWriter>(*page_->region, wire_->layout());
  }

  // The one post the last call made, parsed.
  Json Reply() {
    // Taking the posts empties the page, so each reply can be read once. The count is checked with
    // EXPECT, as ASSERT cannot be used in a function that returns a value; with no post the caller
    // gets a null Json and fails on its own checks.
    std::vector<std::string> posts = page_->Take();
    EXPECT_EQ(posts.size(), 1u);
    return posts.empty() ? Json() : Json::parse(posts.back());
  }

  // The reply is read straight after the call, so the request must be answered before
  // request_adapter returns. The token comes back as "k" in the reply.
  Json Adapter(std::string_view preference = "", int token = 1) {
    wire_->request_adapter(token, preference);
    return Reply();
  }

  // Takes the message by value so that it can add the type and the token. The token travels twice,
  // in the message and as an argument, and both must agree.
  Json Device(Json message, int token = 2) {
    message["t"] = "device";
    message["k"] = token;
    wire_->request_device(token, message);
    return Reply();
  }

  // Writes the records, flushes, and returns the uncaptured errors posted.
  std::vector<std::string> Run(std::vector<std::vector<uint32_t>> records) {
    // All records go into the ring first and are decoded by a single call, so a record that fails
    // does not keep the later ones from being written. Posts of other types than "err" are taken
    // and dropped here; a test that wants them must not fetch them through Run.
    for (const auto& record : records) writer_->Put(record);
    wire_->Decode(writer_->total(), 0);
    std::vector<std::string> errors;
    for (const std::string& post : page_->Take()) {
      const Json json = Json::parse(post);
      if (json["t"] == "err") errors.push_back(json["m"].get<std::string>());
    }
    return errors;
  }

  // Pumps once the device's loss has woken the loop; returns the "lost" posts.
  std::vector<Json> PumpLoss(uint32_t wakes_before) {
    while (wakes_.load(std::memory_order_acquire) == wakes_before) wakes_.wait(wakes_before);
    // The caller must read the wake count before it causes the loss. Read afterwards, the count
    // might already include the wake, and the loop above would wait for one that never comes. The
    // loss only turns into a post during this pump.
    wire_->Pump();
    std::vector<Json> lost;
    for (const std::string& post : page_->Take()) {
      Json json = Json::parse(post);
      if (json["t"] == "lost") lost.push_back(std::move(json));
    }
    return lost;
  }

  // Keeps the order and any duplicates, so a comparison with a vector also checks the order in
  // which the reply lists its names.
  static std::vector<std::string> Strings(const Json& list) {
    std::vector<std::string> out;
    for (const Json& name : list) out.push_back(name.get<std::string>());
    return out;
  }
  static bool Has(const Json& list, std::string_view name) {
    for (const Json& entry : list) {
      if (entry == name) return true;
    }
    return false;
  }

  // Maps a listed name back to Dawn's enum value, passing over rows without one. An unknown name
  // records a failure and yields Force32, which stands for no real feature, so the caller can go
  // on without a special case.
  static WGPUFeatureName FeatureOf(std::string_view name) {
    for (const zwebgpu::FeatureRow& row : zwebgpu::FeatureRows()) {
      if (row.name == name && row.dawn) return *row.dawn;
    }
    ADD_FAILURE() << name;
    return WGPUFeatureName_Force32;
  }

  // A WebGPU feature this adapter has, as the page would ask for it.
  std::string SomeAdapterFeature() {
    // Sends a real adapter request, so it also gives the wire its adapter and uses up the reply. A
    // test that calls this first needs no Adapter() of its own before Device().
    Json adapter = Adapter();
    EXPECT_FALSE(adapter["features"].empty());
    return adapter["features"].empty() ? "" : adapter["features"][0].get<std::string>();
  }

  // Declared before the wire so that it is destroyed after it: members go in reverse order, and
  // the wire's wake callback touches this counter.
  std::atomic<uint32_t> wakes_{0};
  std::shared_ptr<RecordingPage> page_;
  std::unique_ptr<Wire> wire_;
  std::unique_ptr<RingWriter> writer_;
};

// The host's setting wins over the page: with high_performance false every row expects low power.
// With it true, only the exact text "low-power" changes the choice, so "Low-Power" in capitals
// counts as no preference.
TEST(AdapterPowerPreferenceTest, OnlyLowPowerOrTheHostsSettingChooseLowPower) {
  struct Row {
    const char* page;
    bool high_performance;
    WGPUPowerPreference expected;
  } rows[] = {
      {"", true, WGPUPowerPreference_HighPerformance},
      {"high-performance", true, WGPUPowerPreference_HighPerformance},
      {"low-power", true, WGPUPowerPreference_LowPower},
      {"Low-Power", true, WGPUPowerPreference_HighPerformance},
      {"", false, WGPUPowerPreference_LowPower},
      {"high-performance", false, WGPUPowerPreference_LowPower},
      {"low-power", false, WGPUPowerPreference_LowPower},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AdapterPowerPreference(row.page, row.high_performance), row.expected)
        << '"' << row.page << "\" high_performance=" << row.high_performance;
  }
}

TEST(AdapterFeatureNamesTest, WebGpuBitsInOrderThenRayQueriesAndNoOtherNativeFeature) {
  const uint64_t all_webgpu = zwebgpu::kWebGpuFeatureMask;
  // Every native bit is set, and bit 40 is added on top of the WebGPU mask. The 19 names expected
  // below are the 18 WebGPU names at index 0 to 17 and the ray query name at index 18, which
  // leaves no room for a name from another bit.
  const zwebgpu::FeatureWords words{~uint64_t{0}, all_webgpu | (uint64_t{1} << 40)};
  const EnvLookup no_env = [](std::string_view) -> std::optional<std::string> {
    return std::nullopt;
  };
  const std::vector<std::string_view> names = AdapterFeatureNames(no_env, words);
  ASSERT_EQ(names.size(), 19u);
  EXPECT_EQ(names.front(), "depth-clip-control");
  EXPECT_EQ(names[8], "indirect-first-instance");
  EXPECT_EQ(names[17], "primitive-index");
  EXPECT_EQ(names.back(), "experimental-ray-query");

  struct Row {
    std::optional<std::string> fi;
    // Just the exact value "0" hides the feature. Unset, "1", "00" and the empty string all leave
    // it listed, so the value is compared as text and not read as a number.
    bool listed;
  } rows[] = {{std::nullopt, true}, {"0", false}, {"1", true}, {"00", true}, {"", true}};
  for (const Row& row : rows) {
    // Answers for the one name under test and reports the others as unset, so no other setting can
    // affect the row.
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "ZANTREL_WIRE_FI") return row.fi;
      return std::nullopt;
    };
    const auto listed = AdapterFeatureNames(env, {0, all_webgpu});
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "indirect-first-instance") != listed.end(),
              row.listed)
        << row.fi.value_or("(unset)");
  }
}

// The predicate, the mask of offered features and the check of a page's request are tested on the
// same facts, because they have to agree: a name that is offered but refused, or hidden but
// granted, would fail here.
TEST(RayQueryOfferTest, SwitchedOffOrAnIntegratedIntelAdapterHidesIt) {
  struct Row {
    const char* name;
    bool off;
    uint32_t vendor;
    WGPUAdapterType type;
    bool has_bit;
    bool offered;
  } rows[] = {
      {"discrete with the bit", false, 0x10de, WGPUAdapterType_DiscreteGPU, true, true},
      {"switched off", true, 0x10de, WGPUAdapterType_DiscreteGPU, true, false},
      {"integrated Intel", false, 0x8086, WGPUAdapterType_IntegratedGPU, true, false},
      {"discrete Intel", false, 0x8086, WGPUAdapterType_DiscreteGPU, true, true},
      {"without the bit", false, 0x10de, WGPUAdapterType_DiscreteGPU, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The switch is a global setting and not part of the facts, so it is set anew for each row, to
    // false as well as to true.
    SetRayQueryOff(row.off);
    AdapterFacts facts;
    facts.vendor_id = row.vendor;
    facts.type = row.type;
    // Without the bit the facts keep their default features, so the last row is refused for the
    // adapter's own lack and not because of the switch or the vendor.
    if (row.has_bit) facts.features = zwebgpu::kRayQueryFeature;
    EXPECT_EQ(RayQueryOffered(facts), row.offered);
    EXPECT_EQ(OfferedFeatures(facts).native != 0, row.offered);
    const Json asked = Json::array({"experimental-ray-query"});
    auto requested = RequestedFeatures(asked, facts);
    EXPECT_EQ(requested.ok(), row.offered);
    if (!requested.ok()) {
      // The page gets the same text whether the feature was switched off, hidden for this kind of
      // adapter or missing from it.
      EXPECT_EQ(requested.error().message,
                "requiredFeatures: experimental-ray-query is not available on this adapter");
    }
  }
  // Puts the switch back for the tests that run later in this process. The checks in the loop are
  // EXPECTs, so a failed row still gets here.
  SetRayQueryOff(false);
}

TEST_P(WireDeviceTest, TheAdapterReplyDescribesTheAdapter) {
  ::testing::internal::CaptureStderr();
  // The capture has to surround the request, since the adapter line is printed while the request
  // is being answered.
  Json reply = Adapter("high-performance", 7);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(reply.contains("error")) << reply.dump();

  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check. It is not alphabetical, so it holds only because
  // Json keeps the order in which keys were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "k", "info", "features", "limits"}));
  EXPECT_EQ(reply["k"], 7);

  auto info = gpu::GetAdapterInfo(wire_->adapter());
  ASSERT_TRUE(info.ok());
  const Json& shown = reply["info"];
  std::vector<std::string> info_keys;
  for (auto it = shown.begin(); it != shown.end(); ++it) info_keys.push_back(it.key());
  EXPECT_EQ(info_keys,
            (std::vector<std::string>{"vendor", "architecture", "device", "description"}));
  // Lower-case hex with at least four digits, and regex_match demands that the whole string fits.
  // An id of 0x10de must be shown as "0x10de", not as "4318" or "0x10DE".
  const std::regex pci("0x[0-9a-f]{4,}");
  EXPECT_TRUE(std::regex_match(shown["vendor"].get<std::string>(), pci)) << shown.dump();
  EXPECT_TRUE(std::regex_match(shown["device"].get<std::string>(), pci)) << shown.dump();
  // With base 16, stoul accepts the "0x" prefix, so the shown text can be turned back into the
  // number and compared with the adapter's own id.
  EXPECT_EQ(std::stoul(shown["vendor"].get<std::string>(), nullptr, 16), info->vendor_id);
  EXPECT_EQ(shown["architecture"], "");
  EXPECT_EQ(shown["description"], info->device);
  EXPECT_EQ(stderr_text, "[wire] adapter: " + info->device + " (" +
                             (GetParam() == gpu::Backend::kNull ? "Null" : "Vulkan") + ")\n");

  // Only WebGPU names, each a feature the adapter has.
  const auto dawn = zwebgpu::FeatureWordsOfDawn(gpu::AdapterFeatures(wire_->adapter()));
  for (const std::string& name : Strings(reply["features"])) {
    // Each listed name is turned back into its feature bits. A native word other than 0 would mean
    // that a name from outside WebGPU had slipped into the list, so this also shows that neither
    // backend offers ray queries here.
    auto words = zwebgpu::FeatureWordsOfName(name);
    ASSERT_TRUE(words) << name;
    EXPECT_EQ(words->native, 0u) << name;
    EXPECT_NE(words->webgpu & dawn.webgpu, 0u) << name;
  }
  EXPECT_FALSE(Has(reply["features"], "immediates"));
  EXPECT_FALSE(Has(reply["features"], "primitive-index"));

  const Json& limits = reply["limits"];
  ASSERT_EQ(limits.size(), zwebgpu::kLimitCount);
  // Walks the reply and the limit table side by side. The size check above must be an ASSERT, as a
  // longer reply would index past the end of the table.
  size_t index = 0;
  for (auto it = limits.begin(); it != limits.end(); ++it, ++index) {
    EXPECT_EQ(it.key(), zwebgpu::LimitRows()[index].name);
  }
  WGPULimits dawn_limits{};
  // Compares two limits with what Dawn itself reports, so the adapter's reply is seen to carry the
  // adapter's values and not the defaults a device would get.
  wgpuAdapterGetLimits(wire_->adapter(), &dawn_limits);
  EXPECT_EQ(limits["maxTextureDimension2D"], dawn_limits.maxTextureDimension2D);
  EXPECT_EQ(limits["maxBufferSize"], dawn_limits.maxBufferSize);
  // The limits Dawn lacks say what a device gets by default.
  EXPECT_EQ(limits["maxNonSamplerBindings"], 1000000);
  EXPECT_EQ(limits["maxBuffersAndAccelerationStructuresPerShaderStage"], 28);
  EXPECT_EQ(limits["maxBlasPrimitiveCount"], 0);
  EXPECT_EQ(limits["maxRayRecursionDepth"], 0);
}

TEST_P(WireDeviceTest, EveryPowerPreferenceGetsTheOneAdapterAndKeepsIt) {
  for (const bool high_performance : {true, false}) {
    for (const char* preference : {"", "high-performance", "low-power", "something"}) {
      // A fresh wire for each of the 2 x 4 = 8 combinations, since a wire keeps its first adapter
      // and would not choose again.
      Build({}, high_performance);
      Json reply = Adapter(preference);
      EXPECT_FALSE(reply.contains("error")) << preference << ": " << reply.dump();
    }
  }
  // A second message gets the same adapter and prints its line again.
  ::testing::internal::CaptureStderr();
  Json first = Adapter("", 1);
  // The raw handle is enough to prove identity: a second adapter would have another address while
  // this one is still held. The wire in use is the last one the loop built, so it already had its
  // adapter before the capture began.
  const WGPUAdapter kept = wire_->adapter();
  Json second = Adapter("low-power", 2);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(wire_->adapter(), kept);
  EXPECT_EQ(first["info"], second["info"]);
  EXPECT_EQ(first["features"], second["features"]);
  EXPECT_EQ(first["limits"], second["limits"]);
  EXPECT_EQ(second["k"], 2);
  const auto line_count = std::count(stderr_text.begin(), stderr_text.end(), '\n');
  // Two requests give two line ends. The line is printed per request and not once per adapter.
  EXPECT_EQ(line_count, 2) << stderr_text;
}

TEST_P(WireDeviceTest, ADeviceBeforeAnyAdapterIsRefused) {
  // SetUp has built a wire but nobody has asked for an adapter, so the request is turned down
  // before its features or limits matter. The reply still carries the token, 2 by default.
  Json reply = Device({{"features", Json::array()}, {"limits", Json::object()}});
  EXPECT_EQ(reply, Json::parse(R"({"t":"device","k":2,"error":"no adapter"})"));
  EXPECT_EQ(wire_->device(), nullptr);
}

TEST_P(WireDeviceTest, TheDeviceReplyListsLimitsThenFeatures) {
  const std::string feature = SomeAdapterFeature();
  Json reply = Device({{"features", Json::array({feature})}, {"limits", Json::object()}});
  ASSERT_FALSE(reply.contains("error")) << reply.dump();
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "k", "limits", "features"}));
  // One feature was asked for and exactly that one is listed, although the device holds at least
  // one more, as the last check of this test shows.
  EXPECT_EQ(Strings(reply["features"]), std::vector<std::string>{feature});
  EXPECT_EQ(reply["limits"].size(), zwebgpu::kLimitCount);
  EXPECT_EQ(reply["limits"]["maxNonSamplerBindings"], 1000000);
  EXPECT_EQ(reply["limits"]["maxBuffersAndAccelerationStructuresPerShaderStage"], 28);
  EXPECT_EQ(reply["limits"]["maxBindGroups"], 4);  // the default, not the adapter's
  ASSERT_NE(wire_->device(), nullptr);
  EXPECT_TRUE(wire_->poll_running());
  // Every device synchronises its own calls, whatever the page asked for.
  EXPECT_TRUE(wgpuDeviceHasFeature(wire_->device(), WGPUFeatureName_ImplicitDeviceSynchronization));
}

TEST_P(WireDeviceTest, RequiredFeatures) {
  const std::string some = SomeAdapterFeature();
  // A Dawn extension this adapter lacks: Dawn itself refuses it, in its own words.
  std::string lacking;
  // The name is searched for at run time because the two backends do not have the same features.
  // It needs a row with a Dawn value, or the wire could not pass the request on to Dawn.
  for (const zwebgpu::FeatureRow& row : zwebgpu::FeatureRows()) {
    if (row.dawn && row.word == zwebgpu::FeatureWord::kNative &&
        !wgpuAdapterHasFeature(wire_->adapter(), *row.dawn)) {
      lacking = std::string(row.name);
      break;
    }
  }
  ASSERT_FALSE(lacking.empty());
  struct Row {
    const char* name;
    Json features;
    std::string error;  // "" = a device; "dawn" = Dawn's own text
    // The features the reply should show. It can be shorter than what was granted, since extension
    // names are left out.
    std::vector<std::string> listed;
  } rows[] = {
      {"a number is skipped", Json::array({42, some}), "", {some}},
      {"not an array", Json("timestamp-query"), "", {}},
      {"an unknown name",
       Json::array({some, "no-such-feature"}),
       "requiredFeatures: unknown feature no-such-feature",
       {}},
      {"immediates",
       Json::array({"immediates"}),
       "requiredFeatures: immediates is not available on this adapter",
       {}},
      {"primitive-index",
       Json::array({"primitive-index"}),
       "requiredFeatures: primitive-index is not available on this adapter",
       {}},
      {"ray queries",
       Json::array({"experimental-ray-query"}),
       "requiredFeatures: experimental-ray-query is not available on this adapter",
       {}},
      // An extension name is accepted and granted, but never listed.
      {"an extension name", Json::array({"implicit-device-synchronization"}), "", {}},
      {"an extension the adapter lacks", Json::array({lacking}), "dawn", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own wire. A live device would answer the next request as it is, without
    // looking at the features asked for.
    Build({});
    Adapter();
    Json reply = Device({{"features", row.features}, {"limits", Json::object()}});
    if (row.error.empty()) {
      ASSERT_FALSE(reply.contains("error")) << reply.dump();
      EXPECT_EQ(Strings(reply["features"]), row.listed);
    } else if (row.error == "dawn") {
      ASSERT_TRUE(reply.contains("error")) << reply.dump();
      const std::string text = reply["error"].get<std::string>();
      EXPECT_FALSE(text.empty());
      // rfind with position 0 tests for a prefix: it gives 0 when the text starts with the words
      // and npos otherwise. Here the prefix must be missing, because the text should be Dawn's and
      // not the wire's.
      EXPECT_EQ(text.rfind("requiredFeatures", 0), std::string::npos) << text;
      EXPECT_EQ(text.find("could not be created"), std::string::npos) << text;
      EXPECT_EQ(wire_->device(), nullptr);
    } else {
      EXPECT_EQ(reply["error"], row.error);
      EXPECT_EQ(wire_->device(), nullptr);
    }
  }
}

TEST_P(WireDeviceTest, RequiredLimits) {
  Adapter();
  WGPULimits adapter{};
  wgpuAdapterGetLimits(wire_->adapter(), &adapter);
  // The rows sort the inputs into three groups. Known limits with a bad value are refused by the
  // wire: 4294967296 is one more than 32 bits can hold. Unknown names and a value that is no
  // object are passed over, even when the unknown limit is a string. A number that is valid but
  // too high for the adapter goes to Dawn.
  struct Row {
    const char* name;
    Json limits;
    std::string error_prefix;  // "" = a device; "dawn" = Dawn's own text
  } rows[] = {
      {"a string", Json::object({{"maxBindGroups", "8"}}), "requiredLimits: "},
      {"a string for a limit Dawn lacks", Json::object({{"maxBlasPrimitiveCount", "8"}}),
       "requiredLimits: "},
      {"a negative number", Json::object({{"maxBindGroups", -1}}), "requiredLimits: "},
      {"a fraction", Json::object({{"maxBindGroups", 4.5}}), "requiredLimits: "},
      {"a 32-bit limit above 2^32", Json::object({{"maxBindGroups", 4294967296}}),
       "requiredLimits: "},
      {"an unknown name", Json::object({{"maxEverything", "lots"}, {"maxBindGroups", 4}}), ""},
      {"not an object", Json::array({1, 2}), ""},
      {"a limit Dawn lacks, read but not passed on", Json::object({{"maxBlasPrimitiveCount", 8}}),
       ""},
      {"above the adapter's", Json::object({{"maxBindGroups", adapter.maxBindGroups + 1}}), "dawn"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Build({});
    Adapter();
    Json reply = Device({{"features", Json::array()}, {"limits", row.limits}});
    if (row.error_prefix.empty()) {
      EXPECT_FALSE(reply.contains("error")) << reply.dump();
      // Also holds for the row that asked for 8: the wire checks that value but does not hand it
      // on, so the device reports 0.
      EXPECT_EQ(reply["limits"]["maxBlasPrimitiveCount"], 0);
    } else {
      ASSERT_TRUE(reply.contains("error")) << reply.dump();
      const std::string text = reply["error"].get<std::string>();
      if (row.error_prefix == "dawn") {
        EXPECT_EQ(text.rfind("requiredLimits: ", 0), std::string::npos) << text;
        EXPECT_FALSE(text.empty());
      } else {
        EXPECT_EQ(text.rfind(row.error_prefix, 0), 0u) << text;
        // The text must be longer than the prefix, so that the page is told something about what
        // was wrong.
        EXPECT_GT(text.size(), row.error_prefix.size()) << text;
      }
      EXPECT_EQ(wire_->device(), nullptr);
    }
  }
}

TEST_P(WireDeviceTest, TheTextureDimensionsAreReadLikeEveryLimit) {
  Adapter();
  WGPULimits adapter{};
  wgpuAdapterGetLimits(wire_->adapter(), &adapter);
  Json reply = Device(
      {{"features", Json::array()}, {"limits", Json::object({{"maxTextureDimension2D", 16384}})}});
  // The expected result depends on the adapter. If it can do 16384, the request is granted and
  // only the 2D limit rises, while the 1D limit stays at its default of 8192; if it cannot, the
  // device is refused.
  if (adapter.maxTextureDimension2D >= 16384) {
    ASSERT_FALSE(reply.contains("error")) << reply.dump();
    EXPECT_EQ(reply["limits"]["maxTextureDimension2D"], 16384);
    EXPECT_EQ(reply["limits"]["maxTextureDimension1D"], 8192);
  } else {
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
  }
}

TEST_P(WireDeviceTest, HiddenIndirectFirstInstanceIsStillGranted) {
  Build({{"ZANTREL_WIRE_FI", "0"}});
  Json adapter = Adapter();
  // Checked before the skip, since the name must be hidden whether or not the adapter has the
  // feature.
  EXPECT_FALSE(Has(adapter["features"], "indirect-first-instance"));
  if (!wgpuAdapterHasFeature(wire_->adapter(), WGPUFeatureName_IndirectFirstInstance)) {
    GTEST_SKIP() << "this adapter has no indirect-first-instance";
  }
  Json device =
      Device({{"features", Json::array({"indirect-first-instance"})}, {"limits", Json::object()}});
  ASSERT_FALSE(device.contains("error")) << device.dump();
  // The setting takes the name out of both lists but does not refuse it: the reply leaves it out,
  // yet the check on the device itself finds it enabled.
  EXPECT_FALSE(Has(device["features"], "indirect-first-instance"));
  EXPECT_TRUE(wgpuDeviceHasFeature(wire_->device(), WGPUFeatureName_IndirectFirstInstance));
}

TEST_P(WireDeviceTest, AReloadedPageGetsTheLiveDeviceWhateverItAsks) {
  Adapter();
  Json first = Device({{"features", Json::array()}, {"limits", Json::object()}});
  ASSERT_FALSE(first.contains("error"));
  const WGPUDevice device = wire_->device();
  // Shares the buffer again on the same wire, without Build, so the device lives on as it would
  // when a page reloads. The writer still belongs to the earlier share, so this test writes no
  // records from here on.
  ASSERT_TRUE(wire_->ShareBuffer().ok());  // the new document's hello
  page_->Take();
  const std::string feature = SomeAdapterFeature();
  // An unknown feature and a limit given as a string would each be refused for a new device. The
  // reply matches the first one in all but its token, so neither was looked at.
  Json second = Device({{"features", Json::array({feature, "no-such-feature"})},
                        {"limits", Json::object({{"maxBindGroups", "x"}})}},
                       3);
  EXPECT_EQ(wire_->device(), device);
  EXPECT_EQ(second["k"], 3);
  EXPECT_EQ(second["features"], first["features"]);
  EXPECT_EQ(second["limits"], first["limits"]);
}

TEST_P(WireDeviceTest, ADestroyedDeviceIsLostThenReplacedByANewOne) {
  Adapter();
  ASSERT_FALSE(Device({{"features", Json::array()}, {"limits", Json::object()}}).contains("error"));
  ASSERT_TRUE(Run({Record(kOpEncoder, {kEncoder})}).empty());
  ASSERT_EQ(wire_->id_table_size(), kEncoder + 1);
  // A buffer's record and a view of the canvas texture, which the replacement forgets too.
  constexpr uint32_t kBuffer = 3, kCanvas = 4, kCanvasView = 5;
  // The three ids must not collide with the encoder, whose slot is used again after the
  // replacement. Being lower than 40, they also leave the table at its 41 entries.
  ASSERT_LT(kCanvasView, kEncoder);
  // Set before the records run, so that the view made of texture 4 is noted as a canvas view.
  wire_->SetCanvasTexture(kCanvas);
  ASSERT_TRUE(Run({testing::JsonRecord(kOpCreate, 1, kBuffer, R"({"size": 16, "usage": 8})"),
                   testing::JsonRecord(kOpCreate, 2, kCanvas, R"({"format": "rgba8unorm", "usage": 16})"),
                   Record(kOpViewDef, {kCanvas, kCanvasView})})
                  .empty());
  ASSERT_EQ(wire_->buffer_info().size(), 1u);
  ASSERT_EQ(wire_->canvas_views(), std::vector<uint32_t>{kCanvasView});

  // Read before the destroy is decoded, because the loss may wake the loop at any moment from then
  // on.
  const uint32_t wakes = wakes_.load(std::memory_order_acquire);
  ASSERT_TRUE(Run({Record(kOpDeviceDestroy, {})}).empty());
  std::vector<Json> lost = PumpLoss(wakes);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["reason"], "destroyed");
  EXPECT_TRUE(lost[0]["m"].is_string());
  EXPECT_TRUE(wire_->device_lost());

  // A map the old device never answered.
  wire_->TrackMap(77, zplatform::gpu::BufferHandle(), 0, 16, /*shadow=*/true);
  // Together with the tracked map above, this puts state on the wire that no record of the old
  // device would clear, so the checks below can tell a full reset from a partial one.
  wire_->SetCanvasConfigured(true);

  // The next request builds a new device with what it asks for, and nothing of the old one
  // stays behind.
  const std::string feature = SomeAdapterFeature();
  Json reply = Device({{"features", Json::array({feature})}, {"limits", Json::object()}}, 5);
  ASSERT_FALSE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(Strings(reply["features"]), std::vector<std::string>{feature});
  EXPECT_FALSE(wire_->device_lost());
  ASSERT_NE(wire_->device(), nullptr);
  // Only the new device has the feature (the old one was asked for none).
  EXPECT_TRUE(wgpuDeviceHasFeature(wire_->device(), FeatureOf(feature)));
  // An empty table means that ids of the old device lead nowhere. That is why the finish of
  // encoder 40 below is answered like one on a finished encoder.
  EXPECT_EQ(wire_->id_table_size(), 0u);
  EXPECT_TRUE(wire_->buffer_info().empty());
  EXPECT_FALSE(wire_->canvas_texture());
  EXPECT_TRUE(wire_->canvas_views().empty());
  EXPECT_EQ(wire_->pending_map_count() + wire_->shadow_map_count(), 0u);
  EXPECT_FALSE(wire_->canvas().configured);
  EXPECT_TRUE(wire_->poll_running());
  EXPECT_EQ(Run({Record(kOpFinish, {kEncoder, kCommands})}),
            std::vector<std::string>{"wire: finish() on a finished encoder"});

  // The new device works, and letting the old one go was no news to the page.
  EXPECT_TRUE(
      Run({Record(kOpEncoder, {kEncoder}), Record(kOpFinish, {kEncoder, kCommands})}).empty());
  // A last pump gives a late loss of the old device the chance to show up; an empty page proves
  // that it was not passed on.
  wire_->Pump();
  EXPECT_TRUE(page_->Take().empty());
}

TEST_P(WireDeviceTest, AReplacementThatFailsLeavesNoDevice) {
  Adapter();
  ASSERT_FALSE(Device({{"features", Json::array()}, {"limits", Json::object()}}).contains("error"));
  const uint32_t wakes = wakes_.load(std::memory_order_acquire);
  wgpuDeviceForceLoss(wire_->device(), WGPUDeviceLostReason_Unknown,
                      gpu::ToWgpuStringView("pulled"));
  std::vector<Json> lost = PumpLoss(wakes);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["reason"], "unknown");
  EXPECT_NE(lost[0]["m"].get<std::string>().find("pulled"), std::string::npos);

  Json refused =
      Device({{"features", Json::array({"no-such-feature"})}, {"limits", Json::object()}});
  EXPECT_EQ(refused["error"], "requiredFeatures: unknown feature no-such-feature");
  // The request fails on a name, yet the lost device is gone as well, and the lost flag with it.
  // The wire is back to having an adapter and no device, so the page can simply ask again.
  EXPECT_EQ(wire_->device(), nullptr);
  EXPECT_FALSE(wire_->device_lost());
  EXPECT_EQ(Run({Record(kOpEncoder, {kEncoder})}), std::vector<std::string>{"wire: no device"});
  // Without a device a destroy does nothing; the page asks again and gets one.
  EXPECT_TRUE(Run({Record(kOpDeviceDestroy, {})}).empty());
  EXPECT_FALSE(Device({{"features", Json::array()}, {"limits", Json::object()}}).contains("error"));
}

TEST_P(WireDeviceTest, OnlyLossesOfALiveDeviceAreQueued) {
  struct Row {
    WGPUDeviceLostReason reason;
    std::optional<std::string> queued;
  } rows[] = {
      {WGPUDeviceLostReason_Destroyed, "destroyed"},
      {WGPUDeviceLostReason_Unknown, "unknown"},
      {WGPUDeviceLostReason_CallbackCancelled, std::nullopt},
      {WGPUDeviceLostReason_FailedCreation, std::nullopt},
  };
  // The hooks are called by hand, so each reason can be tried without a device that really fails
  // in that way.
  const gpu::DeviceHooks hooks = wire_->DeviceHooks();
  for (const Row& row : rows) {
    hooks.on_lost(row.reason, "why");
    // TakeAll empties the queue, so each row sees just the event of its own call.
    std::vector<WireEvent> events = wire_->callback_queue()->events.TakeAll();
    if (!row.queued) {
      EXPECT_TRUE(events.empty()) << row.reason;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << row.reason;
    const auto* lost = std::get_if<DeviceLost>(&events[0]);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->reason, *row.queued);
    EXPECT_EQ(lost->message, "why");
  }
}

// The rows share one wire, so what one leaves behind is there for the next. A row that needs a
// live encoder therefore creates 40 again. The length in the last message counts the record's
// header: one header word and one payload word make 2.
TEST_P(WireDeviceTest, EncoderAndFinishRecords) {
  Adapter();
  ASSERT_FALSE(Device({{"features", Json::array()}, {"limits", Json::object()}}).contains("error"));
  struct Row {
    const char* name;
    std::vector<std::vector<uint32_t>> records;
    std::vector<std::string> errors;
  } rows[] = {
      {"an encoder finished",
       {Record(kOpEncoder, {kEncoder}), Record(kOpFinish, {kEncoder, kCommands})},
       {}},
      {"finished twice",
       {Record(kOpEncoder, {kEncoder}), Record(kOpFinish, {kEncoder, kCommands}),
        Record(kOpFinish, {kEncoder, kCommands + 1})},
       {"wire: finish() on a finished encoder"}},
      {"the id a released wrapper names",
       {Record(kOpFinish, {0, kCommands})},
       {"wire: finish() on a finished encoder"}},
      {"a pass ended through id 0",
       {Record(kOpSelect, {0}), Record(kOpEndPass, {})},
       {"wire: end() without a pass"}},
      {"an encoder out of range",
       {Record(kOpEncoder, {kMaxClientId})},
       {"wire: client id 1048576 out of range"}},
      {"a command buffer out of range",
       {Record(kOpEncoder, {kEncoder}), Record(kOpFinish, {kEncoder, kMaxClientId})},
       {"wire: client id 1048576 out of range"}},
      {"finish without its command buffer id",
       {Record(kOpFinish, {kEncoder})},
       {"wire: record 23 overruns its length 2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Run(row.records), row.errors);
  }
}

TEST_P(WireDeviceTest, AFinishedEncodersCommandsRunOnTheQueue) {
  Adapter();
  ASSERT_FALSE(Device({{"features", Json::array()}, {"limits", Json::object()}}).contains("error"));
  ASSERT_TRUE(Run({Record(kOpEncoder, {kEncoder})}).empty());
  // The slot's type shows the state of the object: it holds an encoder until the finish, then
  // nothing, and the command buffer appears under its own id.
  EXPECT_TRUE(std::holds_alternative<gpu::CommandEncoderHandle>(wire_->Slot(kEncoder)));
  ASSERT_TRUE(Run({Record(kOpFinish, {kEncoder, kCommands})}).empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kEncoder)));
  // Moves the command buffer out of the table, so the test owns it and it lives until after the
  // submit. A slot of another type would make std::get throw.
  auto commands = std::get<gpu::CommandBufferHandle>(wire_->TakeSlot(kCommands));
  ASSERT_TRUE(commands);
  std::optional<zwebgpu::ImplError> error;
  {
    // The capture must be open around the submit, and its error is taken before the block closes
    // it.
    zwebgpu::ErrorCapture capture;
    const WGPUCommandBuffer raw = commands.get();
    WGPUQueue queue = wgpuDeviceGetQueue(wire_->device());
    wgpuQueueSubmit(queue, 1, &raw);
    // wgpuDeviceGetQueue returns a reference that the caller owns, so it has to be released here.
    wgpuQueueRelease(queue);
    error = capture.Take();
  }
  // The message is read only if the check fails, so an empty optional is not dereferenced.
  EXPECT_FALSE(error) << error->message;
}

// Runs every TEST_P above once per backend. The plain TESTs at the top need no wire and run once.
INSTANTIATE_TEST_SUITE_P(Backends, WireDeviceTest,
                         ::testing::Values(gpu::Backend::kNull, gpu::Backend::kVulkan),
                         [](const ::testing::TestParamInfo<gpu::Backend>& info) {
                           // The backend's name becomes the end of the test's name, so a failure
                           // shows at once which backend it came from.
                           return std::string(gpu::BackendName(info.param));
                         });

}  // namespace
}  // namespace zantrel_host::wire
