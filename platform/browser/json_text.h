// Protocol text from the browser, made fit for a strict JSON parser.
#pragma once

#include <string>

namespace zplatform::browser {

// The browser writes lone UTF-16 surrogates as \uD800-style escapes, which strict parsers
// refuse. Each unpaired surrogate escape becomes \uFFFD; proper pairs stay.
void ReplaceLoneSurrogates(std::string& json);

}  // namespace zplatform::browser
