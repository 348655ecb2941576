// The pure step of the binding model's creations: bind group layouts, pipeline layouts and bind
// groups read from the page's JSON descriptors into the implementation's descriptors, ids
// resolved through the id table the caller hands in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/src/wire/object_descriptors.h"

namespace zantrel_host::wire {

// A layout entry sets its chosen binding type and leaves the other three BindingNotUsed (0):
// Undefined (1) would ask the implementation for the type's default.
struct BindGroupLayoutDesc {
  std::vector<WGPUBindGroupLayoutEntry> entries;
  std::optional<std::string> label;
  Unsupported unsupported;
  WGPUBindGroupLayoutDescriptor Raw() const;
};
zb::Result<BindGroupLayoutDesc> ReadBindGroupLayoutDesc(const Json& d);

struct PipelineLayoutDesc {
  std::vector<WGPUBindGroupLayout> groups;  // null: the group is empty
  std::optional<std::string> label;
  WGPUPipelineLayoutDescriptor Raw() const;
};
zb::Result<PipelineLayoutDesc> ReadPipelineLayoutDesc(const Json& d, const SlotAt& slot_at);

struct BindGroupDesc {
  WGPUBindGroupLayout layout = nullptr;
  std::vector<WGPUBindGroupEntry> entries;
  std::optional<std::string> label;
  Unsupported unsupported;
  WGPUBindGroupDescriptor Raw() const;
};
zb::Result<BindGroupDesc> ReadBindGroupDesc(const Json& d, const SlotAt& slot_at);

}  // namespace zantrel_host::wire
