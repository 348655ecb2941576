/*
 * Reads the page's JSON descriptors of bind group layouts, pipeline layouts and bind groups into
 * structures that own their lists, and lends them out as WebGPU C descriptors. Each Read function
 * fills a description, looking up object ids through slot_at where it needs them; Raw then points
 * into that description. Malformed input ends the read with an error. Well-formed input that
 * cannot be supported is noted in the description's unsupported list where it has one, and reading
 * goes on, so the caller has to look at both.
 */
#include "host/src/wire/binding_descriptors.h"

#include "host/src/wire/messages.h"
#include "webgpu/wire_names_gen.h"

namespace zantrel_host::wire {
namespace {

// Every error made here is kInvalidInput, which puts the blame on the page's message.
zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// The lenient type strings: exactly a name of the table gives its value, anything else (absent,
// another case, an unknown text) the default.
template <typename Row, typename T>
T Lenient(const Json& object, std::string_view key, std::optional<Row> (*find)(std::string_view),
          T fallback) {
  const Json* value = Member(object, key);
  if (value == nullptr || !value->is_string()) return fallback;
  const std::optional<Row> row = find(value->get_ref<const std::string&>());
  // The row's value is optional too: a name that is in the table without a value also gives the
  // fallback.
  return row && row->core ? *row->core : fallback;
}

// The first binding type member that is an object, in the order the page's layouts name them.
constexpr std::string_view kBindingTypes[] = {"buffer", "sampler", "texture", "storageTexture",
                                              "accelerationStructure"};

// out must come in zeroed: only the member for the entry's own type is filled, and the others have
// to stay unused.
zb::Status ReadLayoutEntry(const Json& entry, WGPUBindGroupLayoutEntry& out,
                           Unsupported& unsupported) {
  if (!entry.is_object()) return Fail(msg::BindGroupLayoutEntry(entry.dump()));
  std::string_view type;
  const Json* member = nullptr;
  // A member that is not an object is passed over: with "buffer": null and a "texture" object the
  // entry is a texture. With two objects the earlier name in the table wins.
  for (const std::string_view key : kBindingTypes) {
    member = Member(entry, key);
    if (member != nullptr && member->is_object()) {
      type = key;
      break;
    }
  }
  // Tests type and not member, which may still point at a value that is no object after the loop.
  if (type.empty()) return Fail(msg::BindGroupLayoutEntry(entry.dump()));
  const Json& m = *member;
  if (type == "buffer") {
    out.buffer.type = Lenient(m, "type", &zwebgpu::FindWireBufferBindingType,
                              WGPUBufferBindingType_Uniform);
    out.buffer.hasDynamicOffset = ReadFlag(m, "hasDynamicOffset");
    out.buffer.minBindingSize = ReadU64(m, "minBindingSize", 0);
  } else if (type == "sampler") {
    out.sampler.type = Lenient(m, "type", &zwebgpu::FindWireSamplerBindingType,
                               WGPUSamplerBindingType_Filtering);
  } else if (type == "texture") {
    out.texture.sampleType =
        Lenient(m, "sampleType", &zwebgpu::FindWireSampleType, WGPUTextureSampleType_Float);
    // Stricter than the type strings above: a failed read ends the entry with an error, and only
    // an absent dimension becomes 2D.
    TRY_ASSIGN(const auto dimension, ReadEnum<WGPUTextureViewDimension>(
                                         m, "viewDimension", "viewDimension", DecodeViewDimension));
    out.texture.viewDimension = dimension.value_or(WGPUTextureViewDimension_2D);
    out.texture.multisampled = ReadFlag(m, "multisampled");
  } else if (type == "storageTexture") {
    out.storageTexture.access = Lenient(m, "access", &zwebgpu::FindWireStorageAccess,
                                        WGPUStorageTextureAccess_WriteOnly);
    const Json* format_member = Member(m, "format");
    // A storage format has no default here; a missing one goes to the decoder as JSON null.
    TRY_ASSIGN(const TextureFormat format,
               DecodeTextureFormat(format_member ? *format_member : Json(), "storage format"));
    // The format was recognised but cannot be used, so it is noted and the rest of the entry is
    // still read.
    if (!format.supported) unsupported.Add(msg::TextureFormatUnsupported(format.name));
    out.storageTexture.format = format.core;
    TRY_ASSIGN(const auto dimension, ReadEnum<WGPUTextureViewDimension>(
                                         m, "viewDimension", "viewDimension", DecodeViewDimension));
    out.storageTexture.viewDimension = dimension.value_or(WGPUTextureViewDimension_2D);
  } else {
    (void)ReadFlag(m, "vertexReturn");
    // The entry keeps its binding number but names no type, so the layout must not be created
    // while this note stands.
    unsupported.Add(std::string(msg::kAccelerationStructuresUnsupported));
  }
  out.binding = ReadU32(entry, "binding", 0);
  // Only the low nine bits are kept: 0x201 becomes 0x001.
  out.visibility = ReadU64(entry, "visibility", 0) & 0x1FF;
  return zb::Ok();
}

}  // namespace

// The result borrows from this object: it is valid only while the description lives and its
// entries are not changed.
WGPUBindGroupLayoutDescriptor BindGroupLayoutDesc::Raw() const {
  WGPUBindGroupLayoutDescriptor raw{};
  raw.label = LabelView(label);
  raw.entryCount = entries.size();
  // An empty list is passed as null, not as whatever pointer an empty vector returns.
  raw.entries = entries.empty() ? nullptr : entries.data();
  return raw;
}

zb::Result<BindGroupLayoutDesc> ReadBindGroupLayoutDesc(const Json& d) {
  BindGroupLayoutDesc desc;
  // A missing "entries", or one that is not an array, gives an empty layout and no error.
  if (const Json* entries = Member(d, "entries"); entries != nullptr && entries->is_array()) {
    for (const Json& entry : *entries) {
      WGPUBindGroupLayoutEntry out{};  // every type BindingNotUsed, no binding array
      // The first bad entry ends the whole read; the entries collected before it are discarded.
      TRY(ReadLayoutEntry(entry, out, desc.unsupported));
      desc.entries.push_back(out);
    }
  }
  desc.label = ReadLabel(d);
  return desc;
}

WGPUPipelineLayoutDescriptor PipelineLayoutDesc::Raw() const {
  WGPUPipelineLayoutDescriptor raw{};
  raw.label = LabelView(label);
  raw.bindGroupLayoutCount = groups.size();
  // Borrowed from groups, with the same lifetime rule as the entries of a bind group layout.
  raw.bindGroupLayouts = groups.empty() ? nullptr : groups.data();
  return raw;
}

zb::Result<PipelineLayoutDesc> ReadPipelineLayoutDesc(const Json& d, const SlotAt& slot_at) {
  PipelineLayoutDesc desc;
  if (const Json* groups = Member(d, "bindGroupLayouts"); groups != nullptr && groups->is_array()) {
    for (const Json& element : *groups) {
      if (element.is_null()) {
        // A null keeps its place, so later groups keep their index: [5, null, 7] gives three
        // groups with the last at index 2.
        desc.groups.push_back(nullptr);
        continue;
      }
      const std::optional<uint64_t> id = WholeNumber(&element);
      // A value that is no whole number and an id whose slot holds something else both end as null
      // here, and so share one error.
      const auto* layout =
          id ? std::get_if<gpu::BindGroupLayoutHandle>(&slot_at(*id)) : nullptr;
      if (layout == nullptr) return Fail(msg::NotABindGroupLayout(element.dump()));
      // A plain handle is stored, so the slot has to keep the layout alive until the descriptor
      // has been used.
      desc.groups.push_back(layout->get());
    }
  }
  desc.label = ReadLabel(d);
  return desc;
}

WGPUBindGroupDescriptor BindGroupDesc::Raw() const {
  WGPUBindGroupDescriptor raw{};
  raw.label = LabelView(label);
  raw.layout = layout;
  raw.entryCount = entries.size();
  raw.entries = entries.empty() ? nullptr : entries.data();
  return raw;
}

zb::Result<BindGroupDesc> ReadBindGroupDesc(const Json& d, const SlotAt& slot_at) {
  BindGroupDesc desc;
  // The layout is required and checked first, so no entry is read for a group that cannot be made.
  const auto* layout =
      std::get_if<gpu::BindGroupLayoutHandle>(&slot_at(ReadClientId(d, "layout")));
  if (layout == nullptr) return Fail(std::string(msg::kCreateBindGroupLayout));
  desc.layout = layout->get();
  if (const Json* entries = Member(d, "entries"); entries != nullptr && entries->is_array()) {
    for (const Json& entry : *entries) {
      WGPUBindGroupEntry out{};
      // The zeroed struct would mean a size of 0; a buffer given by its bare id is bound whole.
      out.size = WGPU_WHOLE_SIZE;
      const Json* resource = Member(entry, "resource");
      // An object is a buffer with an optional offset and size; anything else is taken as the bare
      // id of a resource.
      if (resource != nullptr && resource->is_object()) {
        const uint64_t id = ReadClientId(*resource, "buffer");
        const auto* buffer = std::get_if<gpu::BufferHandle>(&slot_at(id));
        if (buffer == nullptr) return Fail(msg::NotABuffer(id));
        out.buffer = buffer->get();
        out.offset = ReadU64(*resource, "offset", 0);
        out.size = ReadU64(*resource, "size", WGPU_WHOLE_SIZE);
      } else {
        // A missing or unusable id becomes 0 and is looked up like any other; the error below
        // prints the original value.
        const uint64_t id = WholeNumber(resource).value_or(0);
        const WireSlot& slot = slot_at(id);
        // The page does not say which kind of resource it means, so what the slot holds decides
        // which member is set.
        if (const auto* buffer = std::get_if<gpu::BufferHandle>(&slot)) {
          out.buffer = buffer->get();
        } else if (const auto* view = std::get_if<gpu::TextureViewHandle>(&slot)) {
          out.textureView = view->get();
        } else if (const auto* sampler = std::get_if<gpu::SamplerHandle>(&slot)) {
          out.sampler = sampler->get();
        } else if (std::holds_alternative<TlasSlot>(slot)) {
          // The entry is still added, without a resource, so the remaining entries are checked as
          // well.
          desc.unsupported.Add(std::string(msg::kAccelerationStructuresUnsupported));
        } else {
          return Fail(msg::BindingResource(resource ? resource->dump() : "null"));
        }
      }
      out.binding = ReadU32(entry, "binding", 0);
      desc.entries.push_back(out);
    }
  }
  desc.label = ReadLabel(d);
  return desc;
}

}  // namespace zantrel_host::wire
