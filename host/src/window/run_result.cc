/*
 * Delivers the JSON result of a run to the standard output or the --out file and records the exit
 * code wanted for its end, both by way of the state in app.shared.
 */
#include "host/src/window/run_result.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/src/process/stderr_writer.h"
#include "host/src/window/app.h"
#include "host/src/window/message_readers.h"
#include "host/src/window/window_messages.h"

namespace zantrel_host {

namespace {

// 0 or the errno of the first step that failed; the file is replaced, never appended to.
int WriteWholeFile(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t written = 0;
  int error = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      // An interrupted write has moved no bytes, so `written` still holds and the same range is
      // tried again.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A write may take fewer bytes than asked: after 10 of 25, the next turn starts at byte 10 and
    // asks for 15.
    written += static_cast<size_t>(n);
  }
  // A full disk may only show at close.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

bool WriteOutResult(App& app, const nlohmann::ordered_json& value) {
  const std::string text = MessageText(value, 2);
  if (!app.shared->out_path) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return true;
  }
  const int error = WriteWholeFile(app.shared->out_path->c_str(), text);
  if (error == 0) return true;
  WriteStderrLine(window_msg::OutFileFailed(std::strerror(error)));
  return false;
}

void RequestRunEnd(App& app, int32_t code) {
  std::optional<int32_t>& request = app.shared->exit_request;
  // With 3 stored, a 0 is dropped but a 5 replaces it.
  if (code == 0 && request && *request != 0) return;
  request = code;
}

}  // namespace zantrel_host
