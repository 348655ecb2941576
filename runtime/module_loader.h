// Where the source of a user module comes from. The runtime asks the loader only about
// specifiers outside "ext:"; built-in modules never reach it, and it never sees V8.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zrt {

class ModuleLoader {
 public:
  virtual ~ModuleLoader() = default;
  // The URL that `specifier`, imported by the module at `referrer`, names.
  virtual zb::Result<std::string> Resolve(std::string_view specifier,
                                          std::string_view referrer) = 0;
  // The source text of the module at `url`.
  virtual zb::Result<std::string> Load(std::string_view url) = 0;
};

// Reads file: modules from disk; every other scheme fails to load.
class FsModuleLoader final : public ModuleLoader {
 public:
  zb::Result<std::string> Resolve(std::string_view specifier, std::string_view referrer) override;
  zb::Result<std::string> Load(std::string_view url) override;
};

}  // namespace zrt
