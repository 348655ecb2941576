// Stand-in for libamd_fidelityfx_loader_dx12.so (not the FidelityFX loader): the five entry
// points. It loads the upscaler and frame-generation provider stand-ins from beside the running
// executable (/proc/self/exe) when a call first needs them, and routes each call by descriptor
// type: 0x1xxxx to the upscaler, 0x2xxxx and 0x3xxxx to frame generation. A create without its
// component's version descriptor, or with another version, answers 6; a provider that is not
// there answers 4. Behaviour keys besides "results" (which configure any call's code; a
// configured failure skips the provider):
//   "wrap_replaces_on_failure": true: a failing swap-chain wrap still puts the provider's swap
//   chain in place of the one it was given, as an API may do when it fails late.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "platform/vendor/testing/standin_ffx_provider.h"
#include "platform/vendor/testing/standin_runtime.h"

namespace {

zstandin::Standin& Ffx() {
  static zstandin::Standin standin("ZANTREL_STANDIN_FFX");
  return standin;
}

__attribute__((constructor)) void Loaded() { Ffx().Log("load", {{"library", "ffx loader"}}); }

std::string Hex(uint64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string Chain(const ZvFfxHeader* chain) {
  if (chain == nullptr) return "none";
  std::string out;
  for (const ZvFfxHeader* h = chain; h != nullptr; h = h->next) {
    if (!out.empty()) out += ',';
    out += Hex(h->type);
  }
  return out;
}

enum class Component { kNone, kUpscale, kFramegen };

Component ComponentOf(uint64_t type) {
  switch (type >> 16) {
    case 1: return Component::kUpscale;
    case 2:
    case 3: return Component::kFramegen;
    default: return Component::kNone;
  }
}

const zstandin::FfxProvider* LoadProvider(const char* file) {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + file;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  auto fn = reinterpret_cast<ZantrelStandinFfxProviderFn>(
      ::dlsym(module, ZANTREL_STANDIN_FFX_PROVIDER_EXPORT));
  return fn != nullptr ? fn() : nullptr;
}

const zstandin::FfxProvider* ProviderOf(Component component) {
  static std::once_flag upscale_once, framegen_once;
  static const zstandin::FfxProvider* upscale = nullptr;
  static const zstandin::FfxProvider* framegen = nullptr;
  switch (component) {
    case Component::kUpscale:
      std::call_once(upscale_once,
                     [] { upscale = LoadProvider("libamd_fidelityfx_upscaler_dx12.so"); });
      return upscale;
    case Component::kFramegen:
      std::call_once(framegen_once, [] {
        framegen = LoadProvider("libamd_fidelityfx_framegeneration_dx12.so");
      });
      return framegen;
    case Component::kNone: return nullptr;
  }
  return nullptr;
}

// The version descriptor a create of `type` must carry, and its value.
bool VersionOk(const ZvFfxHeader* chain) {
  uint64_t version_type = 0;
  uint32_t want = 0;
  switch (chain->type) {
    case ZV_FFX_DESC_CREATE_UPSCALE:
      version_type = ZV_FFX_DESC_UPSCALE_VERSION;
      want = ZV_FFX_UPSCALE_API_VERSION;
      break;
    case ZV_FFX_DESC_CREATE_FRAMEGEN:
      version_type = ZV_FFX_DESC_FRAMEGEN_VERSION;
      want = ZV_FFX_FRAMEGEN_API_VERSION;
      break;
    default:
      version_type = ZV_FFX_DESC_SWAPCHAIN_VERSION;
      want = ZV_FFX_SWAPCHAIN_API_VERSION;
      break;
  }
  const auto* version =
      reinterpret_cast<const ZvFfxApiVersionDesc*>(zstandin::FindDesc(chain, version_type));
  return version != nullptr && version->version == want;
}

struct Context {
  const zstandin::FfxProvider* provider;
  void* inner;
};

std::mutex& ContextsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<Context*>& Contexts() {
  static std::set<Context*> contexts;
  return contexts;
}

// The loader's context behind `handle`, or null for a handle it never gave out.
Context* Known(void* handle) {
  std::lock_guard lock(ContextsMutex());
  auto* c = static_cast<Context*>(handle);
  return Contexts().count(c) != 0 ? c : nullptr;
}

int32_t Create(void** context, ZvFfxHeader* chain) {
  if (context == nullptr || chain == nullptr) return ZV_FFX_ERROR_PARAMETER;
  const Component component = ComponentOf(chain->type);
  if (component == Component::kNone) return ZV_FFX_ERROR_UNKNOWN_DESCTYPE;
  if (!VersionOk(chain)) return ZV_FFX_ERROR_PARAMETER;
  const zstandin::FfxProvider* provider = ProviderOf(component);
  if (provider == nullptr) return ZV_FFX_NO_PROVIDER;
  void* inner = nullptr;
  const int32_t code = provider->create(&inner, chain);
  if (code != ZV_FFX_OK) return code;
  auto* made = new Context{provider, inner};
  std::lock_guard lock(ContextsMutex());
  Contexts().insert(made);
  *context = made;
  return ZV_FFX_OK;
}

}  // namespace

ZANTREL_STANDIN_EXPORT int32_t ffxCreateContext(void** context, ZvFfxHeader* chain,
                                                const void* allocation) {
  const int32_t configured = Ffx().Call(
      "ffxCreateContext", {{"chain", Chain(chain)}, {"allocation", allocation ? "given" : "none"}});
  if (configured == ZV_FFX_OK) return Create(context, chain);
  if (chain != nullptr && chain->type == ZV_FFX_DESC_SWAPCHAIN_WRAP &&
      Ffx().Setting("wrap_replaces_on_failure") == true) {
    void* lost = nullptr;
    (void)Create(&lost, chain);  // the API keeps what it made
  }
  return configured;
}
ZANTREL_STANDIN_EXPORT int32_t ffxDestroyContext(void** context, const void* allocation) {
  const int32_t configured = Ffx().Call("ffxDestroyContext");
  if (configured != ZV_FFX_OK) return configured;
  Context* c = context != nullptr ? Known(*context) : nullptr;
  if (c == nullptr) return ZV_FFX_ERROR_PARAMETER;
  {
    std::lock_guard lock(ContextsMutex());
    Contexts().erase(c);
  }
  const int32_t code = c->provider->destroy(c->inner);
  delete c;
  *context = nullptr;
  return code;
}
ZANTREL_STANDIN_EXPORT int32_t ffxConfigure(void** context, const ZvFfxHeader* chain) {
  const int32_t configured = Ffx().Call("ffxConfigure", {{"desc", Chain(chain)}});
  if (configured != ZV_FFX_OK) return configured;
  Context* c = context != nullptr ? Known(*context) : nullptr;
  if (c == nullptr || chain == nullptr) return ZV_FFX_ERROR_PARAMETER;
  return c->provider->configure(c->inner, chain);
}
ZANTREL_STANDIN_EXPORT int32_t ffxQuery(void** context, ZvFfxHeader* chain) {
  const int32_t configured = Ffx().Call("ffxQuery", {{"desc", Chain(chain)}});
  if (configured != ZV_FFX_OK) return configured;
  if (chain == nullptr) return ZV_FFX_ERROR_PARAMETER;
  if (context == nullptr || *context == nullptr) {
    if (chain->type != ZV_FFX_DESC_VERSIONS) return ZV_FFX_ERROR_PARAMETER;
    const auto* versions = reinterpret_cast<const ZvFfxVersionsDesc*>(chain);
    const zstandin::FfxProvider* provider = ProviderOf(ComponentOf(versions->create_desc_type));
    if (provider == nullptr) return ZV_FFX_NO_PROVIDER;
    return provider->query(nullptr, chain);
  }
  Context* c = Known(*context);
  if (c == nullptr) return ZV_FFX_ERROR_PARAMETER;
  return c->provider->query(c->inner, chain);
}
#ifndef ZANTREL_STANDIN_OMIT_LAST
ZANTREL_STANDIN_EXPORT int32_t ffxDispatch(void** context, const ZvFfxHeader* chain) {
  const int32_t configured = Ffx().Call("ffxDispatch", {{"desc", Chain(chain)}});
  if (configured != ZV_FFX_OK) return configured;
  Context* c = context != nullptr ? Known(*context) : nullptr;
  if (c == nullptr || chain == nullptr) return ZV_FFX_ERROR_PARAMETER;
  return c->provider->dispatch(c->inner, chain);
}
#endif
