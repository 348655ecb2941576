// The records of `GPUBlas` and `GPUTlas`, the ray-query acceleration structures of the binding.
//
// A BLAS is shared: its `GPUBlas` record and every TLAS slot that names it hold a counted
// reference to one `BlasHandle`, and the last reference drops the structure in the back end.
// So a BLAS lives as long as its script object or any instance slot that refers to it.
//
// A TLAS's instance slots are edited on the script thread without any call into the back end;
// a build reads them (ray_tracing_build.h). The slot list is a borrow cell: each edit takes it
// exclusively, a build holds a shared borrow of every listed TLAS for the whole back-end call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestrine/class_id.h"
#include "kestrine/glue.h"
#include "kestrine/ray_tracing_backend.h"
#include "kestrine/runtime_state.h"

namespace kestrine::ray_tracing {

class BlasHandle {
 public:
  BlasHandle(InstanceRef instance, std::shared_ptr<RayTracingBackend> backend,
             AccelerationStructureId id)
      : instance_(std::move(instance)), backend_(std::move(backend)), id_(id) {}
  BlasHandle(const BlasHandle&) = delete;
  BlasHandle& operator=(const BlasHandle&) = delete;
  // The last reference: the back end drops the BLAS.
  ~BlasHandle() {
    if (backend_) backend_->DropBlas(id_);
  }

  AccelerationStructureId id() const { return id_; }

 private:
  InstanceRef instance_;
  std::shared_ptr<RayTracingBackend> backend_;
  AccelerationStructureId id_;
};

struct GPUBlas {
  static constexpr ClassId kClassId = ClassId::kGPUBlas;

  std::string label;
  // One per geometry of the descriptor, in order; every build that names the BLAS reads them.
  std::vector<BlasGeometrySize> sizes;
  std::shared_ptr<BlasHandle> handle;
};

struct TlasInstanceSlot {
  std::shared_ptr<BlasHandle> blas;  // none: the slot is empty and its other fields mean nothing
  Transform transform{};
  uint32_t custom_data = 0;
  uint8_t mask = 0;
};

// The slots of one TLAS. Storage grows only as far as the highest index filled, so a TLAS may
// announce far more instances than it ever holds: a slot past the storage is empty.
class InstanceSlots {
 public:
  // An exclusive borrow, for one edit.
  class Edit {
   public:
    explicit Edit(InstanceSlots& slots);
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;
    ~Edit() { slots_.editing_ = false; }
    std::vector<TlasInstanceSlot>& operator*() const { return slots_.slots_; }
    std::vector<TlasInstanceSlot>* operator->() const { return &slots_.slots_; }

   private:
    InstanceSlots& slots_;
  };

  // A shared borrow, held by a build for its back-end call.
  class Read {
   public:
    explicit Read(const InstanceSlots& slots);
    Read(Read&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    Read& operator=(Read&&) = delete;
    ~Read() {
      if (slots_ != nullptr) --slots_->readers_;
    }
    std::span<const TlasInstanceSlot> slots() const { return slots_->slots_; }

   private:
    const InstanceSlots* slots_;
  };

  size_t stored() const { return slots_.size(); }

 private:
  std::vector<TlasInstanceSlot> slots_;
  bool editing_ = false;
  mutable int readers_ = 0;
};

struct GPUTlas {
  static constexpr ClassId kClassId = ClassId::kGPUTlas;

  GPUTlas() = default;
  GPUTlas(const GPUTlas&) = delete;
  GPUTlas& operator=(const GPUTlas&) = delete;
  // The back end drops the TLAS at once; then the slots let go of their BLASes.
  ~GPUTlas();

  // ---- The slot edits, with every check made before anything is written. A failure is the
  // error to throw, and the record is then unchanged.
  Outcome<void> CheckIndex(uint32_t index) const;
  // Empties slot `index` (below max_instances); the used count stays.
  void EmptySlot(uint32_t index);
  // Fills slot `index` (below max_instances) with `blas` and the values; the slot keeps its
  // reference when it already holds this very BLAS. Raises the used count to index + 1.
  Outcome<void> FillSlot(uint32_t index, const std::shared_ptr<BlasHandle>& blas,
                         const Transform& transform, uint32_t custom_data, uint8_t mask);
  // Copies the whole 48-byte transforms of `bytes` into the filled slots from `first` on; empty
  // slots stay empty and bytes after the last whole transform are ignored.
  Outcome<void> SetTransforms(uint32_t first, std::span<const std::byte> bytes);
  // Empties every slot; the used count goes back to 0.
  void Clear();

  std::string label;
  InstanceRef instance;
  std::shared_ptr<RayTracingBackend> backend;
  AccelerationStructureId id = 0;
  InstanceSlots slots;
  uint32_t max_instances = 0;
  // One more than the highest index filled since creation or the last Clear; emptying a slot
  // never lowers it. A build hands over the slots below it.
  uint32_t used = 0;
};

// The geometry sizes of a BLAS descriptor, in order; TypeError "invalid geometry flags" for the
// first with flags above 3 (and nothing is kept of those before it).
Outcome<std::vector<BlasGeometrySize>> CollectBlasGeometrySizes(
    std::span<const GPUBlasGeometrySizeDescriptor> sizes);

}  // namespace kestrine::ray_tracing
