#include "platform/dynlib/system_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/dynlib/messages.h"

namespace zplatform::dynlib {

zb::Result<std::vector<void*>> OpenSystemLibrary(std::string_view library,
                                                 std::span<const char* const> functions) {
  const std::string name(library);
  // RTLD_NOW: a library whose own dependencies are incomplete fails here, with the loader's
  // reason, rather than at some later call. RTLD_LOCAL: its symbols stay out of the lookups of
  // whatever is loaded after it.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         messages::LibraryNotLoaded(name, reason != nullptr ? reason : ""));
  }
  std::vector<void*> addresses;
  addresses.reserve(functions.size());
  for (const char* function : functions) {
    void* address = ::dlsym(handle, function);
    if (address == nullptr) {
      ::dlclose(handle);
      return zb::MakeError(zb::ErrorKind::kUnavailable,
                           messages::FunctionMissing(name, function));
    }
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace zplatform::dynlib
