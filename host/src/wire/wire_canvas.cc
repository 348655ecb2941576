// CONFIGURE and CUR_TEX: the page's canvas configuration onto the own swapchain, and the back
// buffer the page draws each frame into.
#include "host/src/presentation/swapchain.h"
#include "host/src/wire/canvas_config.h"
#include "host/src/wire/json_record.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace {

zb::Error Fail(std::string_view text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(text));
}

}  // namespace

zb::Status Wire::ConfigureRecord(const RecordReader& r) {
  if (!device_) return Fail(msg::kNoDevice);
  TRY_ASSIGN(const Json descriptor, ReadJsonRecord(r));
  TRY_ASSIGN(const presentation::SwapchainConfig config, ReadCanvasConfig(descriptor));
  canvas_.format = config.format;
  canvas_.premultiplied = config.alpha_mode == 1;
  if (!args_.own_swapchain) return Fail(msg::kNoOwnSwapchain);
  // The usage goes to the back buffers as given: what the implementation refuses (0x10000 has
  // no meaning there, 0x20 is a transient attachment, which cannot also be copied from) comes
  // back as the configuration's error.
  if (zb::Status configured = args_.own_swapchain->Configure(device_.get(), config);
      !configured.ok()) {
    return Fail(configured.error().message);
  }
  canvas_.configured = true;
  return zb::Ok();
}

zb::Status Wire::CurrentTextureRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<3>());
  const uint32_t id = words[0];
  if (!canvas_.configured || !args_.own_swapchain) return Fail(msg::kCurTexBeforeConfigure);
  if (id >= kMaxClientId) return Fail(msg::IdOutOfRange(id));
  presentation::OwnSwapchain& own = *args_.own_swapchain;
  own.Resize(words[1], words[2]);
  canvas_.width = words[1];
  canvas_.height = words[2];
  // A page that paces itself starts its frame when it takes the texture.
  if (canvas_.page_paced) own.set_frame_start(zplatform::QpcNow());
  TRY_ASSIGN(const presentation::CurrentTexture current, own.GetCurrentTexture());
  wgpuTextureAddRef(current.texture);
  SetSlot(id, TextureSlot{gpu::TextureHandle(current.texture), true});
  canvas_texture_ = id;
  return zb::Ok();
}

}  // namespace zantrel_host::wire
