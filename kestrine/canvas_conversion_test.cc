// GPUCanvasConfiguration through V8: members in code-point order, their defaults, which one is
// required and how, the two enumerations, and the texts of the failures. A stand-in context's
// `configure` converts its argument exactly as the real one does and shows what came out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrine/canvas_gen.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"
#include "runtime/op.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

using testing::Eval;

// Holds no state: the class id is all it declares. SetUp files ProbeContextClass under the same
// id, so script sees a GPUCanvasContext whose one method is the probe's `configure`.
struct ProbeContext {
  static constexpr ClassId kClassId = ClassId::kGPUCanvasContext;
};

// Flattens the converted struct into one line: alphaMode, the device's class name, format,
// presentMode or "absent", usage in decimal, then the view formats in brackets. A usage of 0x11
// therefore shows as 17. presentMode is optional and is dereferenced only after the check that it
// is set.
std::string Shown(Call& /*call*/, ProbeContext& /*context*/, GPUCanvasConfiguration config) {
  std::string views;
  for (GPUTextureFormat format : config.viewFormats) {
    views += (views.empty() ? "" : ",") + std::string(NameOf(format));
  }
  return std::string(NameOf(config.alphaMode)) + " " +
         std::string(InfoOf(config.device->class_id()).name) + " " +
         std::string(NameOf(config.format)) + " " +
         (config.presentMode ? std::string(NameOf(*config.presentMode)) : "absent") + " " +
         std::to_string(config.usage) + " [" + views + "]";
}

// The configure entry with the real argument glue, but without the class table's argument
// count, so that a missing argument reaches the converter.
const ClassDef& ProbeContextClass() {
  // Static because SetUp stores this object's address in the class table, so it has to outlive the
  // runtimes built from that table.
  static const ClassDef kDef{ClassId::kGPUCanvasContext,
                             {Method<&Shown, Arg<&ConvertGPUCanvasConfiguration>>("configure")}};
  return kDef;
}

// The unique_ptr passes ownership of the new context to Wrap; script gets a separate context on
// each call.
void OpNewContext(zrt::OpCall& call) {
  call.Return(Wrap(call.runtime(), std::make_unique<ProbeContext>()));
}

// Each test gets a fresh runtime with three globals: `ctx` (the probe), `dev` (a test device) and
// `show`, which turns a result or an exception into text.
class CanvasConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClassTable table = testing::TestClasses();
    // The table is indexed by the numeric class id, so this replaces the entry for
    // GPUCanvasContext and leaves the other test classes as they were.
    table[static_cast<size_t>(ClassId::kGPUCanvasContext)] = &ProbeContextClass();
    // Static storage keeps the table alive beyond the fixture's runtime_. The contents are
    // assigned separately on the next line because a static's initializer runs only for the first
    // test.
    static ClassTable kTable;
    kTable = table;
    zrt::Extension contexts;
    contexts.name = "canvas_probe";
    contexts.ops = {{"op_test_new_context", &OpNewContext, {}}};
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    extra.push_back(std::move(contexts));
    extra.push_back(testing::Expose({"op_test_new_context"}));
    runtime_ = testing::MakeRuntime(kTable, std::move(extra));
    // `show` catches inside script, so successes and failures can be compared as plain strings.
    // The closing 'ok' is the script's value; a set-up script that throws does not yield it, and
    // the fatal assertion stops the test there.
    ASSERT_EQ(Eval(*runtime_, R"js(
      globalThis.ctx = op_test_new_context();
      globalThis.dev = newDevice();
      globalThis.show = (arg) => {
        try { return ctx.configure(arg); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      'ok'
    )js"),
              "ok");
  }

  // The argument is source text pasted into the call, not a value: "undefined" becomes
  // show(undefined), which passes an explicit undefined on to `configure`.
  std::string Show(const std::string& argument) {
    return Eval(*runtime_, "show(" + argument + ")");
  }

  std::unique_ptr<zrt::Runtime> runtime_;
};

// The message names the operation 'call', not 'configure'; the failure table below lists only what
// follows this prefix.
constexpr const char* kPrefix = "TypeError: Failed to execute 'call' on 'GPUCanvasContext': ";

// A member left out and a member set to undefined must give the same result, which the first and
// third cases compare. Usage then becomes 16 (0x10), alphaMode opaque and viewFormats empty, while
// presentMode has no default and stays absent.
TEST_F(CanvasConfigurationTest, ConvertsMembersWithTheirDefaults) {
  struct Case {
    const char* argument;
    const char* shown;
  } cases[] = {
      {"{device: dev, format: 'bgra8unorm'}", "opaque GPUDevice bgra8unorm absent 16 []"},
      {"{device: dev, format: 'rgba8unorm', alphaMode: 'premultiplied', presentMode: 'mailbox',"
       " usage: 0x11, viewFormats: ['rgba8unorm-srgb']}",
       "premultiplied GPUDevice rgba8unorm mailbox 17 [rgba8unorm-srgb]"},
      {"{device: dev, format: 'bgra8unorm', alphaMode: undefined, presentMode: undefined,"
       " usage: undefined, viewFormats: undefined}",
       "opaque GPUDevice bgra8unorm absent 16 []"},
      // The transient-attachment bit converts: configure itself refuses it.
      {"{device: dev, format: 'bgra8unorm', usage: 0x30}",
       "opaque GPUDevice bgra8unorm absent 48 []"},
      {"{device: dev, format: 'bgra8unorm', presentMode: 'autoNoVsync'}",
       "opaque GPUDevice bgra8unorm autoNoVsync 16 []"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.argument), c.shown) << c.argument;
}

// undefined and null count as an empty dictionary and fail on the required 'device', whereas an
// object without it fails on converting the member. Enumerations fail in two ways: a value that is
// no string gives "a enum", a string outside the list is quoted back. Matching is case-sensitive,
// so 'Mailbox' is refused although 'mailbox' converts.
TEST_F(CanvasConfigurationTest, FailuresNameTheFirstBadMember) {
  struct Case {
    const char* argument;
    const char* error;  // after the prefix
  } cases[] = {
      {"undefined",
       "Argument 0 can not be converted to 'GPUCanvasConfiguration' because 'device' is required "
       "in 'GPUCanvasConfiguration'"},
      {"null",
       "Argument 0 can not be converted to 'GPUCanvasConfiguration' because 'device' is required "
       "in 'GPUCanvasConfiguration'"},
      {"5", "Argument 0 can not be converted to a dictionary"},
      {"{format: 'bgra8unorm'}",
       "'device' of 'GPUCanvasConfiguration' (Argument 0) can not be converted to a GPUDevice"},
      {"{device: dev}",
       "'format' of 'GPUCanvasConfiguration' (Argument 0) can not be converted to a enum"},
      {"{device: dev, format: 'bgra8unorm', presentMode: 'Mailbox'}",
       "'presentMode' of 'GPUCanvasConfiguration' (Argument 0) can not be converted to "
       "'GPUPresentMode' because 'Mailbox' is not a valid enum value"},
      {"{device: dev, format: 'bgra8unorm', presentMode: 5}",
       "'presentMode' of 'GPUCanvasConfiguration' (Argument 0) can not be converted to a enum"},
      {"{device: dev, format: 'bgra8unorm', alphaMode: 'straight'}",
       "'alphaMode' of 'GPUCanvasConfiguration' (Argument 0) can not be converted to "
       "'GPUCanvasAlphaMode' because 'straight' is not a valid enum value"},
      {"{device: dev, format: 'bgra8unorm', usage: 0x40}",
       "'usage' of 'GPUCanvasConfiguration' (Argument 0) usage is not valid"},
      {"{device: dev, format: 'bgra8unorm', viewFormats: 7}",
       "'viewFormats' of 'GPUCanvasConfiguration' (Argument 0) can not be converted to a sequence"},
      // Members are read in code-point order: alphaMode fails before device is looked at.
      {"{alphaMode: 'x'}",
       "'alphaMode' of 'GPUCanvasConfiguration' (Argument 0) can not be converted to "
       "'GPUCanvasAlphaMode' because 'x' is not a valid enum value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(c.argument), std::string(kPrefix) + c.error) << c.argument;
  }
}

// The proxy logs each property read. The log ends at presentMode, so usage and viewFormats are not
// read once a getter has thrown, and the RangeError arrives as script threw it, without kPrefix.
TEST_F(CanvasConfigurationTest, AThrowingMemberEndsTheConversionWithItsException) {
  EXPECT_EQ(Eval(*runtime_, R"js(
    const read = [];
    const arg = new Proxy({device: dev, format: 'bgra8unorm'}, {
      get(target, key) {
        read.push(String(key));
        if (key === 'presentMode') throw new RangeError('no mode');
        return target[key];
      }
    });
    `${show(arg)} | ${read.join(',')}`
  )js"),
            "RangeError: no mode | alphaMode,device,format,presentMode");
}

}  // namespace
}  // namespace kestrine
