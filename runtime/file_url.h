// Conversions between file paths, file: URLs and import specifiers. No V8 here: module loading
// and the host's main-module resolution both use these, and they are testable on their own.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zrt {

// True when `text` begins with a URL scheme ("file:", "ext:", "https:" ...).
bool HasUrlScheme(std::string_view text);

// The scheme of a URL in lower case, without the colon; empty when there is none.
std::string UrlScheme(std::string_view url);

// An absolute path as a file: URL, dot segments removed and unsafe bytes percent-encoded.
// A relative path or one holding a NUL byte fails with msg::PathNotUrl.
zb::Result<std::string> PathToFileUrl(std::string_view path);

// The path of a file: URL (host empty or "localhost"), percent-decoded, without query or
// fragment. A URL that names no local file fails with msg::InvalidUrl.
zb::Result<std::string> FileUrlToPath(std::string_view url);

// Resolves an import specifier against the URL of the importing module: absolute URLs are
// taken as they are (file: URLs normalised), "/", "./" and "../" resolve against a file: base,
// anything else is a bare specifier and fails with msg::BareSpecifier.
zb::Result<std::string> ResolveSpecifier(std::string_view specifier, std::string_view referrer);

// The main module named on a command line: a string with a URL scheme is a URL; anything else
// is a path joined onto `cwd` (absolute), normalised and turned into a file: URL.
zb::Result<std::string> ResolveMainModuleUrl(std::string_view script, std::string_view cwd);

}  // namespace zrt
