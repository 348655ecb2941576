// The fixture of the command-recording families' script tests: GpuScriptTest with a few script
// helpers on globalThis.
//
//   scoped(fn)        runs fn inside a validation error scope: the scope's error message,
//                     "none", or "threw <Class>: <message>" when fn threw
//   reports(fn)       the same, for fns that raise several errors: every error fn reports, in
//                     order, joined by " | " (each is caught by its own "uncapturederror" event)
//   buffer(size, usage), target(width, height, format, usage)
//   shader(code)      a shader module
//   colorPipeline(format)   a render pipeline drawing a full-screen triangle in one colour
//   computePipeline(code)   a compute pipeline of `code`'s "main" with layout "auto"
//   readTexture(texture, width, height, bytesPerPixel)  the texture's rows as a Uint8Array
//   readBuffer(buffer, size)  a copy of the buffer's bytes as a Uint8Array
#pragma once

#include <initializer_list>
#include <string>

#include "kestrine/gpu_script_fixture.h"

namespace kestrine::testing {

class CommandsTest : public GpuScriptTest {
 protected:
  struct Case {
    const char* script;  // an async function body
    std::string shown;   // what Run gives
  };
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.shown) << c.script;
  }

  explicit CommandsTest(Backend backend = Backend::kNull) : GpuScriptTest(backend) {}

  void SetUp() override {
    GpuScriptTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run(R"js(
      globalThis.scoped = async (fn) => {
        device.pushErrorScope('validation');
        try {
          fn();
        } catch (e) {
          await device.popErrorScope();
          return `threw ${e.constructor.name}: ${e.message}`;
        }
        const error = await device.popErrorScope();
        return error ? error.message.split('\n')[0] : 'none';
      };
      globalThis.reports = async (fn) => {
        uncaptured.length = 0;
        fn();
        // The events are tasks of the loop; the loop turns while the queue's work-done promises
        // settle.
        await queue.onSubmittedWorkDone();
        await queue.onSubmittedWorkDone();
        return uncaptured.map((text) => text.replace(/^GPUValidationError: /, '')
                                            .split('\n')[0]).join(' | ') || 'none';
      };
      globalThis.buffer = (size, usage) => device.createBuffer({ size, usage });
      globalThis.target = (width = 4, height = 4, format = 'rgba8unorm', usage = 0x10 | 0x01) =>
        device.createTexture({ size: [width, height], format, usage });
      globalThis.shader = (code) => device.createShaderModule({ code });
      globalThis.colorPipeline = (format = 'rgba8unorm', color = '1.0, 0.0, 0.0, 1.0') => {
        const module = shader(`
          @vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
            var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
            return vec4f(p[i], 0.0, 1.0);
          }
          @fragment fn fs() -> @location(0) vec4f { return vec4f(${color}); }`);
        return device.createRenderPipeline({
          layout: 'auto',
          vertex: { module, entryPoint: 'vs' },
          fragment: { module, entryPoint: 'fs', targets: [{ format }] },
        });
      };
      globalThis.computePipeline = (code) => device.createComputePipeline({
        layout: 'auto', compute: { module: shader(code), entryPoint: 'main' } });
      globalThis.readBuffer = async (source, size) => {
        const staging = buffer(size, 0x0001 | 0x0008);
        const encoder = device.createCommandEncoder();
        encoder.copyBufferToBuffer(source, 0, staging, 0, size);
        queue.submit([encoder.finish()]);
        await staging.mapAsync(0x0001);
        const bytes = new Uint8Array(staging.getMappedRange().slice(0));
        staging.unmap();
        return bytes;
      };
      globalThis.readTexture = async (texture, width, height, bytesPerPixel = 4) => {
        const bytesPerRow = Math.ceil(width * bytesPerPixel / 256) * 256;
        const staging = buffer(bytesPerRow * height, 0x0001 | 0x0008);
        const encoder = device.createCommandEncoder();
        encoder.copyTextureToBuffer({ texture }, { buffer: staging, bytesPerRow },
                                    [width, height]);
        queue.submit([encoder.finish()]);
        await staging.mapAsync(0x0001);
        const mapped = new Uint8Array(staging.getMappedRange());
        const rows = new Uint8Array(width * height * bytesPerPixel);
        for (let y = 0; y < height; ++y) {
          rows.set(mapped.subarray(y * bytesPerRow, y * bytesPerRow + width * bytesPerPixel),
                   y * width * bytesPerPixel);
        }
        staging.unmap();
        return rows;
      };
      // The RGBA bytes of pixel (x, y) of rows read by readTexture.
      globalThis.pixel = (rows, width, x, y) =>
        Array.from(rows.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)).join(',');
      return 'ok';
    )js"),
              "ok");
  }
};

}  // namespace kestrine::testing
