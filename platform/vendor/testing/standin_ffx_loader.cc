// Stand-in for libamd_fidelityfx_loader_dx12.so: the five entry points, with trivial answers.
#include <cstdint>

#include "platform/vendor/testing/standin_runtime.h"

namespace {

zstandin::Standin& Ffx() {
  static zstandin::Standin standin("ZANTREL_STANDIN_FFX");
  return standin;
}

__attribute__((constructor)) void Loaded() { Ffx().Log("load", {{"library", "ffx loader"}}); }

struct Header {
  uint64_t type;
  const Header* next;
};

std::string FirstType(const void* chain) {
  if (chain == nullptr) return "none";
  return std::to_string(static_cast<const Header*>(chain)->type);
}

}  // namespace

ZANTREL_STANDIN_EXPORT int32_t ffxCreateContext(void** context, const void* chain,
                                                const void* allocation) {
  static int context_storage;
  if (context != nullptr) *context = &context_storage;
  return Ffx().Call("ffxCreateContext", {{"desc", FirstType(chain)}});
}
ZANTREL_STANDIN_EXPORT int32_t ffxDestroyContext(void** context, const void* allocation) {
  return Ffx().Call("ffxDestroyContext");
}
ZANTREL_STANDIN_EXPORT int32_t ffxConfigure(void** context, const void* chain) {
  return Ffx().Call("ffxConfigure", {{"desc", FirstType(chain)}});
}
ZANTREL_STANDIN_EXPORT int32_t ffxQuery(void** context, const void* chain) {
  return Ffx().Call("ffxQuery", {{"desc", FirstType(chain)}});
}
#ifndef ZANTREL_STANDIN_OMIT_LAST
ZANTREL_STANDIN_EXPORT int32_t ffxDispatch(void** context, const void* chain) {
  return Ffx().Call("ffxDispatch", {{"desc", FirstType(chain)}});
}
#endif
