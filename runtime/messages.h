// Every text of the runtime layer that a user or a script can read.
#pragma once

#include <string>
#include <string_view>

namespace zrt::msg {

// Prefixes of an error's rendering: a throw nobody caught, and a rejection nobody handled.
inline constexpr std::string_view kUncaught = "Uncaught ";
inline constexpr std::string_view kUncaughtInPromise = "Uncaught (in promise) ";
// Separates an error's text from the place it came from, as V8's stack frames do.
inline constexpr std::string_view kAtLocation = "\n    at ";
// Shown when an exception cannot even be turned into a string.
inline constexpr std::string_view kUnprintable = "<exception could not be printed>";

// A fault of the host: a runtime that stayed entered went while an isolate entered after it
// still was.
inline constexpr std::string_view kStayingEntryOutOfOrder =
    "a runtime that stays entered went while an isolate entered after it still was";

inline std::string PathNotUrl(std::string_view path) {
  return "Could not convert path to URL.\n  Path: " + std::string(path);
}
inline std::string InvalidUrl(std::string_view url) {
  return "Invalid URL \"" + std::string(url) + "\".";
}
inline std::string ModuleNotFound(std::string_view url) {
  return "Module not found \"" + std::string(url) + "\".";
}
inline std::string UnsupportedScheme(std::string_view url) {
  return "Unsupported scheme in module URL \"" + std::string(url) +
         "\": only file: modules can be loaded.";
}
inline std::string BareSpecifier(std::string_view specifier, std::string_view referrer) {
  return "Relative import path \"" + std::string(specifier) +
         "\" not prefixed with / or ./ or ../ (imported from \"" + std::string(referrer) + "\").";
}
inline std::string BuiltinFromUser(std::string_view specifier, std::string_view referrer) {
  return "Built-in module \"" + std::string(specifier) +
         "\" cannot be imported from \"" + std::string(referrer) + "\".";
}
inline std::string UnknownBuiltin(std::string_view specifier) {
  return "Unknown built-in module \"" + std::string(specifier) + "\".";
}
inline std::string ModuleReadFailed(std::string_view url, std::string_view reason) {
  return "Could not read module \"" + std::string(url) + "\": " + std::string(reason);
}
inline std::string StalledTopLevelAwait(std::string_view url) {
  return "Top-level await in \"" + std::string(url) +
         "\" never settled: the event loop has no timers or operations left to settle it.";
}
inline std::string UnknownEvaluation(std::string_view url) {
  return "No evaluation of \"" + std::string(url) + "\" was started by this runtime.";
}
inline std::string LazyModuleAwaits(std::string_view specifier) {
  return "Built-in module \"" + std::string(specifier) +
         "\" cannot be loaded synchronously: it uses top-level await.";
}
inline std::string DuplicateOp(std::string_view name) {
  return "Operation \"" + std::string(name) + "\" is registered twice.";
}
inline std::string OpNameNotIdentifier(std::string_view name) {
  return "Operation name \"" + std::string(name) + "\" is not a script identifier.";
}
inline std::string DuplicateModule(std::string_view specifier) {
  return "Built-in module \"" + std::string(specifier) + "\" is registered twice.";
}
inline std::string BadBuiltinSpecifier(std::string_view specifier) {
  return "Built-in module specifier \"" + std::string(specifier) + "\" must begin with \"ext:\".";
}
inline std::string ExtensionEntryFailed(std::string_view extension, std::string_view error) {
  return "Extension \"" + std::string(extension) + "\" failed to start: " + std::string(error);
}

// Errors that the layer's own operations raise in scripts.
inline constexpr std::string_view kTimerCallbackNotFunction = "Timer callback is not a function";
inline constexpr std::string_view kErrorClassArgs =
    "Error registration expects a class name and a function";
inline constexpr std::string_view kAsyncOpDropped =
    "Asynchronous operation ended without a result";
inline constexpr std::string_view kIsolateCreateFailed = "Could not create a V8 isolate";

// The DOMException names of op errors travel as this prefix followed by the name, e.g.
// "DOMExceptionInvalidStateError", so that a builder registered under that key can make them.
inline constexpr std::string_view kDomExceptionPrefix = "DOMException";

}  // namespace zrt::msg
