// The FidelityFX binding's common part: the five entry points as start-up loaded them, the
// process-wide message switch, return-code names, the message callback and context destruction.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "platform/vendor/abi/zv_ffx.h"
#include "platform/vendor/vendor_library.h"

namespace zantrel_host {

struct FfxApi {
  ZvFfxCreateContext create_context = nullptr;
  ZvFfxDestroyContext destroy_context = nullptr;
  ZvFfxConfigure configure = nullptr;
  ZvFfxQuery query = nullptr;
  ZvFfxDispatch dispatch = nullptr;
};

// Entry points in `library`'s export order (ffxCreateContext first).
FfxApi FfxApiOf(const zvendor::VendorLibrary& library);

// Whether the API's messages are printed and its debug checking is on: set by loading, from
// whether ZANTREL_FFX_LOG exists (whatever its value).
bool FfxLogEnabled();
void SetFfxLogFromEnvironment();

std::string_view FfxReturnName(int32_t code, std::string& storage);

// Success for 0; otherwise "<call>: FFX_API_RETURN_<name>".
[[nodiscard]] zb::Status FfxCheck(std::string_view call, int32_t code);

// The caller's flags plus the debug checking when messages are on.
uint32_t FfxUpscaleFlags(uint32_t flags);
// Whether ZANTREL_FFX_ASYNC is exactly "1" (read at each call).
bool FfxAsyncWorkloads();
// The caller's flags plus the debug checking when messages are on and async workloads when
// FfxAsyncWorkloads().
uint32_t FfxFramegenFlags(uint32_t flags);

// Destroys the context in `slot`, if any, and empties it; a failure is only printed.
void FfxDestroy(const FfxApi& api, ZvFfxContext& slot);

// The message callback of every upscaling context: "[ffx <error|warning>] <message>" to stderr
// when messages are on. Any thread; nothing escapes.
void FfxMessage(uint32_t type, const ZvWideChar* message);

}  // namespace zantrel_host
