// The canvas configuration a CONFIGURE record asks for, read from its JSON without a device: the
// format under "canvas format", the texture usage the back buffers get, the view formats and
// the alpha mode.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/wire/descriptor_reader.h"

namespace zantrel_host::wire {

// The page's usage masked to what a canvas can have, always with COPY_SRC (snapshots and
// captures copy from the canvas); 17 (RENDER_ATTACHMENT | COPY_SRC) unless it is a whole number.
uint32_t CanvasUsage(const Json* usage);

// The swapchain configuration; the format's decoder text when it is no texture format.
zb::Result<presentation::SwapchainConfig> ReadCanvasConfig(const Json& descriptor);

}  // namespace zantrel_host::wire
