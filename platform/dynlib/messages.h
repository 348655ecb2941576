// Texts of the system library loader; they reach the user through the errors of the layers that
// load a library at first use (a window that cannot open, an update check that cannot fetch).
#pragma once

#include <string>
#include <string_view>

namespace zplatform::dynlib::messages {

inline std::string LibraryNotLoaded(std::string_view library, std::string_view reason) {
  return "the library " + std::string(library) + " cannot be loaded (" + std::string(reason) + ")";
}
inline std::string FunctionMissing(std::string_view library, std::string_view function) {
  return "the library " + std::string(library) + " has no function " + std::string(function);
}

}  // namespace zplatform::dynlib::messages
