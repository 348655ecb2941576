// System libraries loaded when first used instead of at process start. Each library a layer
// calls is described by a table of function pointers (one list macro gives the members, their
// names and their filling); the first use from any thread opens the library and fills the table
// once, and the outcome, the table or the error, holds for the rest of the process.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zplatform::dynlib {

// Opens `library` (a soname, found through the system's search path) and looks up `functions`
// in order. The library stays loaded for the process. The error names the library, and the first
// function it lacks.
[[nodiscard]] zb::Result<std::vector<void*>> OpenSystemLibrary(
    std::string_view library, std::span<const char* const> functions);

// A table filled by `load` at the first Get().
template <typename Table>
class LazyTable {
 public:
  using Loader = zb::Result<Table> (*)();
  explicit LazyTable(Loader load) : load_(load) {}
  LazyTable(const LazyTable&) = delete;
  LazyTable& operator=(const LazyTable&) = delete;

  [[nodiscard]] zb::Result<const Table*> Get() {
    std::call_once(once_, [this] { outcome_.emplace(load_()); });
    if (!outcome_->ok()) return outcome_->error();
    return &outcome_->value();
  }

 private:
  Loader load_;
  std::once_flag once_;
  std::optional<zb::Result<Table>> outcome_;
};

}  // namespace zplatform::dynlib

// Helpers for the list macros of a table: ZDYN_MEMBER declares a pointer of the function's own
// type (the installed header's declaration), ZDYN_NAME its name, ZDYN_FILL takes the next address
// of `addresses` into `table`.
#define ZDYN_MEMBER(function) decltype(&::function) function = nullptr;
#define ZDYN_NAME(function) #function,
#define ZDYN_FILL(function) \
  table.function = reinterpret_cast<decltype(table.function)>(addresses[index++]);
// Opens `library` and fills the members of `table` that LIST names (a list macro taking one of
// the helpers above); on failure returns the loader's error from the enclosing function.
#define ZDYN_OPEN_INTO(table, library, LIST)                                                   \
  do {                                                                                         \
    static constexpr const char* kNames[] = {LIST(ZDYN_NAME)};                                 \
    TRY_ASSIGN(std::vector<void*> addresses,                                                   \
               ::zplatform::dynlib::OpenSystemLibrary(library, kNames));                       \
    size_t index = 0;                                                                          \
    LIST(ZDYN_FILL)                                                                            \
  } while (false)
