/*
 * Builds the text in one pass, testing each later text against the whole result so far: "ab", "b",
 * "c" gives "ab: c".
 */
#include "host/src/wire/error_chain.h"

#include "host/src/wire/messages.h"

namespace zantrel_host::wire {

std::string ErrorChainText(std::span<const std::string_view> texts) {
  std::string text;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i == 0) {
      text = texts[0];
    } else if (text.find(texts[i]) == std::string::npos) {
      text += msg::kErrorChainSeparator;
      text += texts[i];
    }
  }
  return text;
}

}  // namespace zantrel_host::wire
