#include "tools/gen/dawn_header_gen.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "tools/gen/messages.h"

namespace zgen {
namespace {

using Json = nlohmann::ordered_json;

enum class Category {
  kNative,
  kTypedef,
  kEnum,
  kBitmask,
  kStructure,
  kCallbackInfo,
  kCallbackFunction,
  kFunctionPointer,
  kObject,
  kFunction,
  kConstant,
};

struct CategoryName {
  std::string_view json;
  Category category;
};

constexpr CategoryName kCategories[] = {
    {"native", Category::kNative},
    {"typedef", Category::kTypedef},
    {"enum", Category::kEnum},
    {"bitmask", Category::kBitmask},
    {"structure", Category::kStructure},
    {"callback info", Category::kCallbackInfo},
    {"callback function", Category::kCallbackFunction},
    {"function pointer", Category::kFunctionPointer},
    {"object", Category::kObject},
    {"function", Category::kFunction},
    {"constant", Category::kConstant},
};

// How a tag bears on this build. Entries carry tags naming the builds they belong to; the library
// we load was built with every tag below (its ABI facts list even the entries it shares with the
// web port), so each one is in the build. Enum values of an extension live in a range of their
// own; `upstream` marks values taken over into the standard range.
enum class Range { kStandard, kOwn, kNone };

struct TagRule {
  std::string_view tag;
  bool in_build;
  Range range;
  uint32_t prefix;  // added to the value given in the description when range == kOwn
};

// Ordered by precedence: an entry shared by the library and another build takes the library's
// range (a value tagged dawn and emscripten sits in 0x0005_0000).
constexpr TagRule kTagRules[] = {
    {"upstream", true, Range::kStandard, 0},
    {"dawn", true, Range::kOwn, 0x0005'0000},
    {"compat", true, Range::kOwn, 0x0002'0000},
    {"emscripten", true, Range::kOwn, 0x0004'0000},
    {"native", true, Range::kNone, 0},
    {"art", true, Range::kNone, 0},
};

constexpr uint32_t kForce32 = 0x7FFF'FFFF;

const TagRule* FindTag(std::string_view tag) {
  for (const TagRule& rule : kTagRules) {
    if (rule.tag == tag) return &rule;
  }
  return nullptr;
}

zb::Error Invalid(std::string message) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(message));
}

// Names in the description are space-separated words of letters and digits; anything else would
// put outside text into the header, so it is refused.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsNativeSpelling(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsWordChar(c) && c != ' ' && c != '*') return false;
  }
  return true;
}

std::optional<std::vector<std::string>> Words(std::string_view name) {
  std::vector<std::string> words;
  std::string current;
  for (char c : name) {
    if (c == ' ') {
      if (current.empty()) return std::nullopt;
      words.push_back(std::move(current));
      current.clear();
    } else if (IsWordChar(c)) {
      current += c;
    } else {
      return std::nullopt;
    }
  }
  if (current.empty()) return std::nullopt;
  words.push_back(std::move(current));
  return words;
}

std::string Capitalized(std::string word) {
  if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

std::string Upper(std::string word) {
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

std::string Hex(uint64_t value, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%0*" PRIX64, digits, value);
  return buffer;
}

struct Field {
  std::string name;        // C spelling (lowerCamel)
  std::string type;        // key of the type in the description
  std::string annotation;  // "", "*", "const*", "const*const*"
  bool optional = false;
};

struct Entry {
  std::string key;
  Category category;
  const Json* json;
  std::vector<std::string> tags;
  bool in_build;
};

class HeaderWriter {
 public:
  explicit HeaderWriter(const Json& api) : api_(api) {}

  zb::Result<std::string> Run() {
    TRY(Load());
    TRY(WritePreamble());
    TRY(WriteConstants());
    TRY(WriteHandles());
    TRY(WriteStructForwards());
    TRY(WriteEnums());
    TRY(WriteBitmasks());
    TRY(WriteDefinitions());
    TRY(WriteFunctions());
    WriteEpilogue();
    return std::move(out_);
  }

 private:
  // ---- the description ------------------------------------------------------------------------

  zb::Status Load() {
    if (!api_.is_object()) return Invalid(msg::NotAnObject("(top level)"));
    for (const auto& [key, value] : api_.items()) {
      if (key.starts_with('_')) continue;  // comments and metadata
      if (!value.is_object()) return Invalid(msg::NotAnObject(key));
      const auto category_it = value.find("category");
      if (category_it == value.end() || !category_it->is_string()) {
        return Invalid(msg::BadField(key, "category"));
      }
      const std::string category_name = category_it->get<std::string>();
      std::optional<Category> category;
      for (const CategoryName& known : kCategories) {
        if (known.json == category_name) category = known.category;
      }
      if (!category) return Invalid(msg::UnknownCategory(key, category_name));
      // Natives are C spellings ("void const *"); every other name is words.
      if (*category == Category::kNative ? !IsNativeSpelling(key) : !Words(key)) {
        return Invalid(msg::BadField(key, "name"));
      }
      Entry entry{key, *category, &value, {}, true};
      TRY_ASSIGN(entry.tags, Tags(key, value));
      entry.in_build = InBuild(entry.tags);
      order_.push_back(key);
      entries_.emplace(key, std::move(entry));
    }
    return zb::Ok();
  }

  static zb::Result<std::vector<std::string>> Tags(std::string_view where, const Json& json) {
    std::vector<std::string> tags;
    const auto it = json.find("tags");
    if (it == json.end()) return tags;
    if (!it->is_array()) return Invalid(msg::BadField(where, "tags"));
    for (const Json& tag : *it) {
      if (!tag.is_string()) return Invalid(msg::BadField(where, "tags"));
      if (!FindTag(tag.get<std::string>())) {
        return Invalid(msg::UnknownTag(where, tag.get<std::string>()));
      }
      tags.push_back(tag.get<std::string>());
    }
    return tags;
  }

  // An entry is in the build when it is untagged or one of its tags is.
  static bool InBuild(const std::vector<std::string>& tags) {
    if (tags.empty()) return true;
    for (const std::string& tag : tags) {
      if (FindTag(tag)->in_build) return true;
    }
    return false;
  }

  // Members, arguments and sub-entries (values, methods) filtered by their own tags.
  zb::Result<bool> SubEntryInBuild(std::string_view where, const Json& json) {
    std::vector<std::string> tags;
    TRY_ASSIGN(tags, Tags(where, json));
    return InBuild(tags);
  }

  std::vector<const Entry*> EntriesOf(Category category) const {
    std::vector<const Entry*> result;
    for (const std::string& key : order_) {
      const Entry& entry = entries_.at(key);
      if (entry.category == category && entry.in_build) result.push_back(&entry);
    }
    return result;
  }

  static zb::Result<std::string> StringField(std::string_view where, const Json& json,
                                             const char* field) {
    const auto it = json.find(field);
    if (it == json.end() || !it->is_string()) return Invalid(msg::BadField(where, field));
    return it->get<std::string>();
  }

  static zb::Result<const Json*> ArrayField(std::string_view where, const Json& json,
                                            const char* field, bool required) {
    static const Json kEmpty = Json::array();
    const auto it = json.find(field);
    if (it == json.end()) {
      if (required) return Invalid(msg::BadField(where, field));
      return &kEmpty;
    }
    if (!it->is_array()) return Invalid(msg::BadField(where, field));
    return &*it;
  }

  zb::Result<Field> ParseField(std::string_view where, const Json& json) {
    if (!json.is_object()) return Invalid(msg::BadField(where, "members"));
    Field field;
    std::string name;
    TRY_ASSIGN(name, StringField(where, json, "name"));
    TRY_ASSIGN(field.name, LowerCamel(where, name));
    TRY_ASSIGN(field.type, StringField(where, json, "type"));
    if (const auto it = json.find("annotation"); it != json.end()) {
      if (!it->is_string()) return Invalid(msg::BadField(where, "annotation"));
      field.annotation = it->get<std::string>();
      if (field.annotation != "*" && field.annotation != "const*" &&
          field.annotation != "const*const*") {
        return Invalid(msg::UnknownAnnotation(where, field.annotation));
      }
    }
    if (const auto it = json.find("optional"); it != json.end()) {
      if (!it->is_boolean()) return Invalid(msg::BadField(where, "optional"));
      field.optional = it->get<bool>();
    }
    return field;
  }

  // Fields in the build, from the array `field` of `json` (members or args).
  zb::Result<std::vector<Field>> Fields(std::string_view where, const Json& json,
                                        const char* field_name) {
    const Json* array;
    TRY_ASSIGN(array, ArrayField(where, json, field_name, false));
    std::vector<Field> fields;
    for (const Json& item : *array) {
      bool in_build;
      TRY_ASSIGN(in_build, SubEntryInBuild(where, item));
      if (!in_build) continue;
      Field field;
      TRY_ASSIGN(field, ParseField(where, item));
      fields.push_back(std::move(field));
    }
    return fields;
  }

  // ---- names and C spellings ------------------------------------------------------------------

  static zb::Result<std::string> Camel(std::string_view where, std::string_view name) {
    const auto words = Words(name);
    if (!words) return Invalid(msg::BadField(where, "name"));
    std::string result;
    for (const std::string& word : *words) result += Capitalized(word);
    return result;
  }

  // The first word keeps its spelling ("vendor ID" -> vendorID, "M" -> M).
  static zb::Result<std::string> LowerCamel(std::string_view where, std::string_view name) {
    const auto words = Words(name);
    if (!words) return Invalid(msg::BadField(where, "name"));
    std::string result = (*words)[0];
    for (size_t i = 1; i < words->size(); ++i) result += Capitalized((*words)[i]);
    return result;
  }

  static zb::Result<std::string> Snake(std::string_view where, std::string_view name) {
    const auto words = Words(name);
    if (!words) return Invalid(msg::BadField(where, "name"));
    std::string result;
    for (const std::string& word : *words) {
      if (!result.empty()) result += '_';
      result += Upper(word);
    }
    return result;
  }

  zb::Result<const Entry*> TypeEntry(std::string_view where, std::string_view type) const {
    const auto it = entries_.find(std::string(type));
    if (it == entries_.end()) return Invalid(msg::UnknownType(where, type));
    if (!it->second.in_build) return Invalid(msg::TypeNotInBuild(where, type));
    return &it->second;
  }

  // The C name of a type without decoration.
  zb::Result<std::string> CType(std::string_view where, std::string_view type) const {
    const Entry* entry;
    TRY_ASSIGN(entry, TypeEntry(where, type));
    if (entry->category == Category::kNative) {
      if (type == "bool") return std::string("WGPUBool");
      return std::string(type);
    }
    std::string camel;
    TRY_ASSIGN(camel, Camel(where, type));
    return "WGPU" + camel;
  }

  zb::Result<std::string> DecoratedType(std::string_view where, const Field& field) const {
    std::string base;
    TRY_ASSIGN(base, CType(where, field.type));
    if (field.annotation.empty()) return base;
    if (field.annotation == "*") return base + " *";
    if (field.annotation == "const*") return base + " const *";
    return base + " const * const *";
  }

  // "WGPU_NULLABLE " where an optional field may be null: a pointer or an object handle.
  zb::Result<std::string> Nullable(std::string_view where, const Field& field) const {
    if (!field.optional) return std::string();
    const Entry* entry;
    TRY_ASSIGN(entry, TypeEntry(where, field.type));
    if (!field.annotation.empty() || entry->category == Category::kObject) {
      return std::string("WGPU_NULLABLE ");
    }
    return std::string();
  }

  zb::Result<std::string> Declaration(std::string_view where, const Field& field) const {
    std::string nullable, type;
    TRY_ASSIGN(nullable, Nullable(where, field));
    TRY_ASSIGN(type, DecoratedType(where, field));
    return nullable + type + " " + field.name;
  }

  zb::Result<std::string> ParameterList(std::string_view where,
                                        const std::vector<Field>& fields) const {
    if (fields.empty()) return std::string("void");
    std::string list;
    for (const Field& field : fields) {
      std::string declaration;
      TRY_ASSIGN(declaration, Declaration(where, field));
      if (!list.empty()) list += ", ";
      list += declaration;
    }
    return list;
  }

  zb::Status Declare(const std::string& c_name) {
    if (!declared_.insert(c_name).second) return Invalid(msg::DuplicateName(c_name));
    return zb::Ok();
  }

  // ---- sections -------------------------------------------------------------------------------

  zb::Status WritePreamble() {
    out_ +=
        "// The C declarations of the WebGPU library's API, generated by tools/gen/dawn_header_gen\n"
        "// from its JSON description (dawn.json). Do not edit: change the generator and run the\n"
        "// webgpu_header build target.\n";
    if (const auto it = api_.find("_comment"); it != api_.end() && it->is_array()) {
      out_ += "//\n// The description carries this notice:\n//\n";
      for (const Json& line : *it) {
        if (!line.is_string()) continue;
        std::string text = line.get<std::string>();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out_ += text.empty() ? "//\n" : "//   " + text + "\n";
      }
    }
    out_ +=
        "\n#ifndef ZANTREL_PLATFORM_GPU_WEBGPU_GEN_H_\n"
        "#define ZANTREL_PLATFORM_GPU_WEBGPU_GEN_H_\n"
        "\n"
        "#include <math.h>\n"
        "#include <stddef.h>\n"
        "#include <stdint.h>\n"
        "\n"
        "#ifndef WGPU_EXPORT\n"
        "#define WGPU_EXPORT\n"
        "#endif\n"
        "\n"
        "// Marks pointers and handles that may be null.\n"
        "#ifndef WGPU_NULLABLE\n"
        "#define WGPU_NULLABLE\n"
        "#endif\n"
        "\n"
        "#ifdef __cplusplus\n"
        "extern \"C\" {\n"
        "#endif\n"
        "\n"
        "typedef uint32_t WGPUBool;\n"
        "typedef uint64_t WGPUFlags;\n"
        "\n"
        "#define WGPU_TRUE (UINT32_C(1))\n"
        "#define WGPU_FALSE (UINT32_C(0))\n";
    TRY(Declare("WGPU_TRUE"));
    TRY(Declare("WGPU_FALSE"));
    return zb::Ok();
  }

  zb::Status WriteConstants() {
    out_ += "\n";
    for (const Entry* entry : EntriesOf(Category::kConstant)) {
      std::string name, value;
      TRY_ASSIGN(name, Snake(entry->key, entry->key));
      TRY_ASSIGN(value, StringField(entry->key, *entry->json, "value"));
      // The value becomes a macro body: only a number or a standard macro name may pass.
      if (value.empty()) return Invalid(msg::BadField(entry->key, "value"));
      for (char c : value) {
        if (!IsWordChar(c)) return Invalid(msg::BadField(entry->key, "value"));
      }
      TRY(Declare("WGPU_" + name));
      out_ += "#define WGPU_" + name + " (" + value + ")\n";
    }
    return zb::Ok();
  }

  zb::Status WriteHandles() {
    out_ += "\n";
    for (const Entry* entry : EntriesOf(Category::kObject)) {
      std::string name;
      TRY_ASSIGN(name, CType(entry->key, entry->key));
      TRY(Declare(name));
      out_ += "typedef struct " + name + "Impl * " + name + ";\n";
    }
    return zb::Ok();
  }

  std::vector<const Entry*> Structs() const {
    std::vector<const Entry*> result;
    for (const std::string& key : order_) {
      const Entry& entry = entries_.at(key);
      if (entry.in_build && (entry.category == Category::kStructure ||
                             entry.category == Category::kCallbackInfo)) {
        result.push_back(&entry);
      }
    }
    return result;
  }

  // Every structure is named up front so that pointer members need no ordering.
  zb::Status WriteStructForwards() {
    // Chained structures name their kind with the structure type enum.
    TRY(TypeEntry("chained struct", "s type"));
    out_ += "\ntypedef struct WGPUChainedStruct WGPUChainedStruct;\n";
    TRY(Declare("WGPUChainedStruct"));
    for (const Entry* entry : Structs()) {
      std::string name;
      TRY_ASSIGN(name, CType(entry->key, entry->key));
      TRY(Declare(name));
      out_ += "typedef struct " + name + " " + name + ";\n";
    }
    return zb::Ok();
  }

  // The non-negative integer "value" of an enum or bitmask entry.
  static zb::Result<uint64_t> ValueOf(std::string_view where, const Json& json) {
    const auto it = json.find("value");
    if (it == json.end() || !it->is_number_integer()) return Invalid(msg::BadField(where, "value"));
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const int64_t value = it->get<int64_t>();
    if (value < 0) return Invalid(msg::ValueOutOfRange(where));
    return static_cast<uint64_t>(value);
  }

  zb::Result<uint32_t> EnumPrefix(std::string_view where, const std::vector<std::string>& tags) {
    if (tags.empty()) return uint32_t{0};
    for (const std::string& tag : tags) {
      if (FindTag(tag)->range == Range::kStandard) return uint32_t{0};
    }
    for (const TagRule& rule : kTagRules) {
      if (rule.range != Range::kOwn) continue;
      for (const std::string& tag : tags) {
        if (tag == rule.tag) return rule.prefix;
      }
    }
    return Invalid(msg::NoValueRange(where));
  }

  zb::Status WriteEnums() {
    for (const Entry* entry : EntriesOf(Category::kEnum)) {
      std::string name;
      TRY_ASSIGN(name, CType(entry->key, entry->key));
      const Json* values;
      TRY_ASSIGN(values, ArrayField(entry->key, *entry->json, "values", true));
      TRY(Declare(name));
      out_ += "\ntypedef enum " + name + " {\n";
      std::map<uint64_t, std::string> by_value;
      for (const Json& value : *values) {
        bool in_build;
        TRY_ASSIGN(in_build, SubEntryInBuild(entry->key, value));
        if (!in_build) continue;
        std::string value_name, camel;
        TRY_ASSIGN(value_name, StringField(entry->key, value, "name"));
        TRY_ASSIGN(camel, Camel(entry->key, value_name));
        const std::string c_name = name + "_" + camel;
        uint64_t number;
        TRY_ASSIGN(number, ValueOf(c_name, value));
        std::vector<std::string> tags;
        TRY_ASSIGN(tags, Tags(c_name, value));
        uint32_t prefix;
        TRY_ASSIGN(prefix, EnumPrefix(c_name, tags));
        const uint64_t full = number + prefix;
        if (number >= 0x1'0000 || full >= kForce32) {
          return Invalid(msg::ValueOutOfRange(c_name));
        }
        if (const auto [it, fresh] = by_value.emplace(full, c_name); !fresh) {
          return Invalid(msg::DuplicateValue(name, it->second, c_name));
        }
        TRY(Declare(c_name));
        out_ += "    " + c_name + " = " + Hex(full, 8) + ",\n";
      }
      TRY(Declare(name + "_Force32"));
      out_ += "    " + name + "_Force32 = " + Hex(kForce32, 8) + "\n} " + name + ";\n";
    }
    return zb::Ok();
  }

  zb::Status WriteBitmasks() {
    for (const Entry* entry : EntriesOf(Category::kBitmask)) {
      std::string name;
      TRY_ASSIGN(name, CType(entry->key, entry->key));
      const Json* values;
      TRY_ASSIGN(values, ArrayField(entry->key, *entry->json, "values", true));
      TRY(Declare(name));
      out_ += "\ntypedef WGPUFlags " + name + ";\n";
      for (const Json& value : *values) {
        bool in_build;
        TRY_ASSIGN(in_build, SubEntryInBuild(entry->key, value));
        if (!in_build) continue;
        std::string value_name, camel;
        TRY_ASSIGN(value_name, StringField(entry->key, value, "name"));
        TRY_ASSIGN(camel, Camel(entry->key, value_name));
        const std::string c_name = name + "_" + camel;
        uint64_t number;
        TRY_ASSIGN(number, ValueOf(c_name, value));
        // Bit values are the same in every build: tags only decide whether a bit exists.
        TRY(Declare(c_name));
        out_ += "static const " + name + " " + c_name + " = " + Hex(number, 16) + ";\n";
      }
    }
    return zb::Ok();
  }

  // Structures, callback types and aliases in an order where everything used by value (a member
  // structure, a callback's by-value argument, an alias's target) is complete before its use.
  // The order otherwise follows the description.
  zb::Status WriteDefinitions() {
    out_ +=
        "\nstruct WGPUChainedStruct {\n"
        "    WGPUChainedStruct * next;\n"
        "    WGPUSType sType;\n"
        "};\n";
    for (const std::string& key : order_) {
      const Entry& entry = entries_.at(key);
      if (!entry.in_build) continue;
      switch (entry.category) {
        case Category::kStructure:
        case Category::kCallbackInfo:
        case Category::kCallbackFunction:
        case Category::kFunctionPointer:
        case Category::kTypedef:
          TRY(Visit(entry));
          break;
        case Category::kNative:
        case Category::kEnum:
        case Category::kBitmask:
        case Category::kObject:
        case Category::kFunction:
        case Category::kConstant:
          break;
      }
    }
    return zb::Ok();
  }

  zb::Status Visit(const Entry& entry) {
    if (written_.contains(entry.key)) return zb::Ok();
    if (!visiting_.insert(entry.key).second) return Invalid(msg::DependencyCycle(entry.key));
    std::vector<std::string> dependencies;
    TRY_ASSIGN(dependencies, ValueDependencies(entry));
    for (const std::string& dependency : dependencies) {
      const Entry* target;
      TRY_ASSIGN(target, TypeEntry(entry.key, dependency));
      TRY(Visit(*target));
    }
    visiting_.erase(entry.key);
    written_.insert(entry.key);
    switch (entry.category) {
      case Category::kStructure:
      case Category::kCallbackInfo:
        return WriteStruct(entry);
      case Category::kCallbackFunction:
      case Category::kFunctionPointer:
        return WriteFunctionType(entry);
      case Category::kTypedef:
        return WriteAlias(entry);
      case Category::kNative:
      case Category::kEnum:
      case Category::kBitmask:
      case Category::kObject:
      case Category::kFunction:
      case Category::kConstant:
        return zb::Ok();
    }
    return zb::Ok();
  }

  bool IsOrdered(Category category) const {
    return category == Category::kStructure || category == Category::kCallbackInfo ||
           category == Category::kCallbackFunction || category == Category::kFunctionPointer ||
           category == Category::kTypedef;
  }

  // Types that must be complete (or, for callback types, declared) before `entry`.
  zb::Result<std::vector<std::string>> ValueDependencies(const Entry& entry) {
    std::vector<std::string> result;
    if (entry.category == Category::kTypedef) {
      std::string target;
      TRY_ASSIGN(target, StringField(entry.key, *entry.json, "type"));
      result.push_back(target);
      return result;
    }
    const char* field_name =
        entry.category == Category::kStructure || entry.category == Category::kCallbackInfo
            ? "members"
            : "args";
    std::vector<Field> fields;
    TRY_ASSIGN(fields, Fields(entry.key, *entry.json, field_name));
    const bool is_struct = std::string_view(field_name) == "members";
    for (const Field& field : fields) {
      const Entry* target;
      TRY_ASSIGN(target, TypeEntry(entry.key, field.type));
      if (!IsOrdered(target->category)) continue;
      // A member callback is a pointer typedef: it must be declared whatever the annotation.
      const bool function_type = target->category == Category::kCallbackFunction ||
                                 target->category == Category::kFunctionPointer;
      if (field.annotation.empty() || (is_struct && function_type)) {
        result.push_back(field.type);
      }
    }
    return result;
  }

  zb::Status WriteStruct(const Entry& entry) {
    std::string name;
    TRY_ASSIGN(name, CType(entry.key, entry.key));
    std::vector<std::string> lines;
    std::string chained, extensible;
    if (const auto it = entry.json->find("chained"); it != entry.json->end() && it->is_string()) {
      chained = it->get<std::string>();
    }
    if (const auto it = entry.json->find("extensible");
        it != entry.json->end() && it->is_string()) {
      extensible = it->get<std::string>();
    }
    if (!chained.empty() && !extensible.empty()) {
      return Invalid(msg::ChainedAndExtensible(entry.key));
    }
    const bool callback_info = entry.category == Category::kCallbackInfo;
    if (!chained.empty()) lines.push_back("WGPUChainedStruct chain");
    if (!extensible.empty() || callback_info) lines.push_back("WGPUChainedStruct * nextInChain");
    std::vector<Field> fields;
    TRY_ASSIGN(fields, Fields(entry.key, *entry.json, "members"));
    for (const Field& field : fields) {
      std::string declaration;
      TRY_ASSIGN(declaration, Declaration(entry.key, field));
      lines.push_back(std::move(declaration));
    }
    if (callback_info) {
      lines.push_back("WGPU_NULLABLE void * userdata1");
      lines.push_back("WGPU_NULLABLE void * userdata2");
    }
    out_ += "\nstruct " + name + " {\n";
    for (const std::string& line : lines) out_ += "    " + line + ";\n";
    out_ += "};\n";
    return zb::Ok();
  }

  zb::Status WriteFunctionType(const Entry& entry) {
    std::string name;
    TRY_ASSIGN(name, CType(entry.key, entry.key));
    TRY(Declare(name));
    std::vector<Field> args;
    TRY_ASSIGN(args, Fields(entry.key, *entry.json, "args"));
    std::string returns = "void";
    if (const auto it = entry.json->find("returns"); it != entry.json->end()) {
      if (entry.category == Category::kCallbackFunction || !it->is_string()) {
        return Invalid(msg::BadField(entry.key, "returns"));
      }
      TRY_ASSIGN(returns, CType(entry.key, it->get<std::string>()));
    }
    std::string parameters;
    TRY_ASSIGN(parameters, ParameterList(entry.key, args));
    if (entry.category == Category::kCallbackFunction) {
      // Callbacks carry the two user-data pointers of their callback info.
      if (args.empty()) parameters.clear();
      if (!parameters.empty()) parameters += ", ";
      parameters += "WGPU_NULLABLE void * userdata1, WGPU_NULLABLE void * userdata2";
    }
    out_ += "\ntypedef " + returns + " (*" + name + ")(" + parameters + ");\n";
    return zb::Ok();
  }

  zb::Status WriteAlias(const Entry& entry) {
    std::string name, target_key, target;
    TRY_ASSIGN(name, CType(entry.key, entry.key));
    TRY_ASSIGN(target_key, StringField(entry.key, *entry.json, "type"));
    TRY_ASSIGN(target, CType(entry.key, target_key));
    TRY(Declare(name));
    out_ += "\ntypedef " + target + " " + name + ";\n";
    return zb::Ok();
  }

  // ---- functions ------------------------------------------------------------------------------

  struct Function {
    std::string name;  // without the wgpu prefix, e.g. "AdapterGetInfo"
    std::string returns;
    std::string parameters;
  };

  zb::Result<std::string> Returns(std::string_view where, const Json& json) const {
    const auto it = json.find("returns");
    if (it == json.end()) return std::string("void");
    if (!it->is_string()) return Invalid(msg::BadField(where, "returns"));
    return CType(where, it->get<std::string>());
  }

  zb::Result<std::vector<Function>> CollectFunctions() {
    std::vector<Function> functions;
    for (const Entry* entry : EntriesOf(Category::kFunction)) {
      Function function;
      std::vector<Field> args;
      TRY_ASSIGN(function.name, Camel(entry->key, entry->key));
      TRY_ASSIGN(function.returns, Returns(entry->key, *entry->json));
      TRY_ASSIGN(args, Fields(entry->key, *entry->json, "args"));
      TRY_ASSIGN(function.parameters, ParameterList(entry->key, args));
      functions.push_back(std::move(function));
    }
    for (const Entry* entry : EntriesOf(Category::kObject)) {
      std::string object, self_name;
      TRY_ASSIGN(object, Camel(entry->key, entry->key));
      TRY_ASSIGN(self_name, LowerCamel(entry->key, entry->key));
      const std::string self = "WGPU" + object + " " + self_name;
      const Json* methods;
      TRY_ASSIGN(methods, ArrayField(entry->key, *entry->json, "methods", false));
      for (const Json& method : *methods) {
        bool in_build;
        TRY_ASSIGN(in_build, SubEntryInBuild(entry->key, method));
        if (!in_build) continue;
        std::string method_name, camel;
        TRY_ASSIGN(method_name, StringField(entry->key, method, "name"));
        TRY_ASSIGN(camel, Camel(entry->key, method_name));
        const std::string where = entry->key + " " + method_name;
        Function function;
        std::vector<Field> args;
        function.name = object + camel;
        TRY_ASSIGN(function.returns, Returns(where, method));
        TRY_ASSIGN(args, Fields(where, method, "args"));
        std::string rest;
        if (!args.empty()) {
          TRY_ASSIGN(rest, ParameterList(where, args));
        }
        function.parameters = rest.empty() ? self : self + ", " + rest;
        functions.push_back(std::move(function));
      }
      // Every object is reference counted by the library.
      functions.push_back({object + "AddRef", "void", self});
      functions.push_back({object + "Release", "void", self});
    }
    // Structures the library fills with memory of its own are handed back to it.
    for (const Entry* entry : EntriesOf(Category::kStructure)) {
      bool owns_memory;
      TRY_ASSIGN(owns_memory, HasFreeMembers(*entry));
      if (!owns_memory) continue;
      std::string name, value_name;
      TRY_ASSIGN(name, Camel(entry->key, entry->key));
      TRY_ASSIGN(value_name, LowerCamel(entry->key, entry->key));
      functions.push_back({name + "FreeMembers", "void", "WGPU" + name + " " + value_name});
    }
    return functions;
  }

  // An output structure (filled by the library) whose members point at memory: strings or arrays.
  zb::Result<bool> HasFreeMembers(const Entry& entry) {
    const Json& json = *entry.json;
    const auto is = [&json](const char* field, const char* value) {
      const auto it = json.find(field);
      return it != json.end() && it->is_string() && it->get<std::string>() == value;
    };
    const auto out = json.find("out");
    const bool output = is("extensible", "out") || is("chained", "out") ||
                        (out != json.end() && out->is_boolean() && out->get<bool>());
    if (!output) return false;
    std::vector<Field> fields;
    TRY_ASSIGN(fields, Fields(entry.key, json, "members"));
    for (const Field& field : fields) {
      if (!field.annotation.empty() || field.type == "string view") return true;
    }
    return false;
  }

  zb::Status WriteFunctions() {
    std::vector<Function> functions;
    TRY_ASSIGN(functions, CollectFunctions());
    out_ += "\n// Function pointer types of every entry point, for lookups by name.\n";
    for (const Function& function : functions) {
      TRY(Declare("WGPUProc" + function.name));
      out_ += "typedef " + function.returns + " (*WGPUProc" + function.name + ")(" +
              function.parameters + ");\n";
    }
    out_ += "\n";
    for (const Function& function : functions) {
      TRY(Declare("wgpu" + function.name));
      out_ += "WGPU_EXPORT " + function.returns + " wgpu" + function.name + "(" +
              function.parameters + ");\n";
    }
    return zb::Ok();
  }

  void WriteEpilogue() {
    out_ +=
        "\n#ifdef __cplusplus\n"
        "}  // extern \"C\"\n"
        "#endif\n"
        "\n"
        "#endif  // ZANTREL_PLATFORM_GPU_WEBGPU_GEN_H_\n";
  }

  const Json& api_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;
  std::set<std::string> declared_;
  std::set<std::string> written_;
  std::set<std::string> visiting_;
  std::string out_;
};

}  // namespace

zb::Result<std::string> GenerateWebgpuHeader(const nlohmann::ordered_json& api) {
  return HeaderWriter(api).Run();
}

zb::Result<std::string> GenerateWebgpuHeaderFromFile(const std::string& json_path) {
  std::ifstream in(json_path, std::ios::binary);
  if (!in) return zb::MakeError(zb::ErrorKind::kIo, msg::CannotRead(json_path));
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return zb::MakeError(zb::ErrorKind::kIo, msg::CannotRead(json_path));
  Json api = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (api.is_discarded()) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::NotJson(json_path, "syntax error"));
  }
  return GenerateWebgpuHeader(api);
}

}  // namespace zgen
