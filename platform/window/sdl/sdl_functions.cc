#include "platform/window/sdl/sdl_functions.h"

#include <cstdlib>
#include <vector>

namespace zplatform::window {
namespace {

zb::Result<SdlFunctions> LoadTable() {
  static constexpr const char* kNames[] = {ZANTREL_SDL_FUNCTIONS(ZDYN_NAME)};
  TRY_ASSIGN(std::vector<void*> addresses, dynlib::OpenSystemLibrary(kSdlLibrary, kNames));
  SdlFunctions table;
  size_t index = 0;
  ZANTREL_SDL_FUNCTIONS(ZDYN_FILL)
  return table;
}

dynlib::LazyTable<SdlFunctions>& TheTable() {
  static dynlib::LazyTable<SdlFunctions> table(LoadTable);
  return table;
}

}  // namespace

zb::Result<const SdlFunctions*> LoadSdl() { return TheTable().Get(); }

const SdlFunctions& Sdl() {
  auto loaded = TheTable().Get();
  // Unreachable while every caller sits behind a successful LoadSdl(); a null call would be worse.
  if (!loaded.ok()) std::abort();
  return *loaded.value();
}

}  // namespace zplatform::window
