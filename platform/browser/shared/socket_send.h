// Whole writes to the transport's socket, never raising SIGPIPE when the page has gone.
#pragma once

#include <string_view>

namespace zplatform::browser::shared {

// False when the peer closed or the socket failed before every byte was sent.
bool SendAll(int fd, std::string_view bytes);

}  // namespace zplatform::browser::shared
