/*
 * Turns the members of a JSON descriptor into native WebGPU values, with two degrees of
 * strictness. Numbers, flags, labels and extents are lenient: a missing or mistyped member gives a
 * fallback or none. Enumerated names are strict: they are looked up in generated tables, and a
 * miss becomes an invalid-input error that carries the member's name, its value and what was
 * expected. Lookups by key go through Member, and whole numbers through WholeNumber, so those two
 * set the rules for the rest. No state is kept between calls.
 */
#include "host/src/wire/descriptor_reader.h"

#include "base/json_helpers.h"
#include "base/messages.h"
#include "host/src/wire/messages.h"
#include "webgpu/texture_format.h"
#include "webgpu/wire_names_gen.h"

namespace zantrel_host::wire {
namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// The reader's reason for a value that names nothing the member accepts: the wrong type for
// anything that is not a string, else the unknown value.
zb::Error Mismatch(const Json& value, std::string_view name, std::string_view expected) {
  const std::string found = zb::JsonFoundText(value);
  const std::string reason = value.is_string() ? zb::msg::JsonInvalidValue(found, expected)
                                               : zb::msg::JsonInvalidType(found, expected);
  // `dump()` gives the JSON form, so a refused string keeps its quotes in the message.
  return Fail(msg::DecodeFailed(name, value.dump(), reason));
}

// `one of "a", "b"` from a table's rows.
template <typename Row>
std::string OneOf(std::span<const Row> rows) {
  std::string text(msg::kExpectedOneOfPrefix);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    text += rows[i].name;
    text += '"';
  }
  return text;
}

// A name of a generated table: its row, or the mismatch naming every accepted name.
template <typename Row>
zb::Result<Row> FindRow(const Json& value, std::string_view name,
                        std::optional<Row> (*find)(std::string_view),
                        std::span<const Row> (*rows)()) {
  // A value that is not a string and a string that is not in the table both fall through to the
  // same mismatch. The list of accepted names is built only then.
  if (value.is_string()) {
    if (std::optional<Row> row = find(value.get_ref<const std::string&>())) return *row;
  }
  return Mismatch(value, name, OneOf(rows()));
}

// For tables whose every name has a value in this build.
template <typename Row>
auto DecodeTable(const Json& value, std::string_view name,
                 std::optional<Row> (*find)(std::string_view), std::span<const Row> (*rows)())
    -> zb::Result<typename decltype(Row::core)::value_type> {
  TRY_ASSIGN(const Row row, FindRow(value, name, find, rows));
  // Dereferenced without a check, so each row of the table must hold a value. A table with rows
  // that lack one has to use FindRow and test `core`, as DecodeAddressModeField does.
  return *row.core;
}

// The unsigned test comes first so that values of 2^63 and above are not read through int64_t,
// where they would look negative. Floats are refused even when integral: 4 passes, 4.0 and -1 do
// not.
bool IsWholeNumber(const Json& value) {
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<int64_t>() >= 0;
}

}  // namespace

// The pointer refers into `object` and is good only while that object lives unchanged. A member
// that is JSON null gives a non-null pointer, so callers that treat null as absent must test for
// it.
const Json* Member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<uint64_t> WholeNumber(const Json* value) {
  if (value == nullptr || !IsWholeNumber(*value)) return std::nullopt;
  return value->get<uint64_t>();
}

uint64_t ReadU64(const Json& object, std::string_view key, uint64_t fallback) {
  return WholeNumber(Member(object, key)).value_or(fallback);
}

// The fallback replaces only a member that is not a whole number; an explicit 0 is kept.
uint32_t ReadU32(const Json& object, std::string_view key, uint32_t fallback) {
  return ReadOptionalU32(object, key).value_or(fallback);
}

std::optional<uint32_t> ReadOptionalU32(const Json& object, std::string_view key) {
  const std::optional<uint64_t> whole = WholeNumber(Member(object, key));
  if (!whole) return std::nullopt;
  // Too large a value wraps instead of counting as absent: 4294967297 (2^32 + 1) reads as 1.
  return static_cast<uint32_t>(*whole);
}

uint16_t ReadU16(const Json& object, std::string_view key, uint16_t fallback) {
  const std::optional<uint64_t> whole = WholeNumber(Member(object, key));
  // Wraps in the same way: 65537 reads as 1, not as the fallback.
  return whole ? static_cast<uint16_t>(*whole) : fallback;
}

float ReadNumber(const Json& object, std::string_view key, float fallback) {
  const Json* value = Member(object, key);
  if (value == nullptr || !value->is_number()) return fallback;
  return static_cast<float>(value->get<double>());
}

bool ReadFlag(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  // Only JSON `true` sets the flag; 1 and "true" read as false.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> ReadLabel(const Json& object) {
  const Json* value = Member(object, "label");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  // An empty label counts as no label, so LabelView later passes the null view for it.
  if (text.empty()) return std::nullopt;
  return text;
}

uint64_t ReadClientId(const Json& object, std::string_view key) {
  return ReadU64(object, key, 0);
}

zb::Result<TextureFormat> DecodeTextureFormat(const Json& value, std::string_view name) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Standard names are tried first, and the extra table sees only what that parser does not
    // know.
    if (const auto standard = zwebgpu::ParseGPUTextureFormat(text)) {
      return TextureFormat{zwebgpu::TextureFormatToCore(*standard), true, text};
    }
    if (const auto extra = zwebgpu::FindWireExtraTextureFormat(text)) {
      // An extra name without a value still decodes successfully, with an Undefined core and
      // `supported` false. Callers must test `supported` before using the core; the name is kept
      // for their message.
      return TextureFormat{extra->core.value_or(WGPUTextureFormat_Undefined),
                           extra->core.has_value(), text};
    }
  }
  return Mismatch(value, name, msg::kExpectedTextureFormat);
}

zb::Result<WGPUTextureDimension> DecodeTextureDimension(const Json& value, std::string_view name) {
  // The lookup and the row list must belong to the same table, since the rows only supply the
  // names for the error text.
  return DecodeTable(value, name, &zwebgpu::FindWireTextureDimension,
                     &zwebgpu::WireTextureDimensionRows);
}

zb::Result<WGPUTextureViewDimension> DecodeViewDimension(const Json& value,
                                                         std::string_view name) {
  return DecodeTable(value, name, &zwebgpu::FindWireViewDimension,
                     &zwebgpu::WireViewDimensionRows);
}

zb::Result<WGPUTextureAspect> DecodeTextureAspect(const Json& value, std::string_view name) {
  return DecodeTable(value, name, &zwebgpu::FindWireTextureAspect,
                     &zwebgpu::WireTextureAspectRows);
}

zb::Result<WGPUMipmapFilterMode> DecodeMipmapFilter(const Json& value, std::string_view name) {
  return DecodeTable(value, name, &zwebgpu::FindWireMipmapFilter,
                     &zwebgpu::WireMipmapFilterRows);
}

zb::Result<WGPUCompareFunction> DecodeCompareFunction(const Json& value, std::string_view name) {
  return DecodeTable(value, name, &zwebgpu::FindWireCompareFunction,
                     &zwebgpu::WireCompareFunctionRows);
}

zb::Result<Decoded<WGPUAddressMode>> DecodeAddressModeField(const Json& object,
                                                            std::string_view key) {
  const Json* value = Member(object, key);
  if (value == nullptr || value->is_null()) {
    // The default counts as supported and has an empty name, as no name was given.
    return Decoded<WGPUAddressMode>{WGPUAddressMode_ClampToEdge, true, {}};
  }
  TRY_ASSIGN(const zwebgpu::WireAddressMode row,
             FindRow(*value, key, &zwebgpu::FindWireAddressMode, &zwebgpu::WireAddressModeRows));
  // Some address modes may have no value in this build. They come back as unsupported, not as an
  // error, which leaves the report to the caller.
  return Decoded<WGPUAddressMode>{row.core.value_or(WGPUAddressMode_Undefined),
                                  row.core.has_value(), std::string(row.name)};
}

zb::Result<WGPUFilterMode> DecodeFilterModeField(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  if (value == nullptr || value->is_null()) return WGPUFilterMode_Nearest;
  return DecodeTable(*value, key, &zwebgpu::FindWireFilterMode, &zwebgpu::WireFilterModeRows);
}

// Takes plain text, not a JSON value, so its error has its own wording without a member name.
zb::Result<zwebgpu::GPUVertexFormat> ParseVertexFormat(std::string_view text) {
  if (const auto format = zwebgpu::ParseGPUVertexFormat(text)) return *format;
  return Fail(msg::VertexFormat(text));
}

std::vector<TextureFormat> ReadViewFormats(const Json* member) {
  std::vector<TextureFormat> formats;
  if (member == nullptr || !member->is_array()) return formats;
  for (const Json& element : *member) {
    auto format = DecodeTextureFormat(element, "viewFormat");
    // A failed element is dropped along with its error, so the result can be shorter than the
    // input: a valid name, the number 5 and another valid name give two entries. Names without a
    // value in this build are kept, marked unsupported.
    if (format.ok()) formats.push_back(std::move(format).value());
  }
  return formats;
}

WGPUExtent3D ReadExtent(const Json* member) {
  WGPUExtent3D extent{1, 1, 1};
  if (member == nullptr) return extent;
  const auto part = [](const Json* value) -> uint32_t {
    const std::optional<uint64_t> whole = WholeNumber(value);
    // Only a value that is not a whole number becomes 1; a given 0 stays 0 for the device to
    // judge.
    return whole ? static_cast<uint32_t>(*whole) : 1;
  };
  if (member->is_array()) {
    const size_t n = member->size();
    // The size tests guard the indexing, as reading past the end of a const JSON array is
    // undefined. [256, 128] gives 256 x 128 x 1, and elements after the third are ignored.
    extent.width = n > 0 ? part(&(*member)[0]) : 1;
    extent.height = n > 1 ? part(&(*member)[1]) : 1;
    extent.depthOrArrayLayers = n > 2 ? part(&(*member)[2]) : 1;
  } else if (member->is_object()) {
    extent.width = part(Member(*member, "width"));
    extent.height = part(Member(*member, "height"));
    extent.depthOrArrayLayers = part(Member(*member, "depthOrArrayLayers"));
  }
  // A `size` that is neither an array nor an object, such as a bare 64, leaves 1 x 1 x 1.
  return extent;
}

// The view borrows the label's characters, so the label must outlive each use of it.
WGPUStringView LabelView(const std::optional<std::string>& label) {
  if (!label) return WGPUStringView{nullptr, WGPU_STRLEN};
  return WGPUStringView{label->data(), label->size()};
}

}  // namespace zantrel_host::wire
