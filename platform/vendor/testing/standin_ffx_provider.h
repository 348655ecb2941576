// What the FidelityFX loader stand-in asks of its two provider stand-ins, which it loads from
// beside the running executable. The loader checks the version descriptors and the configured
// results and keeps the contexts; a provider does the work of its descriptor types.
#pragma once

#include <cstdint>

#include "platform/vendor/abi/zv_ffx.h"

namespace zstandin {

struct FfxProvider {
  // `chain` is the whole create chain; `*inner` receives the provider's context.
  int32_t (*create)(void** inner, ZvFfxHeader* chain);
  int32_t (*destroy)(void* inner);
  int32_t (*configure)(void* inner, const ZvFfxHeader* chain);
  // `inner` is null for the queries that take no context (provider versions).
  int32_t (*query)(void* inner, ZvFfxHeader* chain);
  int32_t (*dispatch)(void* inner, const ZvFfxHeader* chain);
};

// The first descriptor of `type` in `chain`, or null.
inline const ZvFfxHeader* FindDesc(const ZvFfxHeader* chain, uint64_t type) {
  for (const ZvFfxHeader* h = chain; h != nullptr; h = h->next) {
    if (h->type == type) return h;
  }
  return nullptr;
}

}  // namespace zstandin

// Each provider library exports this.
#define ZANTREL_STANDIN_FFX_PROVIDER_EXPORT "zantrelStandinFfxProvider"
extern "C" typedef const zstandin::FfxProvider* (*ZantrelStandinFfxProviderFn)();
