// zantrel-host: the process's start-up, the run of the event loop and the shutdown.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/src/command_line/options.h"
#include "host/src/process/environment.h"
#include "host/src/process/logger.h"
#include "host/src/process/panic.h"
#include "host/src/process/startup_marks.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/product.h"
#include "host/src/product/product_launcher.h"
#include "host/src/shell/exit_stats.h"
#include "host/src/shell/launch_outcome.h"
#include "host/src/shell/messages.h"
#include "host/src/shell/run_loop.h"
#include "host/src/shell/startup.h"
#include "host/src/product/crash_reporter.h"
#include "host/src/product/update_apply.h"
#include "host/src/product/update_main.h"
#include "host/src/script/script_runtime.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/reflex_markers.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/vendor_sdk.h"
#include "host/src/window/app.h"
#include "host/src/window/window_mode.h"
#include "host/src/wire/ray_query.h"
#include "kestrine/worker_jobs.h"
#include "platform/clock/clock.h"
#include "platform/gpu/adapter.h"
#include "platform/signature/trust.h"
#include "platform/vendor/exe_dir.h"
#include "runtime/v8_process.h"

namespace zantrel_host {
namespace {

// The back end the binding and the wire will use: the adapter the run gets is probed on it.
#ifdef ZANTREL_TEST_HOST_NULL_BACKEND
constexpr zplatform::gpu::Backend kGpuBackend = zplatform::gpu::Backend::kNull;
#else
constexpr zplatform::gpu::Backend kGpuBackend = zplatform::gpu::Backend::kVulkan;
#endif

// What start-up loaded; kept for the life of the process.
struct VendorSdks {
  SharedStreamline streamline;
  SharedFfx ffx;
  SharedXess xess;
};

// Each library only when its switch is set, from the executable's folder, trusting what this
// executable was built to trust.
VendorSdks LoadVendorSdks(const Options& options, const zsig::TrustTable& trust) {
  VendorSdks sdks;
  if (!options.sl && !options.fsr && !options.xess) return sdks;
  const auto exe_dir = zvendor::ExeDirOf(zvendor::ReadExecutablePath());
  if (options.sl) {
    auto streamline = exe_dir.ok() ? Streamline::Init(exe_dir.value(), trust)
                                   : zb::Result<SharedStreamline>(exe_dir.error());
    if (streamline.ok()) {
      sdks.streamline = std::move(streamline).value();
      WriteStderrLine(msg::kStreamlineReady);
      sdks.streamline->set_reflex_mode(options.reflex);
      // Every queue submit and canvas present of the binding owes the frame's markers 1 and 2.
      kestrine::SetPresentHook(SubmitMarkersOnce);
    } else {
      ReportSdkError(options.product, "--sl", streamline.error().message);
    }
  }
  if (options.fsr) {
    auto ffx = exe_dir.ok() ? LoadFfx(exe_dir.value(), trust)
                            : zb::Result<SharedFfx>(exe_dir.error());
    if (ffx.ok()) {
      sdks.ffx = std::move(ffx).value();
      WriteStderrLine(msg::kFfxReady);
    } else {
      ReportSdkError(options.product, "--fsr", ffx.error().message);
    }
  }
  if (options.xess) {
    auto xess = exe_dir.ok() ? LoadXess(exe_dir.value(), trust)
                             : zb::Result<SharedXess>(exe_dir.error());
    if (xess.ok()) {
      sdks.xess = std::move(xess).value();
      WriteStderrLine(msg::XessReady(sdks.xess->version));
    } else {
      ReportSdkError(options.product, "--xess", xess.error().message);
    }
  }
  return sdks;
}

// Frame generation exists with FidelityFX when --fg names a variant or a page runs (then for the
// window, made on demand by the page).
std::shared_ptr<FrameGen> MakeFrameGen(const Options& options, const VendorSdks& sdks) {
  if (!sdks.ffx || (!options.fg && !options.page_url)) return nullptr;
  const auto variant =
      options.fg ? static_cast<FrameGenVariant>(*options.fg) : FrameGenVariant::kHwnd;
  FrameGenOptions fg_options;
  fg_options.streamline = sdks.streamline;
  auto frame_gen = std::make_shared<FrameGen>(sdks.ffx, variant, std::move(fg_options));
  frame_gen->set_capture_prefix(options.fg_capture);
  return frame_gen;
}

[[noreturn]] void Run(std::vector<std::string> args) {
  const EnvLookup env = ProcessEnv();
  run_update_hooks(args);
  UpdateStart();

  auto parsed = ParseOptions(std::move(args), env);
  if (!parsed.ok()) {
    WriteStderrLine(parsed.error().message);
    ExitProcess(2);
  }
  Options options = std::move(parsed).value();

  static StderrLogger logger;
  InstallLogger(&logger, LogLevelFromEnv(env("ZANTREL_LOG")));
  Log(LogLevel::kDebug, "host", msg::kConsoleAttachNoop);

  Product product = Product::Open(options);
  LauncherFullscreen launcher_fullscreen = LauncherFullscreen::kNone;
  if (LauncherWanted(options) &&
      ApplyLaunchOutcome(ProductLauncher(options, product.data_folder()), options,
                         launcher_fullscreen) == AfterLauncher::kExit) {
    UpdateApplyOnExit();
    ExitProcess(0);
  }

  // Script mode: the adapter probe runs on a thread of its own while this thread builds the
  // script runtime; the start waits for the probe where its answer is needed (the "gpu" line
  // keeps its place), and the script's first adapter request takes over the probe's instance
  // with the driver already loaded. The engine starts first: its start creates threads, and
  // thread creation waits while another thread loads a library (the driver), which took the
  // engine's start from about 10 ms to 100.
  const bool script_mode = !options.product && !options.page_url && !options.script.empty();
  std::unique_ptr<zrt::Runtime> prepared_runtime;
  if (script_mode) {
    MarkStartup("v8 start");
    zrt::StartV8();
    MarkStartup("v8 started");
    product.BeginAdapterProbe(kGpuBackend, options.adapter == "low", /*keep_instance=*/true);
    prepared_runtime = PrepareScriptRuntime();
  }

  const auto dxc = ShaderCompilerPath(options, env);
  if (options.backend == "dx12") {
    WriteStderrLine(dxc ? msg::ShaderCompilerDxc(dxc->native())
                        : std::string(msg::kShaderCompilerFxc));
  }

  MarkStartup("product start");
  product.Start(options, dxc.has_value(), kGpuBackend);
  MarkStartup("product started");
  wire::SetRayQueryOff(product.ray_query_off());

  // Settings of the WebGPU binding, read when it creates its instance.
#ifdef ZANTREL_TEST_HOST_NULL_BACKEND
  setenv("KESTRINE_BACKEND", "noop", 1);
#else
  setenv("KESTRINE_BACKEND", options.backend.c_str(), 1);
#endif
  if (dxc) setenv("KESTRINE_DXC_PATH", dxc->c_str(), 1);

  // Kept to the end of the process: nothing of a loaded vendor library is ever unloaded.
  const VendorSdks vendor_sdks = LoadVendorSdks(options, zsig::BuiltInTrust());
  // A vendor library may have put its own signal handlers in place of the crash reporter's.
  ReinstallCrashHandlers();

  App app(std::move(options), zplatform::QpcNow());
  app.product = &product;
  app.window_modes.launcher_fullscreen = launcher_fullscreen;
  // The window starts from the window section host.json held at the start.
  TakeWindowSection(app.window_modes, product.saved_window());
  app.streamline = vendor_sdks.streamline;
  app.frame_gen = MakeFrameGen(app.options, vendor_sdks);
  if (vendor_sdks.streamline || vendor_sdks.ffx || vendor_sdks.xess) {
    app.upscalers = std::make_shared<UpscalerHost>(vendor_sdks.streamline, vendor_sdks.ffx,
                                                   vendor_sdks.xess, app.frame_gen);
    if (app.frame_gen) app.frame_gen->set_upscaler_host(app.upscalers);
  }
  app.shared->out_path = app.options.out;
  if (auto status = RunLoop(app, std::move(prepared_runtime)); !status.ok()) {
    WriteStderrLine(msg::EventLoopError(status.error().Text()));
    ExitProcess(1);
  }

  if (app.exit_code == 0) product.StartOk("clean exit");
  if (app.first_frame_at) {
    const double elapsed_s =
        static_cast<double>(zplatform::QpcNow() - *app.first_frame_at) / zplatform::kClockFrequency;
    for (const auto& line : ExitFrameStatsLines(app.frame_count, elapsed_s, app.frame_times)) {
      WriteStderrLine(line);
    }
  }
  if (app.own_swapchain) {
    WriteStderrLine(msg::OwnSwapchainSummary(app.own_swapchain->PresentSummary()));
    const auto stats = app.own_swapchain->PresentStatsJson(/*reset=*/false);
    WriteStderrLine(msg::PresentPacingSummary(stats ? stats->dump() : std::string("null")));
  }
  if (app.frame_gen) app.frame_gen->ShutdownReport();
  if (app.upscalers) app.upscalers->Shutdown();
  UpdateApplyOnExit();
  ExitProcess(app.exit_code);
}

}  // namespace
}  // namespace zantrel_host

// The executable's first initialiser: what came before was loading and the shared libraries' own
// initialisers.
__attribute__((constructor(101))) static void MarkLoaded() { zantrel_host::MarkStartup("loaded"); }

int main(int argc, char** argv) {
  zantrel_host::MarkStartup("main");
  zantrel_host::IgnoreSigpipe();
  // A panic leaves through ExitProcess, so its line still reaches the console and host.log.
  zantrel_host::InstallPanicHandler(zantrel_host::ExitProcess);
  zantrel_host::SaveCrashArguments(argc, argv);
  zantrel_host::Run(std::vector<std::string>(argv + 1, argv + argc));
}
