// One text for an implementation error: its own text, then each text of its source chain that
// the text so far does not already contain, joined by ": ". This implementation's errors carry
// no source chain (their text comes whole), so callers pass the texts they have.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zantrel_host::wire {

std::string ErrorChainText(std::span<const std::string_view> texts);

}  // namespace zantrel_host::wire
