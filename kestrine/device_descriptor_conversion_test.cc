// The converters of the adapter request's options, the device descriptor and the shader module
// descriptor through V8: defaults, member order, the never-read default queue, and the error
// texts with their member contexts.
#include <gtest/gtest.h>

#include <v8-script.h>

#include <functional>
#include <memory>
#include <string>

#include "kestrine/adapter_gen.h"
#include "kestrine/adapter_options.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/shader_module_gen.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

// Handed to all three converters, so the shader module errors below start with requestDevice too.
constexpr std::string_view kPrefix = "Failed to execute 'requestDevice' on 'GPUAdapter'";

// Each test gets its own runtime, evaluates a source text to a V8 value, runs one converter on it
// and compares a rendered string, so that results and failures fit in the same table column.
class DescriptorConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = testing::MakeRuntime();
    // Getters in a test's source push their names here; the log starts empty because the runtime
    // is new for each test. The trailing 'ok' gives Eval a known result to compare.
    ASSERT_EQ(testing::Eval(*runtime_, "globalThis.reads = []; 'ok'"), "ok");
  }

  // Converts the value of `source` with `convert`; `show` renders the result. The error's
  // message when the conversion fails, "threw" for a script exception.
  template <typename T>
  std::string Convert(std::string_view source,
                      Converted<T> (*convert)(ConvScope&, v8::Local<v8::Value>, Prefix,
                                              const ErrorContext&),
                      const std::function<std::string(const T&)>& show) {
    // Opened before the first V8 handle is made and held until the result is rendered, since the
    // locals below live in it.
    zrt::Runtime::Scope scope(*runtime_);
    v8::Isolate* isolate = runtime_->isolate();
    v8::Local<v8::Context> context = runtime_->context();
    // Catches what a conversion throws, so that no exception is left pending in the isolate on
    // return. It does not help a source that fails to compile or run: ToLocalChecked ends the
    // process on an empty result, so the sources themselves must be valid.
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> value =
        v8::Script::Compile(context, v8::String::NewFromUtf8(isolate, source.data(),
                                                             v8::NewStringType::kNormal,
                                                             static_cast<int>(source.size()))
                                         .ToLocalChecked())
            .ToLocalChecked()
            ->Run(context)
            .ToLocalChecked();
    ConvScope conv = ConvScope::For(*runtime_);
    Converted<T> converted = convert(conv, value, kPrefix, ArgumentContext(1));
    // A script exception is told apart from a conversion error first, because its text belongs to
    // the script and only the fact that it was thrown is compared.
    if (!converted.ok()) {
      if (converted.error()->kind == ConversionErrorKind::kException) return "threw";
      return converted.error()->Message();
    }
    return show(converted.value());
  }

  // The logged names in the order they were read, with a space between them. Call it after
  // Convert, which is what runs the getters.
  std::string Reads() { return testing::Eval(*runtime_, "reads.join(' ')"); }

  std::unique_ptr<zrt::Runtime> runtime_;
};

// An unset preference is shown as "absent", so it cannot be mistaken for one of the enumeration's
// names.
std::string ShowOptions(const GPURequestAdapterOptions& o) {
  std::string preference = "absent";
  if (o.powerPreference) preference = std::string(NameOf(*o.powerPreference));
  return o.featureLevel + "," + (o.forceFallbackAdapter ? "fallback" : "-") + "," + preference;
}

// Each required feature is printed as its own native:webgpu pair in decimal, which keeps order and
// duplicates visible: timestamp-query is bit 7 of the second word and shows as 0:128.
std::string ShowDescriptor(const GPUDeviceDescriptor& d) {
  std::string out = "label=" + d.label + " features=";
  for (const zwebgpu::FeatureWords& words : d.requiredFeatures) {
    out += std::to_string(words.native) + ":" + std::to_string(words.webgpu) + ";";
  }
  out += " limits=";
  // A limit given as undefined is kept as an entry without a value, and is printed differently
  // from a limit that is not there at all.
  for (const auto& [name, value] : d.requiredLimits) {
    out += name + "=" + (value ? std::to_string(*value) : "undefined") + ";";
  }
  return out;
}

// The bar is always printed, so two empty strings show as a lone "|".
std::string ShowShaderDescriptor(const GPUShaderModuleDescriptor& d) {
  return d.label + "|" + d.code;
}

// Undefined, null and an empty object all give the defaults, and a member set to undefined counts
// as absent. Other values are coerced where the type allows it: 1 turns the fallback flag on and
// the number 5 becomes the string "5".
TEST_F(DescriptorConversionTest, AdapterOptions) {
  const std::string member = std::string(kPrefix) + ": 'powerPreference' of "
                             "'GPURequestAdapterOptions' (Argument 1) ";
  struct Case {
    // Object literals stand in parentheses, because a script that begins with a brace is parsed as
    // a block.
    const char* source;
    std::string shown;
  } cases[] = {
      {"undefined", "core,-,absent"},
      {"null", "core,-,absent"},
      {"({})", "core,-,absent"},
      {"({featureLevel: 'compatibility', forceFallbackAdapter: 1, powerPreference: "
       "'low-power'})",
       "compatibility,fallback,low-power"},
      {"({featureLevel: 5, powerPreference: undefined})", "5,-,absent"},
      {"({powerPreference: 'high-performance'})", "core,-,high-performance"},
      {"({powerPreference: 'fast'})",
       member + "can not be converted to 'GPUPowerPreference' because 'fast' is not a valid "
                "enum value"},
      // An enumeration takes strings only; a String object is not converted.
      {"({powerPreference: new String('low-power')})", member + "can not be converted to a enum"},
      {"7", std::string(kPrefix) + ": Argument 1 can not be converted to a dictionary"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert<GPURequestAdapterOptions>(c.source, &ConvertGPURequestAdapterOptions,
                                                ShowOptions),
              c.shown)
        << c.source;
  }
  // No preference maps to Dawn's undefined value, so leaving the member out does not choose a
  // power class for the script.
  EXPECT_EQ(adapter::DawnPowerPreferenceOf(std::nullopt), WGPUPowerPreference_Undefined);
  EXPECT_EQ(adapter::DawnPowerPreferenceOf(GPUPowerPreference::kLowPower),
            WGPUPowerPreference_LowPower);
  EXPECT_EQ(adapter::DawnPowerPreferenceOf(GPUPowerPreference::kHighPerformance),
            WGPUPowerPreference_HighPerformance);
}

// Conversion checks shapes and ranges only. An unknown limit name, a limit without a value and a
// repeated feature all pass through as given; merging features and judging limits is left to
// PlanDeviceRequest. The throwing defaultQueue getter would show as "threw" if the converter read
// it.
TEST_F(DescriptorConversionTest, DeviceDescriptor) {
  const std::string empty = "label= features= limits=";
  // Ends without a space, unlike the limits text below, because ", index N" follows directly. A
  // plain string is walked as a sequence of characters, so 'timestamp-query' fails on 't' at index
  // 0.
  const std::string features = std::string(kPrefix) +
                               ": 'requiredFeatures' of 'GPUDeviceDescriptor' (Argument 1)";
  // The range ends at 2 ** 53 - 1, the largest integer a script number holds exactly: that value
  // passes, while 2 ** 53 and -1 are refused. The message names requiredLimits and not the key
  // that failed.
  const std::string limits =
      std::string(kPrefix) + ": 'requiredLimits' of 'GPUDeviceDescriptor' (Argument 1) ";
  struct Case {
    const char* source;
    std::string shown;
  } cases[] = {
      {"undefined", empty},
      {"null", empty},
      {"({})", empty},
      {"({get defaultQueue() { throw new Error('read'); }})", empty},
      {"({label: 'dev', requiredFeatures: ['timestamp-query', 'depth-clip-control', "
       "'timestamp-query']})",
       "label=dev features=0:128;0:1;0:128; limits="},
      {"({requiredFeatures: ['experimental-ray-query']})",
       "label= features=4294967296:0; limits="},
      {"({requiredLimits: {maxBindGroups: undefined, maxBufferSize: 2 ** 32, noSuch: 1}})",
       "label= features= limits=maxBindGroups=undefined;maxBufferSize=4294967296;noSuch=1;"},
      {"({requiredLimits: {maxBindGroups: 2 ** 53 - 1}})",
       "label= features= limits=maxBindGroups=9007199254740991;"},
      {"({requiredFeatures: ['timestamp-query', 'nope']})",
       features + ", index 1 can not be converted to 'GPUFeatureName' because 'nope' is not a "
                  "valid enum value"},
      {"({requiredFeatures: 'timestamp-query'})",
       features + ", index 0 can not be converted to 'GPUFeatureName' because 't' is not a "
                  "valid enum value"},
      {"({requiredLimits: {maxBindGroups: -1}})",
       limits + "is outside the accepted range of $0 to $9007199254740991, inclusive"},
      {"({requiredLimits: {maxBufferSize: 2 ** 53}})",
       limits + "is outside the accepted range of $0 to $9007199254740991, inclusive"},
      {"({requiredLimits: 4})", limits + "can not be converted to a record"},
      {"4", std::string(kPrefix) + ": Argument 1 can not be converted to a dictionary"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert<GPUDeviceDescriptor>(c.source, &ConvertGPUDeviceDescriptor, ShowDescriptor),
              c.shown)
        << c.source;
  }
}

// The literal declares its getters in another order than the log shows, so the log proves the
// converter's own order. The bad feature name stops the conversion before requiredLimits is read.
TEST_F(DescriptorConversionTest, DeviceDescriptorMembersInOrderUntilTheFirstFailure) {
  // Only the start of the message is compared, as the table above covers the full text. A result
  // that is not a conversion error, such as "threw", still fails here.
  EXPECT_EQ(Convert<GPUDeviceDescriptor>(R"js(({
      get requiredLimits() { reads.push('requiredLimits'); return {}; },
      get requiredFeatures() { reads.push('requiredFeatures'); return ['nope']; },
      get label() { reads.push('label'); return 'x'; },
      get defaultQueue() { reads.push('defaultQueue'); return {}; },
    }))js",
                                         &ConvertGPUDeviceDescriptor, ShowDescriptor)
                .substr(0, std::string(kPrefix).size()),
            kPrefix);
  // Read after the conversion has finished; a requiredLimits or defaultQueue entry here would mean
  // that a member was read after the failure or out of order.
  EXPECT_EQ(Reads(), "label requiredFeatures");
}

// The code member must be present but may be empty, and the label falls back to an empty string.
TEST_F(DescriptorConversionTest, ShaderModuleDescriptor) {
  const std::string missing = std::string(kPrefix) +
                              ": Argument 1 can not be converted to 'GPUShaderModuleDescriptor' "
                              "because 'code' is required in 'GPUShaderModuleDescriptor'";
  EXPECT_EQ(Convert<GPUShaderModuleDescriptor>("({code: 'fn f() {}', label: 'm'})",
                                               &ConvertGPUShaderModuleDescriptor,
                                               ShowShaderDescriptor),
            "m|fn f() {}");
  EXPECT_EQ(Convert<GPUShaderModuleDescriptor>("({code: ''})", &ConvertGPUShaderModuleDescriptor,
                                               ShowShaderDescriptor),
            "|");
  // Undefined and null count as an empty dictionary, so the error is about the missing member and
  // not about the argument's type.
  EXPECT_EQ(Convert<GPUShaderModuleDescriptor>("undefined", &ConvertGPUShaderModuleDescriptor,
                                               ShowShaderDescriptor),
            missing);
  EXPECT_EQ(Convert<GPUShaderModuleDescriptor>("null", &ConvertGPUShaderModuleDescriptor,
                                               ShowShaderDescriptor),
            missing);
}

}  // namespace
}  // namespace kestrine
