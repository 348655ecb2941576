#include "platform/window/sdl/sdl_functions.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "platform/window/sdl/x11_queries.h"

namespace zplatform::window {
namespace {

bool Loaded(const char* library) {
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// Linking the window layer must not load SDL or the X libraries: a run without a window pays
// nothing for them. The first use loads them, and every function the layer calls is there.
TEST(SdlFunctionsTest, TheLibrariesLoadAtTheFirstUseWithEveryFunctionTheLayerCalls) {
  for (const char* library : {kSdlLibrary, "libX11.so.6", "libXrandr.so.2"}) {
    EXPECT_FALSE(Loaded(library)) << library << " is loaded before its first use";
  }
  auto sdl = LoadSdl();
  ASSERT_TRUE(sdl.ok()) << sdl.error().Text();
  auto x11 = x11::Load();
  ASSERT_TRUE(x11.ok()) << x11.error().Text();
  for (const char* library : {kSdlLibrary, "libX11.so.6", "libXrandr.so.2"}) {
    EXPECT_TRUE(Loaded(library)) << library;
  }
  EXPECT_EQ(LoadSdl().value(), sdl.value());
  EXPECT_EQ(&Sdl(), sdl.value());
  void* handle = ::dlopen(kSdlLibrary, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(Sdl().SDL_GetNumVideoDisplays),
            ::dlsym(handle, "SDL_GetNumVideoDisplays"));
  ::dlclose(handle);
}

}  // namespace
}  // namespace zplatform::window
