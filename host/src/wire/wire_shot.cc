// The `--wire-shot` capture: the copy that PRESENT recorded into its own encoder is mapped once
// the present's commands are submitted, and the canvas goes to a BMP file. The map wait blocks
// the main thread for one frame; only a frame with a pending "shot" pays it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/line_escape.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/readback_map.h"
#include "host/src/wire/shot_bmp.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire {
namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(text));
}

zb::Status WriteShotFile(const std::string& path, std::span<const std::byte> bytes) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return Fail(msg::ShotFileError(path, std::strerror(errno)));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return Fail(msg::ShotFileError(path, std::strerror(errno)));
  }
  // A full disk may only show when the buffered bytes go out.
  if (std::fflush(file.get()) != 0) return Fail(msg::ShotFileError(path, std::strerror(errno)));
  return zb::Ok();
}

}  // namespace

void Wire::FinishShot(ShotReadback readback, const std::string& path) {
  const ShotCanvas& canvas = readback.canvas;
  const zb::Status written = [&]() -> zb::Status {
    const uint64_t size = uint64_t{readback.bytes_per_row} * canvas.height;
    TRY_ASSIGN(const uint8_t* texels, MapForReading(instance_.get(), readback.buffer.get(), size));
    const std::vector<std::byte> file =
        ShotBmp(std::span(texels, size), readback.bytes_per_row, canvas.width, canvas.height,
                canvas.format == WGPUTextureFormat_BGRA8Unorm);
    wgpuBufferUnmap(readback.buffer.get());
    return WriteShotFile(path, file);
  }();
  if (written.ok()) {
    WriteStderrLine(msg::ShotWrittenLine(zb::EscapeLine(path)));
  } else {
    WriteStderrLine(msg::ShotFailedLine(zb::EscapeLine(written.error().message)));
  }
}

}  // namespace zantrel_host::wire
