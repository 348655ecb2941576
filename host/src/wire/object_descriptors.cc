/*
 * Turns JSON creation descriptors into WebGPU's C structs in two stages. A Read function fills a
 * struct that owns the label and format lists, putting a default in place of an absent member and
 * returning at the first value it must refuse. Raw() then builds the C struct, whose pointers lead
 * back into that owner. A format or address mode that is known but not available is no failure: it
 * is recorded in the struct's `unsupported`, and reading goes on. The acceleration structure
 * readers fill their slot records directly and have no Raw() stage.
 */
#include "host/src/wire/object_descriptors.h"

#include <cstdio>

#include "host/src/wire/messages.h"

namespace zantrel_host::wire {
namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// Records the name without stopping the read, so a caller must look at `unsupported` as well as at
// the result.
void Note(Unsupported& unsupported, const TextureFormat& format) {
  if (!format.supported) unsupported.Add(msg::TextureFormatUnsupported(format.name));
}

// The core value is returned even when the format is unsupported; only the note tells the two
// cases apart.
WGPUTextureFormat Format(const TextureFormat& format, Unsupported& unsupported) {
  Note(unsupported, format);
  return format.core;
}

}  // namespace

WGPUBufferDescriptor BufferDesc::Raw() const {
  // Value-initialising leaves nextInChain null, so no extension struct is chained.
  WGPUBufferDescriptor raw{};
  raw.label = LabelView(label);
  raw.usage = usage;
  raw.size = size;
  raw.mappedAtCreation = mapped_at_creation;
  return raw;
}

// No member can make this fail: an absent or wrongly typed value falls back to its default.
zb::Result<BufferDesc> ReadBufferDesc(const Json& d) {
  BufferDesc desc;
  desc.label = ReadLabel(d);
  desc.size = ReadU64(d, "size", 0);
  desc.usage = ReadU64(d, "usage", 0) & kBufferUsageMask;
  desc.mapped_at_creation = ReadFlag(d, "mappedAtCreation");
  return desc;
}

WGPUTextureDescriptor TextureDesc::Raw() const {
  WGPUTextureDescriptor raw{};
  raw.label = LabelView(label);
  raw.usage = usage;
  raw.dimension = dimension;
  raw.size = size;
  raw.format = format;
  raw.mipLevelCount = mip_level_count;
  raw.sampleCount = sample_count;
  raw.viewFormatCount = view_formats.size();
  // data() of an empty vector need not be null, so the empty list is passed as an explicit
  // nullptr.
  raw.viewFormats = view_formats.empty() ? nullptr : view_formats.data();
  return raw;
}

// The order of reads decides which error is reported: with a bad dimension and a bad format, the
// dimension is named.
zb::Result<TextureDesc> ReadTextureDesc(const Json& d) {
  TextureDesc desc;
  desc.label = ReadLabel(d);
  desc.size = ReadExtent(Member(d, "size"));
  desc.mip_level_count = ReadU32(d, "mipLevelCount", 1);
  desc.sample_count = ReadU32(d, "sampleCount", 1);
  TRY_ASSIGN(const auto dimension,
             ReadEnum<WGPUTextureDimension>(d, "dimension", "dimension", DecodeTextureDimension));
  desc.dimension = dimension.value_or(WGPUTextureDimension_2D);
  // Required: an absent format reads as null and fails in the decoder.
  const Json* format_member = Member(d, "format");
  TRY_ASSIGN(const TextureFormat format,
             DecodeTextureFormat(format_member ? *format_member : Json(), "format"));
  desc.format = Format(format, desc.unsupported);
  desc.usage = ReadU64(d, "usage", 0) & kTextureUsageMask;
  // Elements that name no format are already left out here, so the list can be shorter than the
  // page's array.
  for (const TextureFormat& view_format : ReadViewFormats(Member(d, "viewFormats"))) {
    Note(desc.unsupported, view_format);
    desc.view_formats.push_back(view_format.core);
  }
  return desc;
}

WGPUTextureViewDescriptor ViewDesc::Raw() const {
  WGPUTextureViewDescriptor raw{};
  raw.label = LabelView(label);
  raw.format = format;
  raw.dimension = dimension;
  raw.baseMipLevel = base_mip_level;
  raw.mipLevelCount = mip_level_count;
  raw.baseArrayLayer = base_array_layer;
  raw.arrayLayerCount = array_layer_count;
  raw.aspect = aspect;
  raw.usage = usage;
  return raw;
}

// `texture_id` is written before the lookup, so it holds the requested id even when the read is
// refused.
zb::Result<ViewDesc> ReadViewDesc(const Json& d, const SlotAt& slot_at, uint64_t& texture_id) {
  ViewDesc desc;
  texture_id = ReadClientId(d, "texture");
  // The address of the returned entry is kept for the next lines, so `slot_at` must refer to a
  // stored entry and not to a temporary.
  const auto* texture = std::get_if<TextureSlot>(&slot_at(texture_id));
  if (texture == nullptr) return Fail(msg::NotATexture(texture_id));
  // A plain handle that ViewDesc does not release; the slot's own holder has to outlive its use.
  desc.texture = texture->texture.get();
  desc.label = ReadLabel(d);
  TRY_ASSIGN(const auto format, ReadEnum<TextureFormat>(d, "format", "format", DecodeTextureFormat));
  if (format) desc.format = Format(*format, desc.unsupported);
  TRY_ASSIGN(const auto dimension,
             ReadEnum<WGPUTextureViewDimension>(d, "dimension", "dimension", DecodeViewDimension));
  desc.dimension = dimension.value_or(WGPUTextureViewDimension_Undefined);
  // An absent usage leaves the field at 0 instead of writing a masked value.
  if (const auto usage = WholeNumber(Member(d, "usage"))) desc.usage = *usage & kTextureUsageMask;
  TRY_ASSIGN(const auto aspect,
             ReadEnum<WGPUTextureAspect>(d, "aspect", "aspect", DecodeTextureAspect));
  desc.aspect = aspect.value_or(WGPUTextureAspect_All);
  desc.base_mip_level = ReadU32(d, "baseMipLevel", 0);
  // The undefined constant lets WebGPU derive the count from the texture; a 0 here would be an
  // explicit count of no levels.
  desc.mip_level_count = ReadU32(d, "mipLevelCount", WGPU_MIP_LEVEL_COUNT_UNDEFINED);
  desc.base_array_layer = ReadU32(d, "baseArrayLayer", 0);
  desc.array_layer_count = ReadU32(d, "arrayLayerCount", WGPU_ARRAY_LAYER_COUNT_UNDEFINED);
  return desc;
}

WGPUSamplerDescriptor SamplerDesc::Raw() const {
  WGPUSamplerDescriptor raw{};
  raw.label = LabelView(label);
  raw.addressModeU = address_u;
  raw.addressModeV = address_v;
  raw.addressModeW = address_w;
  raw.magFilter = mag_filter;
  raw.minFilter = min_filter;
  raw.mipmapFilter = mipmap_filter;
  raw.lodMinClamp = lod_min_clamp;
  raw.lodMaxClamp = lod_max_clamp;
  raw.compare = compare;
  raw.maxAnisotropy = max_anisotropy;
  return raw;
}

zb::Result<SamplerDesc> ReadSamplerDesc(const Json& d) {
  SamplerDesc desc;
  desc.label = ReadLabel(d);
  // The two arrays run in parallel: modes[i] is the field that keys[i] fills, and the loop bound
  // must match both lengths.
  WGPUAddressMode* modes[] = {&desc.address_u, &desc.address_v, &desc.address_w};
  const std::string_view keys[] = {"addressModeU", "addressModeV", "addressModeW"};
  for (size_t i = 0; i < 3; ++i) {
    TRY_ASSIGN(const Decoded<WGPUAddressMode> mode, DecodeAddressModeField(d, keys[i]));
    // A known but unsupported mode is noted and its core value is still stored; an unknown name
    // has already returned an error above.
    if (!mode.supported) desc.unsupported.Add(msg::AddressModeUnsupported(mode.name));
    *modes[i] = mode.core;
  }
  TRY_ASSIGN(desc.mag_filter, DecodeFilterModeField(d, "magFilter"));
  TRY_ASSIGN(desc.min_filter, DecodeFilterModeField(d, "minFilter"));
  TRY_ASSIGN(const auto mipmap,
             ReadEnum<WGPUMipmapFilterMode>(d, "mipmapFilter", "mipmapFilter", DecodeMipmapFilter));
  desc.mipmap_filter = mipmap.value_or(WGPUMipmapFilterMode_Nearest);
  desc.lod_min_clamp = ReadNumber(d, "lodMinClamp", 0.0f);
  desc.lod_max_clamp = ReadNumber(d, "lodMaxClamp", 32.0f);
  TRY_ASSIGN(const auto compare,
             ReadEnum<WGPUCompareFunction>(d, "compare", "compare", DecodeCompareFunction));
  desc.compare = compare.value_or(WGPUCompareFunction_Undefined);
  desc.max_anisotropy = ReadU16(d, "maxAnisotropy", 1);
  return desc;
}

WGPUQuerySetDescriptor QuerySetDesc::Raw() const {
  WGPUQuerySetDescriptor raw{};
  raw.label = LabelView(label);
  raw.type = type;
  raw.count = count;
  return raw;
}

zb::Result<QuerySetDesc> ReadQuerySetDesc(const Json& d) {
  QuerySetDesc desc;
  const Json* type = Member(d, "type");
  // A missing, null or non-string type gives the same text. The check must also come before
  // get_ref, which throws when the stored type differs.
  if (type == nullptr || !type->is_string()) return Fail(std::string(msg::kQuerySetTypeNone));
  const std::string& text = type->get_ref<const std::string&>();
  // The comparison is exact, so "Occlusion" with a capital is refused.
  if (text == "occlusion") {
    desc.type = WGPUQueryType_Occlusion;
  } else if (text == "timestamp") {
    desc.type = WGPUQueryType_Timestamp;
  } else {
    return Fail(msg::QuerySetTypeSome(QuotedLiteral(text)));
  }
  desc.label = ReadLabel(d);
  desc.count = ReadU32(d, "count", 1);
  return desc;
}

WGPURenderBundleEncoderDescriptor BundleEncoderDesc::Raw() const {
  WGPURenderBundleEncoderDescriptor raw{};
  raw.label = LabelView(label);
  raw.colorFormatCount = color_formats.size();
  raw.colorFormats = color_formats.empty() ? nullptr : color_formats.data();
  raw.depthStencilFormat = depth_stencil_format;
  raw.sampleCount = sample_count;
  raw.depthReadOnly = depth_read_only;
  raw.stencilReadOnly = stencil_read_only;
  return raw;
}

// An unreadable colour format leaves a gap, while an unreadable depth-stencil format fails the
// whole read.
zb::Result<BundleEncoderDesc> ReadBundleEncoderDesc(const Json& d) {
  BundleEncoderDesc desc;
  if (const Json* colors = Member(d, "colorFormats"); colors != nullptr && colors->is_array()) {
    for (const Json& element : *colors) {
      WGPUTextureFormat core = WGPUTextureFormat_Undefined;
      if (!element.is_null()) {
        // The decoder's error is dropped on purpose of position: ["bgra8unorm", null,
        // "bgra9unorm"] gives one format followed by two undefined ones.
        if (auto format = DecodeTextureFormat(element, "colorFormat"); format.ok()) {
          core = format->core;
          Note(desc.unsupported, *format);
        }
      }
      // Pushed for every element, gaps included, so that an index in the list stays the
      // attachment's index.
      desc.color_formats.push_back(core);
    }
  }
  TRY_ASSIGN(const auto depth_stencil,
             ReadEnum<TextureFormat>(d, "depthStencilFormat", "depthStencilFormat",
                                     DecodeTextureFormat));
  // The read-only flags are looked at only when there is a depth-stencil format; otherwise they
  // stay false.
  if (depth_stencil) {
    Note(desc.unsupported, *depth_stencil);
    desc.depth_stencil_format = depth_stencil->core;
    desc.depth_read_only = ReadFlag(d, "depthReadOnly");
    desc.stencil_read_only = ReadFlag(d, "stencilReadOnly");
  }
  desc.label = ReadLabel(d);
  desc.sample_count = ReadU32(d, "sampleCount", 1);
  return desc;
}

zb::Result<BlasSlot> ReadBlasDesc(const Json& d) {
  BlasSlot blas;
  if (const Json* geometries = Member(d, "geometries");
      geometries != nullptr && geometries->is_array()) {
    for (const Json& element : *geometries) {
      BlasGeometrySize size;
      // A format that is not a string is ignored and keeps the default, but a string that names no
      // vertex format fails the whole descriptor.
      if (const Json* format = Member(element, "vertexFormat"); format && format->is_string()) {
        TRY_ASSIGN(size.vertex_format, ParseVertexFormat(format->get_ref<const std::string&>()));
      }
      size.max_vertex_count = ReadU32(element, "maxVertexCount", 0);
      if (const Json* index = Member(element, "indexFormat"); index && index->is_string()) {
        const std::string& text = index->get_ref<const std::string&>();
        if (text == "uint16") {
          size.index_format = WGPUIndexFormat_Uint16;
        } else if (text == "uint32") {
          size.index_format = WGPUIndexFormat_Uint32;
        } else {
          return Fail(msg::IndexFormat(text));
        }
      }
      // Kept optional, so an absent count stays distinct from a count of 0.
      size.max_index_count = ReadOptionalU32(element, "maxIndexCount");
      // Only the two lowest bits pass, so 7 becomes 3; without a whole number the slot's default
      // flags remain.
      if (const auto flags = WholeNumber(Member(element, "flags"))) size.flags = *flags & 0x3;
      blas.geometries.push_back(size);
    }
  }
  if (const auto flags = WholeNumber(Member(d, "flags"))) blas.flags = *flags & 0x7F;
  const Json* mode = Member(d, "updateMode");
  // Comparing a Json value with a string is false for other types, so no type check is needed.
  blas.prefer_update = mode != nullptr && *mode == "prefer-update";
  return blas;
}

// Returns a plain slot, since nothing in this descriptor can be refused.
TlasSlot ReadTlasDesc(const Json& d) {
  TlasSlot tlas;
  tlas.max_instances = ReadU32(d, "maxInstances", 0);
  if (const auto flags = WholeNumber(Member(d, "flags"))) tlas.flags = *flags & 0x7F;
  const Json* mode = Member(d, "updateMode");
  tlas.prefer_update = mode != nullptr && *mode == "prefer-update";
  return tlas;
}

std::string QuotedLiteral(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the `< 0x20`
    // test; as unsigned it is 195 and is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out += c;
        }
        break;
    }
  }
  out += '"';
  return out;
}

}  // namespace zantrel_host::wire
