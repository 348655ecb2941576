// `createShaderModule` and the compilation information of its modules, through scripts on
// Dawn's Null back end: positions in UTF-16 units with lines ended by line feeds only, the error
// delivered both in the information and to the device's error handling.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/gpu_script_fixture.h"

namespace kestrine {
namespace {

class ShaderModuleTest : public testing::GpuScriptTest {};

TEST_F(ShaderModuleTest, AValidModuleHasNoMessages) {
  EXPECT_EQ(Run(R"js(
    const module = device.createShaderModule({
      label: "compute", code: "@compute @workgroup_size(1) fn main() {}"});
    const info = await module.getCompilationInfo();
    const again = module.getCompilationInfo();
    return [module instanceof GPUShaderModule, module.label, again instanceof Promise,
            info === await again, info instanceof GPUCompilationInfo,
            Array.isArray(info.messages), info.messages.length,
            info.messages === info.messages, uncaptured.length].join();
  )js"),
            "true,compute,true,true,true,true,0,true,0");
}

TEST_F(ShaderModuleTest, MessagePositionsCountUtf16UnitsAndLineFeeds) {
  // Each source has one error at the word "ab", whose offset the script finds with indexOf
  // (UTF-16 units, as the message counts them).
  struct Case {
    const char* what;
    const char* code;  // a script string literal
    const char* shown;
  } cases[] = {
      {"third line after a tab", R"("// one\n// two\n\tab error")", "3,2,true,2"},
      {"third line after a tab and ab", R"("fn f() {\n  let x = 1;\n\tab$\n}")", "3,4,true,0"},
      {"CR LF line ends", R"("// one\r\n// two\r\n\tab error")", "3,2,true,2"},
      {"a lone CR ends no line", R"("// one\r\tab error")", "1,9,true,2"},
      {"multi-byte characters before", R"("// \u00e9\u00e9\n// \u{1F600}\u{1F600}\r\nab x")",
       "3,1,true,2"},
      {"beyond the BMP on the same line", R"("/* \u{1F600} */ ab x")", "1,10,true,2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string("const code = ") + c.code + R"js(;
      const module = device.createShaderModule({code});
      const [m] = (await module.getCompilationInfo()).messages;
      const at = code.indexOf(code.includes("$") ? "$" : "ab");
      return [m.lineNum, m.linePos, m.offset === at, m.length].join();
    )js"),
              c.shown)
        << c.what;
  }
}

TEST_F(ShaderModuleTest, TheErrorReachesTheScopesWithTheSameMessage) {
  EXPECT_EQ(Run(R"js(
    device.pushErrorScope("validation");
    const module = device.createShaderModule({code: "fn f() -> u32 { return 1.5; }"});
    const error = await device.popErrorScope();
    const [m] = (await module.getCompilationInfo()).messages;
    return [m instanceof GPUCompilationMessage, m.type, m.lineNum, m.linePos, m.offset, m.length,
            error instanceof GPUValidationError, error.message === m.message,
            m.message.includes("cannot convert value of type 'abstract-float' to type 'u32'"),
            uncaptured.length].join();
  )js"),
            "true,error,1,24,23,3,true,true,true,0");
  // Without a scope the error is uncaptured; the module is still made.
  // The event is dispatched by a task of the loop, which Run turns.
  EXPECT_EQ(Run(R"js(
    globalThis.module = device.createShaderModule({code: "nope"});
    return module instanceof GPUShaderModule;
  )js"),
            "true");
  (void)runtime().RunUntilIdle();
  EXPECT_EQ(Run(R"js(
    return [uncaptured.length, uncaptured[0].startsWith("GPUValidationError: ")].join();
  )js"),
            "1,true");
}

TEST_F(ShaderModuleTest, ArgumentsAndReceivers) {
  EXPECT_EQ(Run(R"js(
    const shown = [];
    const attempt = (f) => {
      try {
        f();
        shown.push("ok");
      } catch (e) {
        shown.push(`${e.constructor.name}: ${e.message}`);
      }
    };
    attempt(() => device.createShaderModule());
    attempt(() => device.createShaderModule(null));
    attempt(() => GPUShaderModule.prototype.getCompilationInfo.call(device));
    const message = Object.getOwnPropertyDescriptor(GPUCompilationMessage.prototype, "lineNum");
    attempt(() => message.get.call({}));
    const messages = Object.getOwnPropertyDescriptor(GPUCompilationInfo.prototype, "messages");
    attempt(() => messages.get.call({}));
    const module = device.createShaderModule({code: "", label: "kept"});
    module.label = "changed";
    shown.push(module.label);
    return shown.join("\n");
  )js"),
            "TypeError: Failed to execute 'call' on 'GPUDevice': 1 argument required, but only 0 "
            "present\n"
            "TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0 can not be converted "
            "to 'GPUShaderModuleDescriptor' because 'code' is required in "
            "'GPUShaderModuleDescriptor'\n"
            "TypeError: expected GPUShaderModule\n"
            "TypeError: expected GPUCompilationMessage\n"
            "TypeError: expected GPUCompilationInfo\n"
            "kept");
}

}  // namespace
}  // namespace kestrine
