#include "kestrine/test_classes.h"

#include <v8-primitive.h>

#include <charconv>
#include <cstdio>
#include <sstream>

#include "kestrine/feature_name.h"
#include "kestrine/layout_choice.h"
#include "kestrine/masks.h"
#include "kestrine/sequence_or_dictionary.h"
#include "kestrine/webidl_refs.h"
#include "kestrine/webidl_shared_gen.h"
#include "runtime/op.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace kestrine::testing {

// One instance for the process; nothing here resets it, so counts add up until a caller does.
Counters& counters() {
  static Counters kCounters;
  return kCounters;
}

// Counts the destruction of the native record, which shows when its last owner has let it go.
TestBuffer::~TestBuffer() { ++counters().buffers_released; }

namespace {

// ---- Describing converted values -----------------------------------------------------------

std::string Describe(bool v) { return v ? "true" : "false"; }
std::string Describe(double v) {
  char text[64];
  // Writes the shortest text that reads back as the same double, such as 0.1 or 1e+21. That needs
  // far fewer than 64 characters, so the error code goes unread.
  auto end = std::to_chars(text, text + sizeof(text), v).ptr;
  return std::string(text, end);
}
// Widening makes the float's rounding visible: 0.1f prints as 0.10000000149011612.
std::string Describe(float v) { return Describe(static_cast<double>(v)); }
// bool is integral too, but its non-template overload wins, so it prints as true or false.
template <typename T>
  requires std::is_integral_v<T>
std::string Describe(T v) {
  return std::to_string(v);
}
std::string Describe(const std::string& v) { return v; }
std::string Describe(ObjectRef ref) { return std::string(InfoOf(ref->class_id()).name); }
std::string Describe(GPUTextureFormat v) { return std::string(NameOf(v)); }
std::string Describe(HalAlphaMode v) { return std::string(NameOf(v)); }
// Tells which form of the union the script passed: an extent of 1, 2, 3 prints as "seq 1,2,3" or
// "dict 1,2,3".
std::string Form(UnionForm form) { return form == UnionForm::kSequence ? "seq " : "dict "; }
std::string Describe(const GPUExtent3D& v) {
  return Form(v.form) + Describe(v.width) + "," + Describe(v.height) + "," +
         Describe(v.depthOrArrayLayers);
}
std::string Describe(const GPUOrigin3D& v) {
  return Form(v.form) + Describe(v.x) + "," + Describe(v.y) + "," + Describe(v.z);
}
std::string Describe(const GPUColor& v) {
  return Form(v.form) + Describe(v.r) + "," + Describe(v.g) + "," + Describe(v.b) + "," +
         Describe(v.a);
}
std::string Describe(const zwebgpu::FeatureWords& v) {
  char text[80];
  // At most 51 characters plus the terminator, which fits in 80. A zero word prints as plain 0,
  // since %# adds 0x only to nonzero values.
  std::snprintf(text, sizeof(text), "native=%#llx webgpu=%#llx",
                static_cast<unsigned long long>(v.native),
                static_cast<unsigned long long>(v.webgpu));
  return text;
}
std::string Describe(const LayoutChoice& v) { return v.is_auto() ? "auto" : Describe(v.layout); }
template <typename T>
std::string Describe(const std::optional<T>& v) {
  // For a fundamental T the inner call finds only overloads declared above this point, so the
  // order of these functions matters.
  return v ? Describe(*v) : "absent";
}
template <typename T>
std::string Describe(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + Describe(v[i]);
  return out + "]";
}
// More specialised than the vector template above, so lists of name and value pairs land here and
// print like {a:1,b:2}.
template <typename T>
std::string Describe(const std::vector<std::pair<std::string, T>>& v) {
  std::string out = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    out += (i ? "," : "") + v[i].first + ":" + Describe(v[i].second);
  }
  return out + "}";
}
std::string Describe(const HalCanvasConfiguration& v) {
  return "alphaMode=" + Describe(v.alphaMode) + " device=" + Describe(v.device) +
         " format=" + Describe(v.format) + " usage=" + Describe(v.usage) +
         " viewFormats=" + Describe(v.viewFormats);
}
std::string Describe(const GPUExtent3DDict& v) {
  return Describe(v.width) + "," + Describe(v.height) + "," + Describe(v.depthOrArrayLayers);
}
std::string Describe(const GPUColorDict& v) {
  return Describe(v.r) + "," + Describe(v.g) + "," + Describe(v.b) + "," + Describe(v.a);
}

// ---- The probe -----------------------------------------------------------------------------

template <auto kConvert>
std::string Probe(Call& /*call*/, ProbeDevice& /*device*/, typename Arg<kConvert>::Value value) {
  // Reached only with a converted value, so the count stays put when a conversion fails.
  ++counters().bodies_run;
  return Describe(value);
}

// Uses one converter both for the argument and for Probe's parameter type, so the two cannot
// disagree.
template <auto kConvert>
EntryDef ProbeEntry(std::string_view name) {
  return Method<&Probe<kConvert>, Arg<kConvert>>(name);
}

std::string Pair(Call& /*call*/, ProbeDevice& /*device*/, uint32_t a, uint32_t b) {
  ++counters().bodies_run;
  return Describe(a) + "," + Describe(b);
}

// Carries the id of the device class, which is how TestClasses finds the slot to replace. Several
// integer converters appear with different options, so one input, such as -1, can be compared
// across them.
const ClassDef& ProbeDeviceClass() {
  static const ClassDef kDef{
      ClassId::kGPUDevice,
      {
          ProbeEntry<&ConvertUnsignedLong<kEnforceRange>>("enforcedU32"),
          ProbeEntry<&ConvertUnsignedLong<kClamp>>("clampedU32"),
          ProbeEntry<&ConvertUnsignedLong<kNoIntOptions>>("plainU32"),
          ProbeEntry<&ConvertUnsignedShort<kEnforceRange>>("enforcedU16"),
          ProbeEntry<&ConvertLong<kNoIntOptions>>("plainI32"),
          ProbeEntry<&ConvertLong<kClamp>>("clampedI32"),
          ProbeEntry<&ConvertUnsignedLongLong<kEnforceRange>>("enforcedU64"),
          ProbeEntry<&ConvertUnsignedLongLong<kNoIntOptions>>("plainU64"),
          ProbeEntry<&ConvertLongLong<kNoIntOptions>>("plainI64"),
          ProbeEntry<&ConvertFloat>("float"),
          ProbeEntry<&ConvertDouble>("double"),
          ProbeEntry<&ConvertUnrestrictedDouble>("unrestrictedDouble"),
          ProbeEntry<&ConvertBoolean>("boolean"),
          ProbeEntry<&ConvertDOMString>("domString"),
          ProbeEntry<&ConvertByteString>("byteString"),
          ProbeEntry<&ConvertSequence<uint32_t, &ConvertUnsignedLong<kEnforceRange>>>(
              "sequenceU32"),
          ProbeEntry<&ConvertRecord<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>>(
              "recordU64"),
          ProbeEntry<&ConvertOptional<uint32_t, &ConvertUnsignedLong<kEnforceRange>>>(
              "optionalU32"),
          ProbeEntry<&ConvertNullable<uint32_t, &ConvertUnsignedLong<kEnforceRange>>>(
              "nullableU32"),
          ProbeEntry<&ConvertOptional<ObjectRef, &ConvertRef<ClassId::kGPUBuffer>>>(
              "optionalBuffer"),
          ProbeEntry<&ConvertRef<ClassId::kGPUBuffer>>("buffer"),
          ProbeEntry<&ConvertRef<ClassId::kGPUExternalTexture>>("externalTexture"),
          ProbeEntry<&ConvertGPUTextureFormat>("textureFormat"),
          ProbeEntry<&ConvertSequence<GPUTextureFormat, &ConvertGPUTextureFormat>>(
              "textureFormats"),
          ProbeEntry<&ConvertHalAlphaMode>("halAlphaMode"),
          ProbeEntry<&ConvertGPUExtent3D>("extent"),
          ProbeEntry<&ConvertGPUOrigin3D>("origin"),
          ProbeEntry<&ConvertGPUColor>("color"),
          ProbeEntry<&ConvertGPUExtent3DDict>("extentDict"),
          ProbeEntry<&ConvertGPUColorDict>("colorDict"),
          ProbeEntry<&ConvertHalCanvasConfiguration>("halCanvasConfiguration"),
          ProbeEntry<&ConvertTextureUsageFlags>("textureUsage"),
          ProbeEntry<&ConvertShaderStageFlags>("shaderStage"),
          ProbeEntry<&ConvertColorWriteFlags>("colorWrite"),
          ProbeEntry<&ConvertGPUFeatureName>("featureName"),
          ProbeEntry<&ConvertGPUPipelineLayoutOrGPUAutoLayoutMode>("layout"),
          // Numbering: two arguments after a leading native parameter, and fixed numbers.
          Method<&Pair, Arg<&ConvertUnsignedLong<kEnforceRange>>,
                 Arg<&ConvertUnsignedLong<kEnforceRange>>>("afterLeading",
                                                           {.first_argument = 1}),
          Method<&Pair, Arg<&ConvertUnsignedLong<kEnforceRange>, 2>,
                 Arg<&ConvertUnsignedLong<kEnforceRange>, 4>>("fixedNumbers"),
      }};
  return kDef;
}

// ---- The buffer stand-in -------------------------------------------------------------------

int32_t ValueOf(Call& /*call*/, TestBuffer& buffer) { return buffer.value; }

std::string Take(Call& /*call*/, TestBuffer& buffer, uint32_t number, std::string text) {
  // The joined text shows that each argument reached its own place: label a with 5 and x gives
  // a:5:x.
  ++counters().bodies_run;
  return buffer.label + ":" + std::to_string(number) + ":" + text;
}

// The argument picks the outcome: "range" and "operation" return two kinds of error, any other
// text returns 7.
Outcome<int32_t> Fail(Call& /*call*/, TestBuffer& /*buffer*/, std::string kind) {
  if (kind == "range") return zrt::OpError::Range("out of range");
  if (kind == "operation") return zrt::OpError::Dom("OperationError", "operation failed");
  return 7;
}

// Ownership of the new record passes to the caller. The added apostrophe tells it from its source:
// b becomes b'.
std::unique_ptr<TestBuffer> Twin(Call& /*call*/, TestBuffer& buffer) {
  return std::make_unique<TestBuffer>(buffer.label + "'", buffer.value);
}

void Keep(Call& call, TestBuffer& buffer) {
  buffer.kept.Reset(call.isolate(), v8::Object::New(call.isolate()));
}

void Later(Call& /*call*/, TestBuffer& /*buffer*/, uint32_t number,
           zrt::PendingPromise pending) {
  ++counters().bodies_run;
  // `number` is captured by value, so the callback does not depend on this call's frame. The
  // product is a double: 4294967295 gives 8589934590 instead of wrapping at 32 bits.
  std::move(pending).Settle([number](zrt::Settlement& settlement) {
    settlement.Resolve(v8::Number::New(settlement.isolate(), number * 2.0));
  });
}

Outcome<void> Destroy(BindingState& /*state*/, TestBuffer& buffer) {
  // Returns before the count, so fast_destroys holds successful calls only. A negative value is
  // what lets a test see a fast method fail.
  if (buffer.value < 0) return zrt::OpError::Range("negative buffer");
  ++counters().fast_destroys;
  return {};
}

const ClassDef& TestBufferClass() {
  static const ClassDef kDef{
      ClassId::kGPUBuffer,
      {
          LabelGetter<TestBuffer>(),
          LabelSetter(),
          Getter<&ValueOf>("value"),
          Method<&Take, Arg<&ConvertUnsignedLong<kEnforceRange>>, Arg<&ConvertDOMString>>(
              "take", {.required = 2}),
          Method<&Fail, Arg<&ConvertDOMString>>("fail"),
          Method<&Twin>("twin"),
          Method<&Keep>("keep"),
          AsyncMethod<&Later, Arg<&ConvertUnsignedLong<kEnforceRange>>>("later",
                                                                          {.required = 1}),
          FastMethod<&Destroy>("destroy"),
      }};
  return kDef;
}

// Nothing but a label: it serves as an object to pass, for instance to the probe's `layout`.
const ClassDef& TestPipelineLayoutClass() {
  static const ClassDef kDef{ClassId::kGPUPipelineLayout,
                             {LabelGetter<TestPipelineLayout>(), LabelSetter()}};
  return kDef;
}

const ClassDef& TestBindGroupLayoutClass() {
  static const ClassDef kDef{ClassId::kGPUBindGroupLayout,
                             {LabelGetter<TestBindGroupLayout>(), LabelSetter()}};
  return kDef;
}

// ---- Ops -----------------------------------------------------------------------------------

void OpNewBuffer(zrt::OpCall& call) {
  // `*label` is null when the value cannot be turned into a string, and the buffer then gets an
  // empty label. A value that fails to convert to an integer becomes 0.
  v8::String::Utf8Value label(call.isolate(), call[0]);
  int32_t value = call[1]->Int32Value(call.context()).FromMaybe(0);
  call.Return(Wrap(call.runtime(), std::make_unique<TestBuffer>(*label ? *label : "", value)));
}

// One op body for records built without arguments; R must be default-constructible and accepted by
// Wrap.
template <typename R>
void OpNew(zrt::OpCall& call) {
  call.Return(Wrap(call.runtime(), std::make_unique<R>()));
}

}  // namespace

const ClassTable& TestClasses() {
  static const ClassTable kTable = [] {
    // Works on a copy, so the normal table keeps its own entries, and slots not replaced below
    // still hold the normal classes.
    ClassTable table = BindingClasses();
    for (const ClassDef* def : {&ProbeDeviceClass(), &TestBufferClass(),
                                &TestPipelineLayoutClass(), &TestBindGroupLayoutClass()}) {
      table[static_cast<size_t>(def->id)] = def;
    }
    return table;
  }();
  return kTable;
}

zrt::Extension TestObjectsExtension() {
  std::string classes;
  // Leaves a comma after the last name; the import list goes on with the op names, and an object
  // literal accepts it.
  for (const ClassInfo& info : kClasses) classes += std::string(info.name) + ", ";
  // The classes and op_create_gpu are imported here but not registered in `ext.ops` below, so
  // another extension has to supply them.
  std::string source =
      "import { " + classes +
      "op_create_gpu, op_test_new_buffer, op_test_new_device, op_test_new_pipeline_layout,\n"
      "  op_test_new_bind_group_layout } from \"ext:core/ops\";\n"
      "Object.assign(globalThis, { " + classes + "});\n" +
      "globalThis.createGpu = () => op_create_gpu();\n"
      "globalThis.newBuffer = (label, value) => op_test_new_buffer(label, value);\n"
      "globalThis.newDevice = () => op_test_new_device();\n"
      "globalThis.newPipelineLayout = () => op_test_new_pipeline_layout();\n"
      "globalThis.newBindGroupLayout = () => op_test_new_bind_group_layout();\n";
  zrt::Extension ext;
  ext.name = "kestrine_test_objects";
  ext.entry_point = "ext:kestrine_test_objects/entry.js";
  ext.modules.push_back({ext.entry_point, zrt::testing::Intern(std::move(source))});
  // These names must match the import list above, or the module fails to link.
  ext.ops = {
      {"op_test_new_buffer", &OpNewBuffer, {}},
      {"op_test_new_device", &OpNew<ProbeDevice>, {}},
      {"op_test_new_pipeline_layout", &OpNew<TestPipelineLayout>, {}},
      {"op_test_new_bind_group_layout", &OpNew<TestBindGroupLayout>, {}},
  };
  return ext;
}

}  // namespace kestrine::testing
