#include "platform/window/sdl/sdl_functions.h"

#include <cstdlib>
#include <vector>

namespace zplatform::window {
namespace {

zb::Result<SdlFunctions> LoadTable() {
  SdlFunctions table;
  ZDYN_OPEN_INTO(table, kSdlLibrary, ZANTREL_SDL_FUNCTIONS);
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
