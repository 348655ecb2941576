// The creations of CREATE, one method per kind, with the Wire's state at hand. Each reads its
// descriptor in the pure step (object_descriptors.h, binding_descriptors.h), then creates on the
// device and stores the result, invalid or not.
#pragma once

#include <cstdint>

#include "host/src/wire/object_descriptors.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire {

class WireCreate {
 public:
  explicit WireCreate(Wire& wire) : w_(wire) {}

  // The kind's creation; kinds without one fail with "wire: create kind {kind}".
  zb::Status Run(uint32_t kind, uint32_t id, const Json& d);
  // A view's entry is stored: listed when its texture is the canvas texture.
  void NoteView(uint64_t texture_id, uint32_t view_id);

 private:
  // create_objects.cc
  zb::Status Buffer(uint32_t id, const Json& d);
  zb::Status Texture(uint32_t id, const Json& d);
  zb::Status View(uint32_t id, const Json& d);
  zb::Status Sampler(uint32_t id, const Json& d);
  zb::Status QuerySet(uint32_t id, const Json& d);
  zb::Status BundleEncoder(uint32_t id, const Json& d);
  zb::Status Blas(uint32_t id, const Json& d);
  zb::Status Tlas(uint32_t id, const Json& d);

  // create_bindings.cc
  zb::Status BindGroupLayout(uint32_t id, const Json& d);
  zb::Status PipelineLayout(uint32_t id, const Json& d);
  zb::Status BindGroup(uint32_t id, const Json& d);

  SlotAt Slots() const {
    return [this](uint64_t id) -> const WireSlot& {
      return w_.Slot(id > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(id));
    };
  }
  WGPUDevice device() const { return w_.device_.get(); }

  // Runs `call` with the implementation's error of it discarded: the creations of names this
  // build lacks make an invalid object whose own complaint is not the page's concern.
  template <typename Call>
  static void Discarded(Call&& call) {
    zwebgpu::ErrorCapture ignored;
    call();
  }

  Wire& w_;
};

}  // namespace zantrel_host::wire
