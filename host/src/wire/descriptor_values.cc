/*
 * Reads typed values out of JSON descriptors and decodes names into indexes or texture formats.
 * The plain readers return none for a missing or mistyped member and leave the default to the
 * caller, while the decoders return an invalid-input error built by DecodeFailure. Callers usually
 * fetch a pointer with Member and pass it on, which is why the readers accept null. Integral
 * floats count as integers here.
 */
#include "host/src/wire/descriptor_values.h"

#include <cmath>

#include "host/src/wire/messages.h"
#include "webgpu/texture_format.h"

namespace zantrel_host::wire {
namespace {

// Names the 95 standard formats do not hold, with the implementation's value; Undefined for a
// name this implementation has no format for, which its creation then refuses.
struct ExtraFormat {
  std::string_view name;
  WGPUTextureFormat format;
};
// Searched only after the standard parser has refused a name.
constexpr ExtraFormat kExtraFormats[] = {
    {"r16unorm", WGPUTextureFormat_R16Unorm},
    {"r16snorm", WGPUTextureFormat_R16Snorm},
    {"rg16unorm", WGPUTextureFormat_RG16Unorm},
    {"rg16snorm", WGPUTextureFormat_RG16Snorm},
    {"rgba16unorm", WGPUTextureFormat_RGBA16Unorm},
    {"rgba16snorm", WGPUTextureFormat_RGBA16Snorm},
    {"r64uint", WGPUTextureFormat_Undefined},
    {"nv12", WGPUTextureFormat_R8BG8Biplanar420Unorm},
    {"p010", WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm},
};

}  // namespace

// The pointer refers into `object`, so it must not outlive it. A member holding JSON null is still
// found, which is why IsAbsent tests for both cases.
const Json* Member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool IsAbsent(const Json* value) { return value == nullptr || value->is_null(); }

std::optional<uint64_t> WholeNumber(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) {
    const int64_t number = value->get<int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<uint64_t>(number);
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // The bound is 2^64, which a double holds exactly; it is exclusive because converting a larger
    // value would be undefined. NaN fails the comparisons. So 4.0 gives 4, while 4.5 and -1.0 give
    // none.
    if (number >= 0 && number < 18446744073709551616.0 && std::floor(number) == number) {
      return static_cast<uint64_t>(number);
    }
  }
  return std::nullopt;
}

std::optional<int64_t> Integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) return static_cast<int64_t>(value->get<uint64_t>());
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // The range is -2^63 inclusive to 2^63 exclusive, both exact as doubles, so the cast below
    // cannot overflow. Infinity passes the floor test but fails here.
    if (std::floor(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      return static_cast<int64_t>(number);
    }
  }
  return std::nullopt;
}

std::optional<double> Number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<bool> Flag(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> Label(const Json& descriptor) {
  const Json* label = Member(descriptor, "label");
  if (label == nullptr || !label->is_string() || label->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return label->get<std::string>();
}

zb::Error DecodeFailure(std::string_view name, const Json& value, std::string_view reason) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput,
                       msg::MemberRefused(name, msg::JsonText(value), reason));
}

zb::Result<size_t> DecodeName(const Json& value, std::string_view name,
                              std::span<const std::string_view> names) {
  if (!value.is_string()) {
    return DecodeFailure(name, value, msg::WrongType(value.type_name(), "a string"));
  }
  const std::string& text = value.get_ref<const std::string&>();
  for (size_t i = 0; i < names.size(); ++i) {
    // The index is the position in `names`, so reordering that list changes what callers get. The
    // match is case-sensitive, and the first of two equal names wins.
    if (names[i] == text) return i;
  }
  return DecodeFailure(name, value, msg::UnknownName(text, names));
}

zb::Result<WGPUTextureFormat> DecodeTextureFormat(const Json* value, std::string_view name) {
  static const Json kNull;
  // An absent member is treated as JSON null, so it fails through the same wrong-type path and the
  // message has a value to show.
  const Json& given = value == nullptr ? kNull : *value;
  if (!given.is_string()) {
    return DecodeFailure(name, given, msg::WrongType(given.type_name(), msg::kValidTextureFormat));
  }
  const std::string& text = given.get_ref<const std::string&>();
  if (auto format = zwebgpu::ParseGPUTextureFormat(text)) {
    return zwebgpu::TextureFormatToCore(*format);
  }
  for (const ExtraFormat& extra : kExtraFormats) {
    // May return Undefined as a success: the name is known, and the refusal comes later, at
    // creation.
    if (extra.name == text) return extra.format;
  }
  return DecodeFailure(name, given, msg::InvalidValue(msg::JsonText(given), msg::kValidTextureFormat));
}

}  // namespace zantrel_host::wire
