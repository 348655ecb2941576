// Shader modules and pipelines, two ratios; asserts nothing.
// (a) On lavapipe: the longest single Wire::Decode while 16 render pipelines compile (each
//     flush is one record; buffer CREATE records between the pipelines' records), with the
//     default pipeline workers against none. Target: at most 0.1.
// (b) On Null: RewriteVertexBuiltins (both parses and the edits) of a qualifying 1,000-line
//     vertex shader against Dawn's creation of the same module. Target: at most 0.25.
// Lavapipe needs its environment (VK_DRIVER_FILES, LD_LIBRARY_PATH, XDG_RUNTIME_DIR), as the
// lavapipe tests get it from CMake; without it (a) is skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/recording_page.h"
#include "host/src/wire/testing/ring_writer.h"
#include "host/src/wire/vertex_builtins.h"
#include "host/src/wire/wire.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "webgpu/shader_compile.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT
namespace gpu = zplatform::gpu;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A vertex shader of about 1,000 lines that the rewrite applies to: helper functions, then an
// entry point reading both indexes from a structure.
std::string LongVertexShader() {
  std::string code =
      "struct VIn { @builtin(vertex_index) vi: u32, @builtin(instance_index) ii: u32 }\n";
  for (int i = 0; i < 198; ++i) {
    const std::string n = std::to_string(i);
    code += "// helper " + n + "\nfn helper" + n + "(x: f32) -> f32 {\n  let y = x * " + n +
            ".0 + 1.0;\n  return y * y;\n}\n";
  }
  code += "@vertex fn vs(v: VIn) -> @builtin(position) vec4f {\n"
          "  return vec4f(helper0(f32(v.vi)), helper1(f32(v.ii)), 0.0, 1.0);\n}\n";
  return code;
}

void RewriteAgainstDawn() {
  auto instance = std::move(gpu::CreateInstance()).value();
  auto adapter = std::move(gpu::RequestAdapter(instance.get(), gpu::Backend::kNull)).value();
  auto device = std::move(gpu::CreateDevice(instance.get(), adapter.get(), {})).value();
  const std::string code = LongVertexShader();
  size_t lines = std::count(code.begin(), code.end(), '\n');
  double best_rewrite = 1e9, best_dawn = 1e9;
  bool rewritten = false;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    const std::optional<std::string> out = RewriteVertexBuiltins(code);
    best_rewrite = std::min(best_rewrite, Ms(Clock::now() - start));
    rewritten = out.has_value();
    // A new text each time, so that no cache of the implementation answers.
    const std::string unique = code + "// run " + std::to_string(run) + "\n";
    const auto dawn_start = Clock::now();
    zwebgpu::CompiledShader shader = zwebgpu::CompileShader(instance.get(), device.get(), "", unique);
    best_dawn = std::min(best_dawn, Ms(Clock::now() - dawn_start));
    if (shader.error) std::printf("dawn refused the shader: %s\n", shader.error->message.c_str());
  }
  std::printf("(b) rewrite of a %zu-line vertex shader%s: %.3f ms; Dawn's module creation on "
              "Null: %.3f ms; ratio %.3f (target <= 0.25: %s)\n",
              lines, rewritten ? "" : " (NOT rewritten)", best_rewrite, best_dawn,
              best_rewrite / best_dawn, best_rewrite / best_dawn <= 0.25 ? "met" : "MISSED");
}

std::string PipelineShader(int i) {
  const std::string n = std::to_string(i);
  return Json(std::string(
                  "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
                  "  return vec4f(f32(i) * ") +
              n + ".0, 0.0, 0.0, 1.0);\n}\n@fragment fn fs() -> @location(0) vec4f {\n"
                  "  return vec4f(" + n + ".0 / 16.0, 0.5, 0.25, 1.0);\n}\n")
      .dump();
}

// The longest Decode, in ms, of the records of 16 modules and 16 pipelines with buffer
// records between them, one record per flush; nothing when lavapipe is not there.
std::optional<double> LongestStall(const char* workers, int salt) {
  auto instance = std::move(gpu::CreateInstance()).value();
  auto adapter = gpu::RequestAdapter(instance.get(), gpu::Backend::kVulkan);
  if (!adapter.ok()) return std::nullopt;
  auto page = std::make_shared<RecordingPage>();
  WireArgs args;
  args.page = page;
  args.ring_mib = 4;
  args.processors = 8;
  args.env = [workers](std::string_view name) -> std::optional<std::string> {
    if (name == "ZANTREL_WIRE_PIPES" && workers != nullptr) return std::string(workers);
    return std::nullopt;
  };
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  gpu::DeviceOptions options;
  options.hooks = wire->DeviceHooks();
  auto device = std::move(gpu::CreateDevice(instance.get(), adapter->get(), std::move(options)))
                    .value();
  gpu::QueueHandle queue(wgpuDeviceGetQueue(device.get()));
  wire->AttachDeviceForTesting(instance.get(), adapter->get(), device.get(), queue.get());
  if (!wire->ShareBuffer().ok()) return std::nullopt;
  RingWriter writer(*page->region, wire->layout());

  double longest = 0;
  const auto decode = [&] {
    const auto start = Clock::now();
    wire->Decode(writer.total(), 0);
    longest = std::max(longest, Ms(Clock::now() - start));
  };
  for (int i = 0; i < 16; ++i) {
    const uint32_t module = 100 + 2 * i, pipeline = 101 + 2 * i;
    writer.Put(JsonRecord(kOpCreate, 8, module,
                          R"({"code":)" + PipelineShader(i + 16 * salt) + "}"));
    decode();
    writer.Put(JsonRecord(kOpCreate, 1, 200 + i, R"({"size":256,"usage":8})"));
    decode();
    writer.Put(JsonRecord(kOpCreate, 9, pipeline,
                          R"({"layout":"auto","vertex":{"module":)" + std::to_string(module) +
                              R"(},"fragment":{"module":)" + std::to_string(module) +
                              R"(,"targets":[{"format":"rgba8unorm"}]}})"));
    decode();
    writer.Put(JsonRecord(kOpCreate, 1, 216 + i, R"({"size":256,"usage":8})"));
    decode();
  }
  for (uint32_t id = 100; id < 132; ++id) wire->AwaitPipeJob(id);
  return longest;
}

void StallWithWorkers() {
  const std::optional<double> none = LongestStall("0", 0);
  const std::optional<double> workers = LongestStall(nullptr, 1);
  if (!none || !workers) {
    std::printf("(a) skipped: no lavapipe adapter (run with the lavapipe environment)\n");
    return;
  }
  std::printf("(a) longest decode while 16 pipelines compile on lavapipe: %.3f ms with the "
              "default workers, %.3f ms with none; ratio %.3f (target <= 0.1: %s)\n",
              *workers, *none, *workers / *none, *workers / *none <= 0.1 ? "met" : "MISSED");
}

}  // namespace
}  // namespace zantrel_host::wire

int main() {
  zantrel_host::wire::StallWithWorkers();
  zantrel_host::wire::RewriteAgainstDawn();
  return 0;
}
