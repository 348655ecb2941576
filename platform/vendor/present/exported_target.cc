// The host's present targets and factory as interface objects for vendor libraries.
#include <atomic>
#include <string>

#include "platform/compose/composition_target.h"
#include "platform/vendor/present/exported_objects.h"
#include "platform/vendor/present/messages.h"
#include "platform/vendor/present/vendor_present.h"

namespace zvendor {
namespace {

// The cast is unchecked: it holds only for objects made by ExportPresentTarget. A vendor's own
// wrapper shares just the table pointer with ExportedTarget, so it must never come through here.
ExportedTarget* Self(ZvPresentTarget* object) { return static_cast<ExportedTarget*>(object); }

// Keeps the text in the object, because the C result carries only a number; GetLastFailure reads
// it back.
ZvResult Fail(ExportedTarget* self, const zb::Error& error) {
  self->last_failure = error.Text();
  return ZV_E_FAIL;
}

ZvResult Done(ExportedTarget* self, const zb::Status& status) {
  if (!status.ok()) return Fail(self, status.error());
  self->last_failure.clear();
  return ZV_OK;
}

uint32_t TargetAddRef(ZvPresentTarget* object) { return ++Self(object)->references; }
// From the one reference of a new object, AddRef gives 2 and two releases give 1 and 0. At 0 the
// object and its share of the SwapchainTarget go away, so the count is kept in a local that can be
// returned after the delete.
uint32_t TargetRelease(ZvPresentTarget* object) {
  const uint32_t left = --Self(object)->references;
  if (left == 0) delete Self(object);
  return left;
}
uint32_t GetBufferCount(ZvPresentTarget* object) { return Self(object)->target->buffer_count(); }
// Either pointer may be null when the caller wants only one of the two.
void GetSize(ZvPresentTarget* object, uint32_t* width, uint32_t* height) {
  if (width != nullptr) *width = Self(object)->target->width();
  if (height != nullptr) *height = Self(object)->target->height();
}
WGPUTextureFormat GetFormat(ZvPresentTarget* object) { return Self(object)->target->format(); }
WGPUDevice GetDevice(ZvPresentTarget* object) { return Self(object)->target->device(); }
int32_t GetTearingSupport(ZvPresentTarget* object) {
  return Self(object)->target->TearingSupported() ? 1 : 0;
}
// The texture's reference passes to the caller: release() detaches it from the local wrapper,
// which would otherwise drop it on return. When the call fails, out is left unwritten.
ZvResult GetBuffer(ZvPresentTarget* object, uint32_t index, WGPUTexture* out) {
  if (out == nullptr) return ZV_E_INVALID_ARG;
  auto buffer = Self(object)->target->GetBuffer(index);
  if (!buffer.ok()) return Fail(Self(object), buffer.error());
  *out = std::move(buffer).value().release();
  return ZV_OK;
}
uint32_t GetCurrentBufferIndex(ZvPresentTarget* object) {
  return Self(object)->target->CurrentBackBufferIndex();
}
ZvResult Present(ZvPresentTarget* object, uint32_t sync_interval, uint32_t flags) {
  return Done(Self(object), Self(object)->target->Present(sync_interval, flags));
}
ZvResult ResizeBuffers(ZvPresentTarget* object, uint32_t count, uint32_t width, uint32_t height) {
  return Done(Self(object), Self(object)->target->ResizeBuffers(count, width, height));
}
ZvResult SetMaximumFrameLatency(ZvPresentTarget* object, uint32_t latency) {
  return Done(Self(object), Self(object)->target->SetMaximumFrameLatency(latency));
}
uint32_t GetMaximumFrameLatency(ZvPresentTarget* object) {
  return Self(object)->target->maximum_frame_latency();
}
int32_t GetFrameLatencyFd(ZvPresentTarget* object) {
  return Self(object)->target->FrameLatencyWaitable().Fd();
}
ZvResult GetLastPresentCount(ZvPresentTarget* object, uint32_t* out) {
  if (out == nullptr) return ZV_E_INVALID_ARG;
  auto count = Self(object)->target->LastPresentCount();
  if (!count.ok()) return Fail(Self(object), count.error());
  *out = *count;
  return ZV_OK;
}
ZvResult GetFrameStatistics(ZvPresentTarget* object, ZvFrameStatistics* out) {
  if (out == nullptr) return ZV_E_INVALID_ARG;
  auto stats = Self(object)->target->GetFrameStatistics();
  if (!stats.ok()) return Fail(Self(object), stats.error());
  *out = {stats->present_count, stats->present_refresh_count, stats->sync_qpc_time};
  return ZV_OK;
}
// Points into last_failure, so a later call that sets or clears that string can make the pointer
// stale.
const char* GetLastFailure(ZvPresentTarget* object) {
  return Self(object)->last_failure.c_str();
}

// Factory.
struct ExportedFactory : ZvPresentFactory {
  // Shared ownership keeps the composition alive while a vendor still holds the factory.
  std::shared_ptr<zcompose::CompositionTarget> composition;
  std::atomic<uint32_t> references{1};
  std::string last_failure;
};

ExportedFactory* Self(ZvPresentFactory* object) { return static_cast<ExportedFactory*>(object); }

uint32_t FactoryAddRef(ZvPresentFactory* object) { return ++Self(object)->references; }
uint32_t FactoryRelease(ZvPresentFactory* object) {
  const uint32_t left = --Self(object)->references;
  if (left == 0) delete Self(object);
  return left;
}
// Makes the target, sets it as content, commits, and only then exports it, so out is written only
// after each step has succeeded. Of device just the WGPUDevice is used; its adapter and queue are
// not read. A return on a failed commit drops the local share of the target.
ZvResult CreatePresentTarget(ZvPresentFactory* object, const ZvDevice* device,
                             const ZvPresentTargetDesc* desc, ZvPresentTarget** out) {
  ExportedFactory* self = Self(object);
  if (device == nullptr || desc == nullptr || out == nullptr) {
    self->last_failure = msg::kNullArgument;
    return ZV_E_INVALID_ARG;
  }
  zpresent::PresentTargetDesc target_desc;
  target_desc.width = desc->width;
  target_desc.height = desc->height;
  target_desc.format = desc->format;
  target_desc.usage = static_cast<WGPUTextureUsage>(desc->usage);
  target_desc.buffer_count = desc->buffer_count;
  auto made = self->composition->CreateSwapchainTarget(device->device, target_desc);
  if (!made.ok()) {
    self->last_failure = made.error().Text();
    return ZV_E_FAIL;
  }
  // Passed without a move, since the same pointer is still needed for the export below.
  self->composition->SetSwapchainContent(*made);
  if (zb::Status committed = self->composition->Commit(); !committed.ok()) {
    self->last_failure = committed.error().Text();
    return ZV_E_FAIL;
  }
  self->last_failure.clear();
  *out = ExportPresentTarget(std::move(made).value());
  return ZV_OK;
}
const char* FactoryLastFailure(ZvPresentFactory* object) {
  return Self(object)->last_failure.c_str();
}

constexpr ZvPresentFactoryTable kFactoryTable = {
    ZV_INTERFACE_PRESENT_FACTORY, FactoryAddRef, FactoryRelease, CreatePresentTarget,
    FactoryLastFailure};

}  // namespace

// Filled by position, so the order must follow ZvPresentTargetTable. The compiler misses a swap
// between entries of the same signature, such as TargetAddRef, TargetRelease and GetBufferCount.
// It stands outside the unnamed namespace because exported_objects.h declares it extern.
const ZvPresentTargetTable kExportedTargetTable = {
    ZV_INTERFACE_PRESENT_TARGET, TargetAddRef,          TargetRelease,
    GetBufferCount,              GetSize,               GetFormat,
    GetDevice,                   GetTearingSupport,     GetBuffer,
    GetCurrentBufferIndex,       Present,               ResizeBuffers,
    SetMaximumFrameLatency,      GetMaximumFrameLatency, GetFrameLatencyFd,
    GetLastPresentCount,         GetFrameStatistics,    GetLastFailure};

// The caller gets the object's first reference and gives it up through the table's Release, not
// with delete.
ZvPresentTarget* ExportPresentTarget(std::shared_ptr<zpresent::SwapchainTarget> target) {
  auto* object = new ExportedTarget;
  object->table = &kExportedTargetTable;
  object->target = std::move(target);
  return object;
}

// As with ExportPresentTarget, the one initial reference belongs to the caller; the factory keeps
// the shared pointer it is given.
ZvPresentFactory* ExportPresentFactory(std::shared_ptr<zcompose::CompositionTarget> composition) {
  auto* object = new ExportedFactory;
  object->table = &kFactoryTable;
  object->composition = std::move(composition);
  return object;
}

}  // namespace zvendor
