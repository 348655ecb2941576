// A product run's start in a child process, for the tests of the crash-loop guard and of the
// missing browser runtime: Product::Open and Product::Start on the Null back end with a data
// folder, then as the arguments ask.
//
//   product_start_child <data folder> [--runtime none] [--safe-mode N] [--confirm REASON]...
//                       [--wait | --panic]
//
// --runtime none: the browser runtime lookup finds none (else it finds "1.0.0.0").
// After the start it prints one JSON line on stdout: the safe mode, the failed starts and the
// switched options. --confirm calls StartOk with the reason (repeatable). --wait then prints
// "waiting" and sleeps until it is killed; --panic panics (a crash report of kind "panic");
// otherwise the child ends through ExitProcess(0).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/command_line/options.h"
#include "host/src/process/panic.h"
#include "host/src/product/browser_runtime.h"
#include "host/src/product/product.h"
#include "host/src/product/stderr_capture.h"
#include "platform/gpu/adapter.h"

int main(int argc, char** argv) {
  using namespace zantrel_host;
  if (argc < 2) return 2;
  Options options;
  options.product = true;
  options.sl = options.fsr = options.xess = true;
  options.data = argv[1];
  options.page_url = std::string(kBuiltInProductUrl);
  options.background = std::getenv("ZANTREL_BACKGROUND") != nullptr &&
                       std::string_view(std::getenv("ZANTREL_BACKGROUND")) == "1";
  bool runtime = true;
  bool wait = false;
  bool panic = false;
  std::vector<std::string> confirmations;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runtime" && i + 1 < argc) {
      runtime = std::string_view(argv[++i]) != "none";
    } else if (arg == "--safe-mode" && i + 1 < argc) {
      options.safe_mode = static_cast<uint8_t>(std::stoi(argv[++i]));
    } else if (arg == "--confirm" && i + 1 < argc) {
      confirmations.emplace_back(argv[++i]);
    } else if (arg == "--wait") {
      wait = true;
    } else if (arg == "--panic") {
      panic = true;
    } else {
      return 2;
    }
  }
  SetBrowserRuntimeLookup([runtime]() -> std::optional<std::string> {
    if (!runtime) return std::nullopt;
    return "1.0.0.0";
  });

  InstallPanicHandler(ExitProcess);
  Product product = Product::Open(options);
  product.Start(options, /*shader_compiler_found=*/true, zplatform::gpu::Backend::kNull);
  nlohmann::ordered_json state;
  state["safeMode"] = product.safe_mode();
  state["failedStarts"] = product.failed_starts();
  state["sl"] = options.sl;
  state["fsr"] = options.fsr;
  state["xess"] = options.xess;
  state["wireNative"] = options.wire_native;
  state["rayQueryOff"] = product.ray_query_off();
  state["gpu"] = product.gpu_info();
  state["crashes"] = product.crash_reports().size();
  std::printf("%s\n", state.dump().c_str());
  std::fflush(stdout);
  for (const std::string& reason : confirmations) product.StartOk(reason);
  if (panic) Panic("start child fault");
  if (wait) {
    // The capture's thread writes the lines out before the test kills this process.
    RestoreStderr();
    std::printf("waiting\n");
    std::fflush(stdout);
    while (true) ::pause();
  }
  ExitProcess(0);
}
