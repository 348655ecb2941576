/*
 * Pins how a start chooses its safe mode, which features it withholds and what it prints. The
 * first tests take the inputs alone: the failed-start count from the guard's JSON, the adapter
 * description with its driver texts, and the adapter's JSON form. The last test runs a table
 * through the whole path: a row's options and adapter go into DecideStart, the decision is applied
 * to those same options, and the options, the JSON and the lines are compared with the row. The
 * tests share constants and builders but no changing state.
 */
#include "host/src/product/start_decision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/product/gpu_info.h"
#include "host/src/product/messages.h"

namespace zantrel_host {
namespace {

using Json = nlohmann::ordered_json;
using testing::ElementsAreArray;

// 64 bits wide because heap sizes below pass 4 GiB: 8192 * kMiB is 2^33, which would wrap to 0 in
// 32 bits.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// A pending start counts as one more failure on top of `fails`: 1 and pending gives 2. A `fails`
// that is a text, negative or a floating-point number counts as 0, so with pending true the result
// is 1. `pending` itself counts only as the JSON value true, not as a text. At 4294967295 the
// extra one is dropped, since a wrap to 0 would make the worst record look like a first start.
TEST(StartDecisionTest, FailedStartsFromTheGuard) {
  const struct {
    const char* host;
    uint32_t failed;
  } cases[] = {
      {R"({})", 0},
      {R"({"guard": {"fails": 1, "pending": true}})", 2},
      {R"({"guard": {"fails": 5, "pending": false}})", 5},
      {R"({"guard": {"fails": "3"}})", 0},  // a text is not a count
      {R"({"guard": {"fails": "3", "pending": true}})", 1},
      {R"({"guard": {"fails": -1, "pending": true}})", 1},
      {R"({"guard": {"fails": 2.0}})", 0},
      {R"({"guard": {"fails": 4294967301}})", 5},  // its low 32 bits
      {R"({"guard": {"fails": 4294967295, "pending": true}})", 4294967295},  // no wrap to 0
      {R"({"guard": {"fails": 1, "pending": "true"}})", 1},
      {R"({"guard": [1, true]})", 0},
      {R"({"guard": {"pending": true}})", 1},
  };
  // The JSON goes into the message because these cases have no names.
  for (const auto& c : cases) EXPECT_EQ(FailedStarts(Json::parse(c.host)), c.failed) << c.host;
}

// Name and device id are fixed, which is why the expected lines below contain `Card` and
// `10de:1234`. Ray tracing is set afterwards, since DescribeAdapter has no parameter for it.
GpuInfo Adapter(uint32_t vendor, std::string_view driver, uint64_t heap, bool rt = false) {
  GpuInfo gpu = DescribeAdapter("Card", driver, vendor, 0x1234, heap);
  gpu.ray_tracing_1_1 = rt;
  return gpu;
}

// NVIDIA's own version is the last five digits of the Windows one: 32.0.15.6094 ends in 5 and
// 6094, so 56094 becomes 560.94. A text that is not four 16-bit words, such as 1.2.3.70000 with
// 70000 above 65535, gives its first two numbers instead, and one without numbers gives an empty
// text.
TEST(StartDecisionTest, DriverTextsAndLargeMemory) {
  const struct {
    uint32_t vendor;
    const char* driver;
    const char* nv;
  } cases[] = {
      {kNvidiaVendor, "31.0.15.5222", "552.22"},
      {kNvidiaVendor, "32.0.15.6094", "560.94"},
      {kNvidiaVendor, "32.0.15.6000", "560.00"},
      {kNvidiaVendor, "NVIDIA: 560.94", "560.94"},
      {kNvidiaVendor, "NVIDIA 555.42.02", "555.42"},
      {kNvidiaVendor, "1.2.3.70000", "1.2"},  // not four 16-bit words
      {kNvidiaVendor, "no version", ""},
      {kNvidiaVendor, "", ""},
      {0x1002, "32.0.15.6094", ""},  // only NVIDIA has the form
      {0x10005, "Mesa 25.0.7", ""},
  };
  for (const auto& c : cases) {
    const GpuInfo gpu = Adapter(c.vendor, c.driver, 0);
    EXPECT_EQ(gpu.driver, c.driver);
    EXPECT_EQ(gpu.driver_nv, c.nv) << c.driver << " on " << c.vendor;
  }
  // The limit is exclusive: exactly 512 MiB is still small, one byte more is large.
  EXPECT_FALSE(Adapter(0x8086, "", 512 * kMiB).large_memory);
  EXPECT_TRUE(Adapter(0x8086, "", 512 * kMiB + 1).large_memory);
  EXPECT_FALSE(Adapter(0x8086, "", 0).large_memory);  // heaps not reported
}

TEST(StartDecisionTest, GpuInformationWithoutAnAdapter) {
  // Whole dumps are compared, so the order of the keys is part of the check. Without an adapter
  // the keys stay, with empty or zero values, and rayQuery is false although true is passed in;
  // the safe mode still comes through.
  EXPECT_EQ(GpuInfoJson(std::nullopt, true, 2).dump(),
            R"({"vendor":0,"device":0,"subsys":0,"name":"","driver":"","driverNv":"",)"
            R"("featureLevel":"","rayQuery":false,"safeMode":2})");
  const GpuInfo nv = DescribeAdapter("RTX", "32.0.15.6094", kNvidiaVendor, 0x2786, 8192 * kMiB);
  // Ids are written in decimal: 0x10de is 4318 and 0x2786 is 10118. rayQuery follows the argument,
  // although this test never sets ray_tracing_1_1 on the adapter.
  EXPECT_EQ(GpuInfoJson(nv, true, 0).dump(),
            R"({"vendor":4318,"device":10118,"subsys":0,"name":"RTX","driver":"32.0.15.6094",)"
            R"("driverNv":"560.94","featureLevel":"","rayQuery":true,"safeMode":0})");
}

// One start: its inputs, then what must come out. The rows use designated initializers, which C++
// accepts only in declaration order, so moving a field here means reordering the rows.
struct Row {
  const char* name;
  std::optional<uint32_t> failed{};  // none: no data folder
  std::optional<GpuInfo> adapter{};
  bool product = true;
  bool page = true;
  // None differs from an explicit 0: none leaves the guard's mode in force, while 0 overrides it.
  std::optional<uint8_t> safe_mode_option{};
  bool no_ray_query = false;
  bool dxc = true;
  // Expected.
  uint8_t safe_mode = 0;
  // True by default, as OptionsOf requests them, so a row names only the features its decision
  // turns off.
  bool sl = true, fsr = true, xess = true, fg = true;
  bool wire_native = false;
  // Not the opposite of `ray_query`: a small Intel adapter, a missing shader compiler or an
  // adapter without ray tracing leaves both false, while a safe mode or --caps -rayquery sets this
  // one.
  bool ray_query_off = false;
  bool ray_query = false;
  std::vector<std::string> lines{};
};

// Requests each feature, so one found off after ApplyTo was turned off by the decision and not by
// a missing request.
Options OptionsOf(const Row& row) {
  Options options;
  options.product = row.product;
  if (row.page) options.page_url = "https://game.example/";
  options.sl = options.fsr = options.xess = true;
  options.fg = FgVariant::kHwnd;
  options.safe_mode = row.safe_mode_option;
  options.no_ray_query = row.no_ray_query;
  return options;
}

// The rows together show which input wins. The guard gives mode 0 for up to one failed start, 1
// for two, and 2 for three or five. A --safe-mode value replaces that mode, though the guard's
// line still reports its own. A page without an adapter ends in mode 2 even with --safe-mode 0,
// but a script without one keeps the mode it was given.
TEST(StartDecisionTest, SafeModesOptionsAndLines) {
  const GpuInfo nvidia_rt = Adapter(kNvidiaVendor, "32.0.15.6094", 8192 * kMiB, true);
  const GpuInfo amd = Adapter(0x1002, "31.0.24033.1003", 16384 * kMiB, true);
  // Differs from the next adapter only in its heap, so their two rows test the memory size alone.
  const GpuInfo intel_small = Adapter(kIntelVendor, "31.0.101.5333", 128 * kMiB, true);
  const GpuInfo intel_large = Adapter(kIntelVendor, "31.0.101.5333", 8192 * kMiB, true);
  // Built without the helper because it needs its own name and a device id of 0, printed as
  // 10005:0000.
  const GpuInfo cpu = DescribeAdapter("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa 25.0.7", 0x10005,
                                      0, 24103 * kMiB);
  // The first row spells this text out, which ties msg::GpuLine to a literal; with the function on
  // both sides of every comparison, a wrong format would pass.
  const std::string nv_line = msg::GpuLine(nvidia_rt, true, 0);
  const std::vector<Row> rows = {
      {.name = "first start on an NVIDIA adapter with ray tracing",
       .failed = 0, .adapter = nvidia_rt, .ray_query = true,
       .lines = {"[host] gpu Card 10de:1234 driver 32.0.15.6094 (560.94) FL  ray query true | safe mode 0"}},
      {.name = "one failed start: no line yet",
       .failed = 1, .adapter = nvidia_rt, .ray_query = true, .lines = {nv_line}},
      {.name = "two failed starts: safe mode 1",
       .failed = 2, .adapter = nvidia_rt, .safe_mode = 1, .sl = false, .fsr = false,
       .xess = false, .fg = false, .ray_query_off = true,
       .lines = {"[host] 2 failed starts in a row: safe mode 1", msg::GpuLine(nvidia_rt, false, 1)}},
      {.name = "five failed starts: safe mode 2, the page keeps its own WebGPU",
       .failed = 5, .adapter = nvidia_rt, .safe_mode = 2, .sl = false, .fsr = false,
       .xess = false, .fg = false, .wire_native = true, .ray_query_off = true,
       .lines = {msg::FailedStartsLine(5, 2), msg::GpuLine(nvidia_rt, false, 2)}},
      {.name = "three failed starts with --safe-mode 0: the line says 2, the run keeps 0",
       .failed = 3, .adapter = nvidia_rt, .safe_mode_option = 0, .safe_mode = 0,
       .ray_query = true, .lines = {msg::FailedStartsLine(3, 2), nv_line}},
      {.name = "a page without an adapter and --safe-mode 0",
       .failed = 0, .adapter = std::nullopt, .safe_mode_option = 0, .safe_mode = 2, .sl = false,
       .fsr = false, .xess = false, .fg = false, .wire_native = true, .ray_query_off = true,
       .lines = {std::string(msg::kNoUsableAdapter)}},
      {.name = "the guard's line before the no-adapter line",
       .failed = 2, .adapter = std::nullopt, .safe_mode = 2, .sl = false, .fsr = false,
       .xess = false, .fg = false, .wire_native = true, .ray_query_off = true,
       .lines = {msg::FailedStartsLine(2, 1), std::string(msg::kNoUsableAdapter)}},
      {.name = "a script without an adapter: nothing printed, the chosen mode stays",
       .failed = std::nullopt, .adapter = std::nullopt, .product = false, .page = false,
       .safe_mode_option = 1, .safe_mode = 1, .sl = false, .fsr = false, .xess = false,
       .fg = false, .ray_query_off = true},
      {.name = "a script without an adapter and without a safe mode",
       .failed = std::nullopt, .adapter = std::nullopt, .product = false, .page = false},
      {.name = "a --wire page (no guard) with --safe-mode 2",
       .failed = std::nullopt, .adapter = cpu, .product = false, .safe_mode_option = 2,
       .safe_mode = 2, .sl = false, .fsr = false, .xess = false, .fg = false,
       .wire_native = true, .ray_query_off = true, .lines = {msg::GpuLine(cpu, false, 2)}},
      {.name = "an AMD adapter in product mode: Streamline off, the others stay",
       .failed = 0, .adapter = amd, .sl = false, .ray_query = true,
       .lines = {msg::GpuLine(amd, true, 0)}},
      {.name = "an AMD adapter outside product mode keeps Streamline",
       .failed = std::nullopt, .adapter = amd, .product = false, .ray_query = true,
       .lines = {msg::GpuLine(amd, true, 0)}},
      {.name = "the CPU adapter in product mode",
       .failed = 0, .adapter = cpu, .sl = false,
       .lines = {"[host] gpu llvmpipe (LLVM 15.0.6, 256 bits) 10005:0000 driver Mesa 25.0.7 FL  "
                 "ray query false | safe mode 0"}},
      {.name = "an Intel adapter with 128 MiB never gets ray queries",
       .failed = 0, .adapter = intel_small, .sl = false,
       .lines = {msg::GpuLine(intel_small, false, 0)}},
      {.name = "an Intel adapter with 8 GiB gets them",
       .failed = 0, .adapter = intel_large, .sl = false, .ray_query = true,
       .lines = {msg::GpuLine(intel_large, true, 0)}},
      {.name = "no shader compiler: no ray queries",
       .failed = 0, .adapter = nvidia_rt, .dxc = false,
       .lines = {msg::GpuLine(nvidia_rt, false, 0)}},
      {.name = "--caps -rayquery: withheld from the page too",
       .failed = 0, .adapter = nvidia_rt, .no_ray_query = true, .ray_query_off = true,
       .lines = {msg::GpuLine(nvidia_rt, false, 0)}},
      {.name = "an adapter without ray tracing",
       .failed = 0, .adapter = Adapter(kNvidiaVendor, "", 8192 * kMiB, false),
       .lines = {msg::GpuLine(Adapter(kNvidiaVendor, "", 8192 * kMiB, false), false, 0)}},
  };
  for (const Row& row : rows) {
    // The expectations below do not say which row they belong to; the trace adds its name to a
    // failure.
    SCOPED_TRACE(row.name);
    Options options = OptionsOf(row);
    // Runs before ApplyTo, so the decision sees the options as requested.
    const StartDecision decision = DecideStart(row.failed, row.adapter, options, row.dxc);
    decision.ApplyTo(options);
    EXPECT_EQ(decision.safe_mode, row.safe_mode);
    EXPECT_EQ(options.sl, row.sl);
    EXPECT_EQ(options.fsr, row.fsr);
    EXPECT_EQ(options.xess, row.xess);
    EXPECT_EQ(options.fg.has_value(), row.fg);
    EXPECT_EQ(options.wire_native, row.wire_native);
    EXPECT_EQ(decision.ray_query_off, row.ray_query_off);
    EXPECT_EQ(decision.gpu["rayQuery"], row.ray_query);
    // The JSON carries the mode a second time and must agree with the decision.
    EXPECT_EQ(decision.gpu["safeMode"], row.safe_mode);
    EXPECT_EQ(decision.gpu["vendor"], row.adapter ? row.adapter->vendor : 0);
    // Order and number count too: the guard's line comes before the adapter's, and an empty list
    // means that nothing may be printed.
    EXPECT_THAT(decision.lines, ElementsAreArray(row.lines));
  }
}

}  // namespace
}  // namespace zantrel_host
