// The URL extension: "ext:url/00_url.js" with `URL` and `URLSearchParams`, parsed and
// serialized after the URL standard by a parser of our own. It has no ops.
#pragma once

#include "runtime/extension.h"

namespace zrt::ext {

Extension MakeUrlExtension();

}  // namespace zrt::ext
