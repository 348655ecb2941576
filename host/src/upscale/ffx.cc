/*
 * Wraps the FidelityFX C interface: it types the loaded entry points, turns return codes into
 * statuses or log lines, and adds debug and async flags. One process-wide log switch drives both
 * the debug-checking flags and the message callback, so SetFfxLogFromEnvironment has to run before
 * flags are computed for the environment to have an effect.
 */
#include "host/src/upscale/ffx.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "base/json_helpers.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/upscale/messages.h"

namespace zantrel_host {
namespace {

// Relaxed order is enough because the flag guards no other data.
std::atomic<bool> g_ffx_log{false};

constexpr size_t kMessageUnits = 4096;

template <typename Fn>
Fn As(void* symbol) {
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

// The exports are taken by position, so their order in the library's list must match these five
// indices.
FfxApi FfxApiOf(const zvendor::VendorLibrary& library) {
  const auto& e = library.exports;
  FfxApi api;
  api.create_context = As<ZvFfxCreateContext>(e[0]);
  api.destroy_context = As<ZvFfxDestroyContext>(e[1]);
  api.configure = As<ZvFfxConfigure>(e[2]);
  api.query = As<ZvFfxQuery>(e[3]);
  api.dispatch = As<ZvFfxDispatch>(e[4]);
  return api;
}

bool FfxLogEnabled() { return g_ffx_log.load(std::memory_order_relaxed); }

void SetFfxLogFromEnvironment() {
  // Only the variable's presence counts: a value of "0" turns logging on too.
  g_ffx_log.store(std::getenv("ZANTREL_FFX_LOG") != nullptr, std::memory_order_relaxed);
}

// For an unknown code the view points into `storage`, which must outlive it and stay unchanged.
std::string_view FfxReturnName(int32_t code, std::string& storage) {
  switch (code) {
    case 0: return "OK";
    case 1: return "ERROR";
    case 2: return "ERROR_UNKNOWN_DESCTYPE";
    case 3: return "ERROR_RUNTIME_ERROR";
    case 4: return "NO_PROVIDER";
    case 5: return "ERROR_MEMORY";
    case 6: return "ERROR_PARAMETER";
    case 7: return "PROVIDER_NO_SUPPORT_NEW_DESCTYPE";
    default:
      storage = std::to_string(code);
      return storage;
  }
}

zb::Status FfxCheck(std::string_view call, int32_t code) {
  if (code == ZV_FFX_OK) return zb::Ok();
  std::string storage;
  return zb::MakeError(zb::ErrorKind::kInternal,
                       upscale_msg::FfxCallFailed(call, FfxReturnName(code, storage)));
}

uint32_t FfxUpscaleFlags(uint32_t flags) {
  return FfxLogEnabled() ? flags | ZV_FFX_UPSCALE_DEBUG_CHECKING : flags;
}

bool FfxAsyncWorkloads() {
  // Unlike the log switch, this is read at every call and needs the exact value "1".
  const char* async = std::getenv("ZANTREL_FFX_ASYNC");
  return async != nullptr && std::strcmp(async, "1") == 0;
}

uint32_t FfxFramegenFlags(uint32_t flags) {
  if (FfxLogEnabled()) flags |= ZV_FFX_FRAMEGEN_DEBUG_CHECKING;
  if (FfxAsyncWorkloads()) flags |= ZV_FFX_FRAMEGEN_ASYNC_WORKLOAD;
  return flags;
}

void FfxDestroy(const FfxApi& api, ZvFfxContext& slot) {
  if (slot == nullptr) return;
  const int32_t code = api.destroy_context(&slot, nullptr);
  if (code != ZV_FFX_OK) {
    std::string storage;
    WriteStderrLine(upscale_msg::FfxDestroyFailed(FfxReturnName(code, storage)));
  }
  // Cleared even after a failed destroy, so a second call returns early instead of destroying the
  // same context again.
  slot = nullptr;
}

void FfxMessage(uint32_t type, const ZvWideChar* message) {
  if (message == nullptr || !FfxLogEnabled()) return;
  try {
    // The scan stops at 4096 units, which bounds the read when no terminator comes earlier; longer
    // messages are cut there.
    size_t length = 0;
    while (length < kMessageUnits && message[length] != 0) ++length;
    std::string text;
    // The lossy conversion matters because a cut at the limit can split a surrogate pair.
    zb::StringPushUtf16Lossy(
        text, std::span<const uint16_t>(reinterpret_cast<const uint16_t*>(message), length));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    WriteStderrLine(
        upscale_msg::FfxMessageLine(type == ZV_FFX_MESSAGE_ERROR ? "error" : "warning", text));
  } catch (...) {
    // Nothing may travel back into the API's thread.
  }
}

}  // namespace zantrel_host
