/*
 * Turns frames that were copied into GPU readback buffers into bitmap files, and controls how many
 * presents may still be copied. Arming sets the remaining count in the shared capture record and
 * drops older copies. Writing waits for the presents, takes the copies out of that record, then
 * maps, converts, unmaps and saves them one after another. The record is reached under its mutex,
 * and both arming and writing need a capture prefix first.
 */
#include "host/src/upscale/frame_gen_captures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/messages.h"
#include "platform/gpu/future_wait.h"

namespace zantrel_host {
namespace {

// 14 bytes of file header plus the 40 of the info header; the pixels follow directly.
constexpr uint32_t kHeaderBytes = 54;
constexpr uint32_t kInfoHeaderBytes = 40;

// Low byte first, as bitmap fields are stored; the caller has already sized `out`, since nothing
// here grows or checks it.
void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct MapReply {
  // Starts as a value that is not success, so a reply nobody filled in cannot pass for a finished
  // map.
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
  std::string message;
};

void OnMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  auto reply = zplatform::gpu::PendingReply<MapReply>::FromLibrary(userdata1);
  reply->status = status;
  // A string view may carry no data, or the length WGPU_STRLEN, which means zero-terminated text.
  if (message.data != nullptr) {
    reply->message = message.length == WGPU_STRLEN ? std::string(message.data)
                                                   : std::string(message.data, message.length);
  }
}

zb::Status MapForReading(const CapturedFrame& frame, uint64_t size) {
  zplatform::gpu::PendingReply<MapReply> pending;
  WGPUBufferMapCallbackInfo info{};
  // In this mode the callback runs only inside a wait on the future, so the reply is filled in by
  // the time the wait succeeds.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = &OnMapped;
  info.userdata1 = pending.ForLibrary();
  const WGPUFuture future =
      wgpuBufferMapAsync(frame.readback.get(), WGPUMapMode_Read, 0, size, info);
  if (zb::Status waited = zplatform::gpu::WaitFor(frame.instance.get(), future,
                                                  zplatform::gpu::kRequestTimeout);
      !waited.ok()) {
    return zb::MakeError(zb::ErrorKind::kIo, upscale_msg::CaptureMap(waited.error().message));
  }
  // A finished wait says that the callback ran, not that the map worked; that is in the status.
  if (pending.reply().status != WGPUMapAsyncStatus_Success) {
    return zb::MakeError(zb::ErrorKind::kIo, upscale_msg::CaptureMap(pending.reply().message));
  }
  return zb::Ok();
}

zb::Status WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  // Reads errno while `file` is still open: the error is built before the closing fclose could
  // change errno.
  const auto failed = [&] {
    return zb::MakeError(zb::ErrorKind::kIo, upscale_msg::CaptureWrite(path, std::strerror(errno)));
  };
  if (!file) return failed();
  // The flush brings out write errors such as a full disk here, because the result of the closing
  // fclose is dropped.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fflush(file.get()) != 0) {
    return failed();
  }
  return zb::Ok();
}

zb::Error NeedsPrefix() {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(upscale_msg::kCaptureNeedsPrefix));
}

}  // namespace

std::string CaptureFileName(std::string_view prefix, uint32_t number, bool generated,
                            uint64_t frame_id) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02u", number);
  return std::string(prefix) + "-" + digits + "-" + (generated ? "gen" : "real") + "-f" +
         std::to_string(frame_id) + ".bmp";
}

std::vector<uint8_t> CaptureBitmap(std::span<const uint8_t> copy,
                                   const CaptureFootprint& footprint) {
  const uint32_t width = footprint.width;
  const uint32_t height = footprint.height;
  const uint32_t pixel_bytes = width * height * 4;
  // Filled with zeros, so header fields not set below stay 0, among them the compression field,
  // where 0 means plain pixels.
  std::vector<uint8_t> out(kHeaderBytes + size_t{pixel_bytes}, 0);
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out, 2, kHeaderBytes + pixel_bytes);
  PutU32(out, 10, kHeaderBytes);
  PutU32(out, 14, kInfoHeaderBytes);
  PutU32(out, 18, width);
  // A height of 2 is stored as -2, the bytes fe ff ff ff.
  PutU32(out, 22, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // rows top down
  PutU16(out, 26, 1);
  PutU16(out, 28, 32);
  // Every other format is taken to have blue first already and keeps its byte order.
  const bool rgba = footprint.format == kDxgiRgba8Unorm || footprint.format == kDxgiRgba8UnormSrgb;
  uint8_t* pixel = out.data() + kHeaderBytes;
  for (uint32_t row = 0; row < height; ++row) {
    // Source rows start row_pitch apart and may end in padding, while the file's rows follow each
    // other without a gap.
    const uint8_t* source = copy.data() + footprint.offset + size_t{row} * footprint.row_pitch;
    for (uint32_t x = 0; x < width; ++x, source += 4, pixel += 4) {
      pixel[0] = rgba ? source[2] : source[0];
      pixel[1] = source[1];
      pixel[2] = rgba ? source[0] : source[2];
      pixel[3] = 255;
    }
  }
  return out;
}

zb::Status FrameGen::ArmCapture(uint32_t count) {
  if (!capture_prefix_) {
    return NeedsPrefix();
  }
  std::lock_guard lock(captures_->mutex);
  // Replaces the earlier count instead of adding to it, and 0 disarms. `written` is left alone, so
  // file numbers go on.
  captures_->remaining = std::min(count, kMaxCaptures);
  captures_->frames.clear();
  return zb::Ok();
}

uint32_t FrameGen::CaptureCount() const {
  std::lock_guard lock(captures_->mutex);
  return captures_->remaining;
}

zb::Result<nlohmann::ordered_json> FrameGen::WriteCaptures() {
  if (!capture_prefix_) {
    return NeedsPrefix();
  }
  // The copies were queued with frames the swap chain may not have shown yet.
  WaitForPresents();
  std::lock_guard lock(captures_->mutex);
  // The copies leave the record before the first is written: after a failure the remaining ones
  // are gone, while files already written stay.
  std::vector<CapturedFrame> frames = std::exchange(captures_->frames, {});
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (CapturedFrame& frame : frames) {
    const std::string path =
        CaptureFileName(*capture_prefix_, captures_->written++, frame.generated, frame.frame_id);
    const uint64_t size = uint64_t{frame.footprint.row_pitch} * frame.footprint.height;
    TRY(MapForReading(frame, size));
    const auto* bytes =
        static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(frame.readback.get(), 0, size));
    if (bytes == nullptr) {
      return zb::MakeError(zb::ErrorKind::kIo, upscale_msg::CaptureMap("no mapped range"));
    }
    const std::vector<uint8_t> bitmap =
        CaptureBitmap(std::span<const uint8_t>(bytes, size), frame.footprint);
    // The mapped bytes are invalid from here on; `bitmap` holds its own copy, so the buffer can go
    // before the slow file write.
    wgpuBufferUnmap(frame.readback.get());
    frame.readback.reset();
    TRY(WriteWholeFile(path, bitmap));
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["file"] = path;
    entry["generated"] = frame.generated;
    entry["frame"] = frame.frame_id;
    files.push_back(std::move(entry));
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["files"] = std::move(files);
  // Not zero when fewer presents came than were armed.
  answer["armed"] = captures_->remaining;
  return answer;
}

}  // namespace zantrel_host
