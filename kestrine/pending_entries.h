// Shorthands for the surface blocks of families not built yet: their entries keep the class
// table's names, kinds, marks and argument counts, and their bodies report that they are not
// available.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "kestrine/glue.h"

namespace kestrine::pending {

inline constexpr PendingMarks kAsync{.async = true};
inline constexpr PendingMarks kFast{.fast = true};
constexpr PendingMarks Required(uint8_t count) { return {.required = count}; }

inline EntryDef Get(std::string_view name) { return Pending(name, EntryKind::kGetter); }
inline EntryDef Do(std::string_view name, PendingMarks marks = {}) {
  return Pending(name, EntryKind::kMethod, marks);
}

// A class whose entries start with the `label` getter and setter.
inline ClassDef Labelled(ClassId id, std::initializer_list<EntryDef> rest) {
  ClassDef def{id, {Get("label"), LabelSetter()}};
  def.entries.insert(def.entries.end(), rest.begin(), rest.end());
  return def;
}

}  // namespace kestrine::pending
