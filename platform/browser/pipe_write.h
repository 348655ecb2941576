// Writing to a pipe whose reader may have gone (the browser killed or crashed) without the
// process dying of SIGPIPE. A library must not change the process's signal dispositions (the
// application owns them, and ignoring SIGPIPE would change every other pipe of the program), so
// the signal is blocked on the writing thread only, for the length of the write, and a SIGPIPE
// the write itself raised is taken back before the old mask returns.
#pragma once

#include <cstddef>

namespace zplatform::browser {

// Writes all `size` bytes, retrying after EINTR. False (errno set, EPIPE when the reader has
// gone) when the write fails.
bool WriteAllNoSigpipe(int fd, const char* data, size_t size);

}  // namespace zplatform::browser
