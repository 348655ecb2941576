// The provider versions both FidelityFX provider stand-ins answer, from the behaviour file:
//   "versions": {"<kind>": [{"id": <number>, "name": <text | [bytes...] | null>}, ...]}
// with kinds "upscale", "framegeneration" and "swapchain"; a kind not given has one provider of
// id 1, 2 or 3 named "stand-in <kind> 1.0.0". A name given as bytes may be any byte string
// (invalid UTF-8 included); null names none.
//   "version_count_adjust": added to the count a versions query with arrays reports back.
#pragma once

#include <cstdint>

#include "platform/vendor/abi/zv_ffx.h"
#include "platform/vendor/testing/standin_runtime.h"

namespace zstandin {

// Answers a versions query (descriptor 0x4) for `kind`.
int32_t AnswerVersions(Standin& standin, const char* kind, ZvFfxVersionsDesc* desc);

struct ChosenVersion {
  uint64_t id = 0;
  const char* name = nullptr;  // valid for the life of the process
};

// The provider a create picks: the one `override_id` names when given and listed, else the first.
ChosenVersion ChooseVersion(Standin& standin, const char* kind, const uint64_t* override_id);

}  // namespace zstandin
