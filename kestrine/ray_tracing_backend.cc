#include "kestrine/ray_tracing_backend.h"

#include <utility>

#include "kestrine/ray_tracing.h"
#include "kestrine/ray_tracing_messages.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace ray_tracing {
namespace {

// This build's WebGPU library has no acceleration structures (and its software Vulkan driver no
// ray queries): every creation, build and binding is refused with one validation error. A
// refused creation still yields a record, which names nothing.
class LibraryRayTracingBackend final : public RayTracingBackend {
 public:
  Created CreateBlas(const BlasCreateDesc& /*desc*/) override { return Refused(); }
  Created CreateTlas(const TlasCreateDesc& /*desc*/) override { return Refused(); }
  void DropBlas(AccelerationStructureId /*id*/) override {}
  void DropTlas(AccelerationStructureId /*id*/) override {}
  std::optional<std::string> Build(WGPUCommandEncoder /*encoder*/,
                                   std::span<const BlasBuildEntry> /*blas*/,
                                   std::span<const TlasPackage> /*tlas*/) override {
    return std::string(msg::kRayTracingUnsupported);
  }
  std::optional<std::string> Bind(const BindingRequest& /*request*/) override {
    return std::string(msg::kRayTracingUnsupported);
  }

 private:
  static Created Refused() { return {0, std::string(msg::kRayTracingUnsupported)}; }
};

// The per-runtime choice, in the runtime's state store.
struct BackendChoice {
  std::shared_ptr<RayTracingBackend> backend;
};

std::optional<ImplError> AsImplError(std::optional<std::string> refusal) {
  if (!refusal) return std::nullopt;
  return ImplError{WGPUErrorType_Validation, std::move(*refusal)};
}

}  // namespace

std::shared_ptr<RayTracingBackend> LibraryBackend() {
  static const std::shared_ptr<RayTracingBackend> kBackend =
      std::make_shared<LibraryRayTracingBackend>();
  return kBackend;
}

std::shared_ptr<RayTracingBackend> BackendOf(zrt::Runtime& runtime) {
  if (BackendChoice* choice = runtime.state().TryGet<BackendChoice>()) return choice->backend;
  return LibraryBackend();
}

void UseBackend(zrt::Runtime& runtime, std::shared_ptr<RayTracingBackend> backend) {
  runtime.state().Put(BackendChoice{std::move(backend)});
}

}  // namespace ray_tracing

std::optional<ImplError> TlasBindingError(zrt::Runtime& runtime, const ray_tracing::GPUTlas& tlas) {
  return ray_tracing::AsImplError(ray_tracing::BackendOf(runtime)->Bind({.tlas = tlas.id}));
}

std::optional<ImplError> AccelerationStructureLayoutError(zrt::Runtime& runtime,
                                                          bool vertex_return) {
  const ray_tracing::BindingRequest request{.tlas = std::nullopt, .vertex_return = vertex_return};
  return ray_tracing::AsImplError(ray_tracing::BackendOf(runtime)->Bind(request));
}

}  // namespace kestrine
