// Conversion of script values into the binding's records: extents, colours and a canvas-host
// configuration, each through the generated converters and through a hand-written loop that
// reads the same script values with the V8 API and builds the same structs. Both run in one
// process on the same values, so their ratio is the framework's cost.
#include <benchmark/benchmark.h>

#include <v8-container.h>
#include <v8-primitive.h>
#include <v8-script.h>

#include "kestrine/binding_state.h"
#include "kestrine/commands_gen.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/object.h"
#include "kestrine/sequence_or_dictionary.h"
#include "kestrine/test_classes.h"
#include "kestrine/webidl_refs.h"
#include "kestrine/webidl_shared_gen.h"

namespace kestrine {
namespace {

// Each benchmark pairs a piece of script source with a case number, and runs that pair once
// through Framework and once through ByHand. Both hand a conversion lambda to Run, which evaluates
// the source a single time and then converts the resulting value over and over. The runtime is
// shared by all benchmarks and built on first use. The hand-written readers take their property
// names as arrays indexed by position, so the key arrays in ByHand and the indexes in the Hand
// functions must change together.
constexpr Prefix kPrefix = "Failed to execute 'call' on 'GPUDevice'";

// A stand-in for the attachment's view: the conversion only asks its class.
struct BenchView {
  static constexpr ClassId kClassId = ClassId::kGPUTextureView;
};

struct Bench {
  // The runtime must exist and its scope be entered before the context is used or an object
  // wrapped. The view is published as the global benchView because the sources are plain script
  // text and can reach a native object only by name.
  Bench() {
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime = testing::MakeRuntime(testing::TestClasses(), std::move(extra));
    zrt::Runtime::Scope scope(*runtime);
    v8::Local<v8::Context> context = runtime->context();
    v8::Local<v8::Object> view = Wrap(*runtime, std::make_unique<BenchView>());
    context->Global()
        ->Set(context,
              v8::String::NewFromUtf8Literal(runtime->isolate(), "benchView"), view)
        .Check();
  }
  std::unique_ptr<zrt::Runtime> runtime;
};

// Built on the first call and reused by later ones, so runtime start-up happens once and outside
// the timed loops.
Bench& TheBench() {
  static Bench bench;
  return bench;
}

// Compiles and runs the source in the runtime's context and returns its completion value.
// ToLocalChecked ends the process on a syntax error or an uncaught exception, so a broken source
// can't be timed by mistake. The caller must hold an open runtime scope, since the result is a
// local handle.
v8::Local<v8::Value> Evaluate(zrt::Runtime& runtime, const char* source) {
  v8::Local<v8::Context> context = runtime.context();
  v8::Local<v8::String> text =
      v8::String::NewFromUtf8(runtime.isolate(), source).ToLocalChecked();
  return v8::Script::Compile(context, text).ToLocalChecked()->Run(context).ToLocalChecked();
}

// Internalized strings are unique within the isolate, which lets V8 match property names by
// identity. Plain strings would add a string-table lookup to the hand-written side.
v8::Local<v8::String> Key(v8::Isolate* isolate, const char* name) {
  return v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized)
      .ToLocalChecked();
}

// ---- Hand-written conversions: what the same struct costs without the framework -------------

uint32_t ReadU32(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  // Follows ToUint32, so values wrap instead of being range-checked: -1 becomes 4294967295.
  // Undefined gives 0, and so does a conversion that throws.
  return value->Uint32Value(context).FromMaybe(0);
}

// Expects keys in the order depthOrArrayLayers, height, width, which is the lexicographic order
// Web IDL reads dictionary members in. For [1920, 1080, 1] the array branch sets width 1920,
// height 1080 and one layer. For { width: 1920, height: 1080 } the layer count is undefined and
// the struct's default stays.
GPUExtent3D HandExtent(v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                       v8::Local<v8::String> const* keys) {
  GPUExtent3D out;
  if (value->IsArray()) {
    auto array = value.As<v8::Array>();
    out.form = UnionForm::kSequence;
    uint32_t length = array->Length();
    out.width = ReadU32(context, array->Get(context, 0).ToLocalChecked());
    // Width is read whatever the length, but a shorter array leaves the later fields at their
    // defaults: [1920] sets the width alone.
    if (length > 1) out.height = ReadU32(context, array->Get(context, 1).ToLocalChecked());
    if (length > 2) {
      out.depthOrArrayLayers = ReadU32(context, array->Get(context, 2).ToLocalChecked());
    }
    return out;
  }
  auto object = value.As<v8::Object>();
  v8::Local<v8::Value> member = object->Get(context, keys[0]).ToLocalChecked();
  if (!member->IsUndefined()) out.depthOrArrayLayers = ReadU32(context, member);
  member = object->Get(context, keys[1]).ToLocalChecked();
  if (!member->IsUndefined()) out.height = ReadU32(context, member);
  out.width = ReadU32(context, object->Get(context, keys[2]).ToLocalChecked());
  return out;
}

// Undefined becomes NaN here, not 0, because ToNumber succeeds on it; the fallback 0 applies only
// when the conversion throws.
double ReadDouble(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  return value->NumberValue(context).FromMaybe(0);
}

// The keys must be ordered a, b, g, r, while the array form is read as r, g, b, a. All four
// components are read without an undefined check, so none of them falls back to a struct default.
GPUColor HandColor(v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                   v8::Local<v8::String> const* keys) {
  GPUColor out;
  if (value->IsArray()) {
    auto array = value.As<v8::Array>();
    out.form = UnionForm::kSequence;
    out.r = ReadDouble(context, array->Get(context, 0).ToLocalChecked());
    out.g = ReadDouble(context, array->Get(context, 1).ToLocalChecked());
    out.b = ReadDouble(context, array->Get(context, 2).ToLocalChecked());
    out.a = ReadDouble(context, array->Get(context, 3).ToLocalChecked());
    return out;
  }
  auto object = value.As<v8::Object>();
  out.a = ReadDouble(context, object->Get(context, keys[0]).ToLocalChecked());
  out.b = ReadDouble(context, object->Get(context, keys[1]).ToLocalChecked());
  out.g = ReadDouble(context, object->Get(context, keys[2]).ToLocalChecked());
  out.r = ReadDouble(context, object->Get(context, keys[3]).ToLocalChecked());
  return out;
}

// The value must already be a string, as the cast converts nothing. The text goes to a stack
// buffer, which avoids a heap allocation per format. WriteUtf8 counts the terminating null, hence
// the minus one: 'bgra8unorm' writes 11 bytes and gives a view of 10. A name the parser doesn't
// know becomes kR8unorm.
GPUTextureFormat HandFormat(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  char text[32];
  int length = value.As<v8::String>()->WriteUtf8(isolate, text, sizeof(text));
  return ParseGPUTextureFormat(std::string_view(text, length > 0 ? length - 1 : 0))
      .value_or(GPUTextureFormat::kR8unorm);
}

// The keys are alphaMode, device, format, usage, viewFormats, in that order. Device and format are
// read unconditionally; the other three are skipped when undefined, which keeps the struct's
// defaults and leaves viewFormats empty.
HalCanvasConfiguration HandHal(v8::Isolate* isolate, v8::Local<v8::Context> context,
                               v8::Local<v8::Value> value, v8::Local<v8::String> const* keys) {
  HalCanvasConfiguration out;
  auto object = value.As<v8::Object>();
  v8::Local<v8::Value> member = object->Get(context, keys[0]).ToLocalChecked();
  if (!member->IsUndefined()) {
    v8::String::Utf8Value mode(isolate, member);
    out.alphaMode = ParseHalAlphaMode(*mode).value_or(HalAlphaMode::kOpaque);
  }
  out.device = UnwrapObject(object->Get(context, keys[1]).ToLocalChecked(), ClassId::kGPUDevice);
  out.format = HandFormat(isolate, object->Get(context, keys[2]).ToLocalChecked());
  member = object->Get(context, keys[3]).ToLocalChecked();
  if (!member->IsUndefined()) out.usage = ReadU32(context, member);
  member = object->Get(context, keys[4]).ToLocalChecked();
  if (!member->IsUndefined()) {
    auto array = member.As<v8::Array>();
    for (uint32_t i = 0; i < array->Length(); ++i) {
      out.viewFormats.push_back(HandFormat(isolate, array->Get(context, i).ToLocalChecked()));
    }
  }
  return out;
}

// The canvas frame's pass descriptor: every member read in order, absent ones included, arrays
// by index, as the framework reads them when nothing changed their iteration.
uint32_t HandRenderPass(v8::Isolate* isolate, v8::Local<v8::Context> context,
                        v8::Local<v8::Value> value, v8::Local<v8::String> const* keys,
                        v8::Local<v8::String> const* color_keys) {
  auto object = value.As<v8::Object>();
  // The sum exists to make each read count towards the result. For kRenderPass the attachment adds
  // 6: alpha 1, absent depthSlice, loadOp, absent resolveTarget, storeOp and the view. 'clear' and
  // 'store' name no texture format, so both take the kR8unorm fallback and add 1. The five absent
  // descriptor members bring the total to 11.
  uint32_t seen = 0;
  auto attachments = object->Get(context, keys[0]).ToLocalChecked().As<v8::Array>();
  for (uint32_t i = 0; i < attachments->Length(); ++i) {
    auto attachment = attachments->Get(context, i).ToLocalChecked().As<v8::Object>();
    v8::Local<v8::Value> clear = attachment->Get(context, keys[6]).ToLocalChecked();
    if (clear->IsArray()) seen += static_cast<uint32_t>(HandColor(context, clear, color_keys).a);
    seen += attachment->Get(context, keys[7]).ToLocalChecked()->IsUndefined();
    seen += HandFormat(isolate, attachment->Get(context, keys[8]).ToLocalChecked()) ==
            GPUTextureFormat::kR8unorm;
    seen += attachment->Get(context, keys[9]).ToLocalChecked()->IsUndefined();
    seen += HandFormat(isolate, attachment->Get(context, keys[10]).ToLocalChecked()) ==
            GPUTextureFormat::kR8unorm;
    seen += UnwrapObject(attachment->Get(context, keys[11]).ToLocalChecked(),
                         ClassId::kGPUTextureView) != nullptr;
  }
  // Indexes 1 to 5 are the descriptor's own remaining members; 0 is the attachment list and 6 to
  // 11 belong to an attachment.
  for (int k = 1; k <= 5; ++k) seen += object->Get(context, keys[k]).ToLocalChecked()->IsUndefined();
  return seen;
}

// ---- The benchmarks ------------------------------------------------------------------------

template <typename Convert>
void Run(benchmark::State& state, const char* source, Convert&& convert) {
  // The source is evaluated before the loop, so parsing and object creation are not timed and each
  // iteration converts the same value. The value's handle lives in the outer scope and stays valid
  // throughout.
  zrt::Runtime& runtime = *TheBench().runtime;
  zrt::Runtime::Scope scope(runtime);
  v8::Local<v8::Value> value = Evaluate(runtime, source);
  ConvScope conv = ConvScope::For(runtime);
  for (auto _ : state) {
    // Frees the handles of one conversion before the next starts. Without it they would pile up in
    // the outer scope for the whole run and distort the timing.
    v8::HandleScope handles(runtime.isolate());
    benchmark::DoNotOptimize(convert(conv, value));
  }
  // Rate and invert together give elapsed time divided by iterations, in seconds: 1,000,000
  // iterations in 0.2 s give 2e-7, which the console prints with a nano suffix as 200n.
  state.counters["ns_per_conversion"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr char kExtentSequence[] = "[1920, 1080, 1]";
// The parentheses make the braces an object literal; at the start of a script they would open a
// block.
constexpr char kExtentDictionary[] = "({ width: 1920, height: 1080 })";
constexpr char kColorSequence[] = "[0.1, 0.2, 0.3, 1]";
constexpr char kColorDictionary[] = "({ r: 0.1, g: 0.2, b: 0.3, a: 1 })";
constexpr char kHal[] =
    "({ device: newDevice(), format: 'bgra8unorm', usage: 0x11, alphaMode: 'premultiplied',"
    "   viewFormats: ['bgra8unorm-srgb'] })";
// The canvas frame's pass and a submit's list.
constexpr char kRenderPass[] =
    "({ colorAttachments: [{ view: benchView, loadOp: 'clear', storeOp: 'store',"
    "   clearValue: [0, 0, 0, 1] }] })";
constexpr char kRefSequence[] = "[benchView]";

// The number selects the converter and has to fit the source, since nothing checks the pair. Each
// result is reduced to ok(), so the converted record is built and destroyed inside the timed call.
void Framework(benchmark::State& state, const char* source, int which) {
  Run(state, source, [&](ConvScope& conv, v8::Local<v8::Value> value) -> bool {
    const ErrorContext& context = ArgumentContext(0);
    switch (which) {
      case 0:
        return ConvertGPUExtent3D(conv, value, kPrefix, context).ok();
      case 1:
        return ConvertGPUColor(conv, value, kPrefix, context).ok();
      case 2:
        return ConvertHalCanvasConfiguration(conv, value, kPrefix, context).ok();
      case 3:
        return ConvertGPURenderPassDescriptor(conv, value, kPrefix, context).ok();
      default:
        return ConvertSequence<ObjectRef, &ConvertRef<ClassId::kGPUTextureView>>(
                   conv, value, kPrefix, context)
            .ok();
    }
  });
}

// Keys are created before Run in this function's own scope, so their cost stays out of the loop
// and the handles outlive every iteration.
void ByHand(benchmark::State& state, const char* source, int which) {
  zrt::Runtime& runtime = *TheBench().runtime;
  zrt::Runtime::Scope scope(runtime);
  v8::Isolate* isolate = runtime.isolate();
  const v8::Local<v8::String> extent_keys[] = {Key(isolate, "depthOrArrayLayers"),
                                               Key(isolate, "height"), Key(isolate, "width")};
  const v8::Local<v8::String> color_keys[] = {Key(isolate, "a"), Key(isolate, "b"),
                                              Key(isolate, "g"), Key(isolate, "r")};
  const v8::Local<v8::String> hal_keys[] = {Key(isolate, "alphaMode"), Key(isolate, "device"),
                                            Key(isolate, "format"), Key(isolate, "usage"),
                                            Key(isolate, "viewFormats")};
  // The first six are the descriptor's members and the last six an attachment's, each group in
  // lexicographic order. HandRenderPass addresses them by index, so an insertion shifts every
  // later one.
  const v8::Local<v8::String> pass_keys[] = {
      Key(isolate, "colorAttachments"), Key(isolate, "depthStencilAttachment"),
      Key(isolate, "label"), Key(isolate, "multiviewMask"), Key(isolate, "occlusionQuerySet"),
      Key(isolate, "timestampWrites"), Key(isolate, "clearValue"), Key(isolate, "depthSlice"),
      Key(isolate, "loadOp"), Key(isolate, "resolveTarget"), Key(isolate, "storeOp"),
      Key(isolate, "view")};
  Run(state, source, [&](ConvScope& conv, v8::Local<v8::Value> value) -> uint64_t {
    switch (which) {
      case 0:
        return HandExtent(conv.context, value, extent_keys).width;
      case 1:
        // The cast turns 0.1 into 0, which does no harm: the number is only a result for the
        // benchmark to consume.
        return static_cast<uint64_t>(HandColor(conv.context, value, color_keys).r);
      case 2:
        return HandHal(isolate, conv.context, value, hal_keys).usage;
      case 3:
        return HandRenderPass(isolate, conv.context, value, pass_keys, color_keys);
      default: {
        auto array = value.As<v8::Array>();
        uint64_t found = 0;
        for (uint32_t i = 0; i < array->Length(); ++i) {
          found += UnwrapObject(array->Get(conv.context, i).ToLocalChecked(),
                                ClassId::kGPUTextureView) != nullptr;
        }
        return found;
      }
    }
  });
}

// Keep the source and number equal within a pair; the shared capture name is what lets the two
// results be compared. Number 4 reaches the default branch of both switches.
BENCHMARK_CAPTURE(Framework, ExtentSequence, kExtentSequence, 0);
BENCHMARK_CAPTURE(ByHand, ExtentSequence, kExtentSequence, 0);
BENCHMARK_CAPTURE(Framework, ExtentDictionary, kExtentDictionary, 0);
BENCHMARK_CAPTURE(ByHand, ExtentDictionary, kExtentDictionary, 0);
BENCHMARK_CAPTURE(Framework, ColorSequence, kColorSequence, 1);
BENCHMARK_CAPTURE(ByHand, ColorSequence, kColorSequence, 1);
BENCHMARK_CAPTURE(Framework, ColorDictionary, kColorDictionary, 1);
BENCHMARK_CAPTURE(ByHand, ColorDictionary, kColorDictionary, 1);
BENCHMARK_CAPTURE(Framework, HalCanvasConfiguration, kHal, 2);
BENCHMARK_CAPTURE(ByHand, HalCanvasConfiguration, kHal, 2);
BENCHMARK_CAPTURE(Framework, RenderPassDescriptor, kRenderPass, 3);
BENCHMARK_CAPTURE(ByHand, RenderPassDescriptor, kRenderPass, 3);
BENCHMARK_CAPTURE(Framework, RefSequence, kRefSequence, 4);
BENCHMARK_CAPTURE(ByHand, RefSequence, kRefSequence, 4);

}  // namespace
}  // namespace kestrine

BENCHMARK_MAIN();
