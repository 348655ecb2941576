/*
 * Builds, presents, resizes and tears down the swapchain behind a canvas, with optional frame
 * generation and Streamline. Configure leads through Create to one of two builders, and both end
 * in NewBuffers, which fills the record kept in configured_. After that a frame takes the current
 * texture, is rendered by the caller and goes out through Present, which also feeds the
 * statistics. Whatever replaces or resizes the swapchain drains it first, so that no back buffer
 * goes while it is in use. The requested size and the frame-generation flag live outside the
 * record and shape the next one that is created.
 */
#include "host/src/presentation/swapchain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "host/src/presentation/dxgi_format.h"
#include "host/src/presentation/pacing_dump.h"
#include "host/src/presentation/swapchain_messages.h"
#include "platform/clock/clock.h"
#include "platform/gpu/adapter.h"
#include "platform/present/gpu_errors.h"
#include "platform/present/texture_format.h"

namespace zantrel_host::presentation {
namespace {

namespace msg = swapchain_msg;

inline constexpr std::string_view kBackBufferLabel = "own swapchain back buffer";

zb::Error Failure(std::string text, zb::ErrorKind kind = zb::ErrorKind::kUnavailable) {
  return zb::MakeError(kind, std::move(text));
}

// The text of an error of a lower layer, without its context lines.
const std::string& TextOf(const zb::Error& error) { return error.message; }

// The canvas formats a swapchain can have; the creation line prints the linear DXGI code of each.
constexpr WGPUTextureFormat kSwapchainFormats[] = {
    WGPUTextureFormat_RGBA8Unorm,   WGPUTextureFormat_RGBA8UnormSrgb,
    WGPUTextureFormat_BGRA8Unorm,   WGPUTextureFormat_BGRA8UnormSrgb,
    WGPUTextureFormat_RGB10A2Unorm, WGPUTextureFormat_RGBA16Float,
};

// A variable that is set but empty gives an empty string, not nullopt, so callers can tell it from
// an unset one. The name is copied because getenv needs a terminating zero, which a string_view
// does not promise.
std::optional<std::string> ProcessEnvLookup(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// One write per line, so that lines of other threads do not cut into it.
void WriteLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;  // a diagnostic line never ends the run
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string_view FrameGenVariantName(FrameGenVariant variant) {
  switch (variant) {
    case FrameGenVariant::kWrap:
      return "Wrap";
    case FrameGenVariant::kNew:
      return "New";
    case FrameGenVariant::kHwnd:
      return "Hwnd";
  }
  // Reached only with a value outside the enumerators; the switch covers the named ones.
  return "Wrap";
}

PresentMode PresentModeFromText(std::string_view text) {
  if (text == "mailbox") return PresentMode::kMailbox;
  if (text == "immediate") return PresentMode::kImmediate;
  return PresentMode::kFifo;
}

std::string_view PresentModeName(PresentMode mode) {
  switch (mode) {
    case PresentMode::kFifo:
      return "Fifo";
    case PresentMode::kMailbox:
      return "Mailbox";
    case PresentMode::kImmediate:
      return "Immediate";
  }
  return "Fifo";
}

uint32_t MaxLatencyFrom(uint32_t requested) {
  if (requested == 0) return 1;
  return std::min(requested, zpresent::kMaxFrameLatency);
}

// Sync interval 1 waits for the vertical blank, 0 does not. Immediate without tearing support
// gives {0, 0}, the same arguments as mailbox, because the tearing flag may be passed only where
// the swapchain supports it.
PresentArgs PresentArgsFor(PresentMode mode, bool tearing_supported) {
  switch (mode) {
    case PresentMode::kFifo:
      return {1, 0};
    case PresentMode::kMailbox:
      return {0, 0};
    case PresentMode::kImmediate:
      return {0, tearing_supported ? zpresent::kPresentAllowTearing : 0};
  }
  return {1, 0};
}

// The list is checked before the conversion, so a format outside it ends in the invalid-input
// error and never reaches DxgiFormatOf.
zb::Result<uint32_t> SwapchainFormatFor(WGPUTextureFormat canvas) {
  for (const WGPUTextureFormat format : kSwapchainFormats) {
    if (format == canvas) return DxgiLinearFormat(DxgiFormatOf(canvas));
  }
  return Failure(msg::NotSwapchainFormat(zpresent::TextureFormatName(canvas)),
                 zb::ErrorKind::kInvalidInput);
}

// The four-iterator form of std::equal also compares the lengths, so a list that is merely a
// prefix of the other counts as a change.
bool KeepsConfiguration(const ConfiguredIdentity& current, WGPUDevice device,
                        const SwapchainConfig& config) {
  return current.back_buffers >= kBufferCount && current.device == device &&
         current.format == config.format && current.usage == config.usage &&
         std::equal(current.view_formats.begin(), current.view_formats.end(),
                    config.view_formats.begin(), config.view_formats.end());
}

// The first wait lets submitted work that may still use the back buffers finish before they are
// destroyed. The list has to end up empty because WrapBackBuffers appends to it.
void WaitIdle(SwapchainBuffers& record) {
  const zplatform::gpu::InstanceHandle instance = zpresent::InstanceOf(record.device.get());
  (void)zpresent::WaitQueueIdle(instance.get(), record.device.get());
  for (zplatform::gpu::TextureHandle& texture : record.back_buffers) {
    wgpuTextureDestroy(texture.get());
    texture.reset();
  }
  record.back_buffers.clear();
  (void)zpresent::WaitQueueIdle(instance.get(), record.device.get());
}

// Needs an empty list and a record whose present swapchain, size and format are already set, since
// each buffer is checked against them. A failure leaves the buffers taken so far in the list: if
// index 1 fails, one remains, and that short count is what makes KeepsConfiguration and Resize
// rebuild instead of returning early.
zb::Status WrapBackBuffers(SwapchainBuffers& record) {
  for (uint32_t index = 0; index < kBufferCount; ++index) {
    auto buffer = record.present->GetBuffer(index);
    if (!buffer.ok()) return Failure(msg::GetBuffer(TextOf(buffer.error())));
    // The target made the texture; what is left of registering it is to check that it is the
    // texture the record describes.
    if (wgpuTextureGetWidth(buffer->get()) != record.width ||
        wgpuTextureGetHeight(buffer->get()) != record.height ||
        wgpuTextureGetFormat(buffer->get()) != record.format) {
      return Failure(msg::CreateTextureFromHal(msg::kBufferMismatch), zb::ErrorKind::kInternal);
    }
    record.back_buffers.push_back(std::move(buffer).value());
  }
  return zb::Ok();
}

// Stores the settings only; no swapchain exists until Configure. A zero width or height is kept as
// given and raised to 1 on creation. Handing in a frame generator also switches the
// frame-generation flag on, and null members of the environment are replaced by the process
// defaults.
std::shared_ptr<OwnSwapchain> OwnSwapchain::New(
    std::shared_ptr<zcompose::CompositionTarget> composition, PresentMode mode,
    uint32_t max_latency, uint32_t width, uint32_t height,
    std::shared_ptr<SwapchainStreamline> streamline, std::shared_ptr<SwapchainFrameGen> frame_gen,
    SwapchainEnvironment environment) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<OwnSwapchain> swapchain(new OwnSwapchain());
  swapchain->qpc_frequency_ = static_cast<double>(zplatform::kClockFrequency);
  swapchain->present_stats_ = std::make_shared<PresentStats>(mode == PresentMode::kFifo);
  swapchain->max_latency_ = MaxLatencyFrom(max_latency);
  swapchain->width_ = width;
  swapchain->height_ = height;
  swapchain->streamline_ = std::move(streamline);
  swapchain->framegen_flag_ = frame_gen != nullptr;
  swapchain->frame_gen_ = std::move(frame_gen);
  swapchain->composition_ = std::move(composition);
  swapchain->present_mode_ = mode;
  swapchain->env_ = environment.env ? std::move(environment.env) : ProcessEnvLookup;
  swapchain->print_ = environment.print ? std::move(environment.print) : WriteLine;
  swapchain->clock_ = environment.clock != nullptr ? environment.clock : &zplatform::SystemClock();
  return swapchain;
}

OwnSwapchain::~OwnSwapchain() {
  // The swapchain first, while the window it shows in is still there.
  configured_.reset();
}

// ---- configuration ----------------------------------------------------------------------------

zb::Status OwnSwapchain::Configure(WGPUDevice device, const SwapchainConfig& config) {
  // The early return leaves the back buffers and the statistics of the running swapchain
  // untouched.
  if (configured_ && KeepsConfiguration(configured_->identity(), device, config)) return zb::Ok();
  // The old swapchain is drained and released before the new one is made, so the two never hold
  // the window together. If Create then fails, the object stays unconfigured and GetCurrentTexture
  // and Present report that.
  if (configured_) {
    Drain(*configured_);
    configured_.reset();
  }
  auto created = Create(device, config);
  if (!created.ok()) return std::move(created).error();
  configured_ = std::move(created).value();
  return zb::Ok();
}

// Runs the checks, describes the target and picks the builder; it returns the record and leaves
// configured_ to the caller. An error can therefore be answered with a second attempt, as
// SetFramegen does.
zb::Result<SwapchainBuffers> OwnSwapchain::Create(WGPUDevice device,
                                                  const SwapchainConfig& config) {
  {
    // wgpuDeviceGetAdapter returns a reference the caller owns; the handle releases it at the end
    // of this block.
    zplatform::gpu::AdapterHandle adapter(wgpuDeviceGetAdapter(device));
    auto info = zplatform::gpu::GetAdapterInfo(adapter.get());
    if (!info.ok() || !zpresent::ServesBackend(composition_->swapchain_kind(), info->backend_type)) {
      return Failure(std::string(msg::kNeedsDx12), zb::ErrorKind::kInvalidInput);
    }
  }
  if (streamline_) {
    // Streamline learns the device before any swapchain is made, as both builders may ask it for
    // an upgrade.
    if (zb::Status set = streamline_->SetDevice(device); !set.ok()) {
      return Failure(TextOf(set.error()));
    }
    streamline_->ArmReflex();
  }
  if ((config.usage & kUsageStorageBinding) != 0) {
    return Failure(std::string(msg::kStorageBinding), zb::ErrorKind::kInvalidInput);
  }
  uint32_t dxgi_format = 0;
  TRY_ASSIGN(dxgi_format, SwapchainFormatFor(config.format));

  zpresent::PresentTargetDesc desc;
  desc.buffer_label = std::string(kBackBufferLabel);
  desc.format = config.format;
  desc.usage = static_cast<WGPUTextureUsage>(config.usage);
  desc.view_formats = config.view_formats;
  // A window without area still gets a valid target: 0 x 0 becomes 1 x 1, and NewBuffers applies
  // the same rule so that the buffer check in WrapBackBuffers agrees.
  desc.width = std::max<uint32_t>(width_, 1);
  desc.height = std::max<uint32_t>(height_, 1);
  desc.buffer_count = kBufferCount;
  desc.premultiplied = config.alpha_mode == 1;

  // Both are needed: the generator may be present while the flag has been switched off, and then
  // the plain swapchain is built.
  if (frame_gen_ && framegen_flag_) {
    switch (frame_gen_->variant()) {
      case FrameGenVariant::kNew:
      case FrameGenVariant::kHwnd:
        return CreateFrameGenOwn(device, config, desc, dxgi_format, kFlagFrameLatencyWaitable);
      case FrameGenVariant::kWrap: {
        // Frame generation copies each frame it shows into the wrapped swapchain's buffers.
        zpresent::PresentTargetDesc wrapped = desc;
        wrapped.usage = static_cast<WGPUTextureUsage>(wrapped.usage | WGPUTextureUsage_CopyDst);
        return CreateComposition(device, config, wrapped, dxgi_format, true);
      }
    }
  }
  return CreateComposition(device, config, desc, dxgi_format, false);
}

// Here one swapchain serves as both base and present. Unlike CreateComposition it has no fallback
// of its own, so an error goes back through Create.
zb::Result<SwapchainBuffers> OwnSwapchain::CreateFrameGenOwn(
    WGPUDevice device, const SwapchainConfig& config, const zpresent::PresentTargetDesc& desc,
    uint32_t dxgi_format, uint32_t flags) {
  // Frame generation shows its own swapchain in the window: the layer is emptied.
  composition_->SetSwapchainContent(nullptr);
  if (zb::Status committed = composition_->Commit(); !committed.ok()) {
    return Failure(TextOf(committed.error()));
  }
  bool proxy_factory = false;
  // The upgrade is tried unless the variable is exactly "0"; unset or any other text allows it. A
  // failed upgrade is printed, and creation goes on with proxy_factory false.
  if (streamline_ && env_(msg::kSlFfxProxyEnv) != std::optional<std::string>("0")) {
    if (zb::Status upgraded = streamline_->UpgradeFactory(); upgraded.ok()) {
      proxy_factory = true;
    } else {
      print_(msg::ProxyFactoryFailed(TextOf(upgraded.error())));
    }
  }
  auto made = frame_gen_->CreateSwapchain({composition_.get(), device, desc, proxy_factory, nullptr});
  if (!made.ok()) return Failure(TextOf(made.error()));
  FrameGenSwapchain fg = std::move(made).value();
  if (!fg.swapchain) return Failure(std::string(msg::kNoFrameGenSwapchain), zb::ErrorKind::kInternal);
  // Tearing support is known only once the swapchain exists, so the flag is added here and not by
  // the caller.
  const bool tearing = fg.swapchain->TearingSupported();
  if (tearing) flags |= kFlagAllowTearing;
  return NewBuffers(fg.swapchain, fg.swapchain, std::move(fg.monitor), true, device, config,
                    dxgi_format, flags, tearing);
}

// Has three outcomes: a swapchain wrapped by frame generation, one presented through Streamline's
// proxy, or the bare target. Failure to wrap or to get the proxy is printed and falls through to
// the next simpler form, while failure to create the target or to commit ends the call.
zb::Result<SwapchainBuffers> OwnSwapchain::CreateComposition(
    WGPUDevice device, const SwapchainConfig& config, const zpresent::PresentTargetDesc& desc,
    uint32_t dxgi_format, bool wrap) {
  auto made = composition_->CreateSwapchainTarget(device, desc);
  if (!made.ok()) return Failure(msg::CreateSwapChainForComposition(TextOf(made.error())));
  std::shared_ptr<zpresent::PresentTarget> target = std::move(made).value();
  const bool tearing = target->TearingSupported();
  const uint32_t flags = kFlagFrameLatencyWaitable | (tearing ? kFlagAllowTearing : 0);

  if (wrap) {
    // The target is made the window's content and committed before frame generation is asked to
    // wrap it.
    composition_->SetSwapchainContent(target);
    if (zb::Status committed = composition_->Commit(); !committed.ok()) {
      return Failure(TextOf(committed.error()));
    }
    auto wrapped = frame_gen_->CreateSwapchain({composition_.get(), device, desc, false, target});
    if (wrapped.ok() && wrapped->swapchain) {
      FrameGenSwapchain fg = std::move(wrapped).value();
      return NewBuffers(target, fg.swapchain, std::move(fg.monitor), true, device, config,
                        dxgi_format, flags, tearing);
    }
    const std::string error =
        wrapped.ok() ? std::string(msg::kNoFrameGenSwapchain) : TextOf(wrapped.error());
    print_(msg::WrapFailed(error));
  }

  std::shared_ptr<zpresent::SwapchainTarget> present = target;
  // After a failed wrap the frame-generation flag is still on, so no proxy is tried and the bare
  // target is used. The variable turns the proxy off by being set at all, even to "0".
  if (streamline_ && !(frame_gen_ && framegen_flag_) && !env_(msg::kSlNoProxyEnv).has_value()) {
    auto proxy = streamline_->UpgradeSwapchain(target);
    if (proxy.ok() && proxy.value()) {
      print_(msg::StreamlineProxy(proxy->get() == target.get()));
      present = std::move(proxy).value();
    } else {
      print_(msg::StreamlineProxyFailed(
          proxy.ok() ? std::string(msg::kNoFrameGenSwapchain) : TextOf(proxy.error())));
    }
  }
  // The window shows the target itself; a proxy only stands in the path of the presents.
  composition_->SetSwapchainContent(target);
  if (zb::Status committed = composition_->Commit(); !committed.ok()) {
    return Failure(TextOf(committed.error()));
  }
  PresentMonitor monitor = PresentMonitor::Start(target, *clock_);
  return NewBuffers(target, present, std::move(monitor), false, device, config, dxgi_format, flags,
                    tearing);
}

// Both builders end here. The record is filled completely before its back buffers are fetched, and
// an error on the way drops it together with its references.
zb::Result<SwapchainBuffers> OwnSwapchain::NewBuffers(
    std::shared_ptr<zpresent::SwapchainTarget> base,
    std::shared_ptr<zpresent::SwapchainTarget> present,
    std::optional<PresentMonitor> monitor, bool framegen, WGPUDevice device,
    const SwapchainConfig& config, uint32_t dxgi_format, uint32_t flags, bool tearing) {
  SwapchainBuffers record;
  record.width = std::max<uint32_t>(width_, 1);
  record.height = std::max<uint32_t>(height_, 1);
  // A plain pointer is enough, because the record also holds the shared owner in base or present,
  // and moving the record does not move the swapchain.
  record.latency_target = framegen ? present.get() : base.get();
  if (zb::Status set = record.latency_target->SetMaximumFrameLatency(max_latency_); !set.ok()) {
    return Failure(msg::SetMaximumFrameLatency(TextOf(set.error())));
  }
  const std::string kind = framegen && frame_gen_
                               ? msg::KindFrameGen(FrameGenVariantName(frame_gen_->variant()))
                               : std::string(msg::kKindComposition);
  print_(msg::SwapchainLine(record.width, record.height, dxgi_format, kBufferCount, kind,
                                     max_latency_, tearing, PresentModeName(present_mode_)));
  record.view_formats = config.view_formats;
  // The handle gives up a reference when it is reset, so one is added first and the caller's own
  // stays intact.
  wgpuDeviceAddRef(device);
  record.device.reset(device);
  record.base = std::move(base);
  record.present = std::move(present);
  record.format = config.format;
  record.dxgi_format = dxgi_format;
  record.flags = flags;
  record.usage = config.usage;
  record.framegen = framegen;
  record.tearing = tearing;
  record.premultiplied = config.alpha_mode == 1;
  record.monitor = std::move(monitor);
  TRY(WrapBackBuffers(record));
  return record;
}

// The framegen mark is copied out first because it goes with the record, and the generator
// releases its swapchain only after the record has let go of its buffers. Calling this while
// unconfigured does no more than the flag step below.
void OwnSwapchain::Unconfigure() {
  if (configured_) {
    const bool was_framegen = configured_->framegen;
    Drain(*configured_);
    configured_.reset();
    if (was_framegen && frame_gen_) frame_gen_->ReleaseSwapchain();
  }
  // With a page-driven generator the next Configure builds a plain swapchain until
  // SetFramegen(true) is called again.
  if (frame_gen_ && frame_gen_->page_driven()) framegen_flag_ = false;
}

// Leaves the object unconfigured if frame generation was in use, and the caller has to configure
// again. A plain swapchain with the flag on, as after a failed wrap, keeps running and loses just
// the flag.
void OwnSwapchain::DropFramegenSwapchain() {
  const bool framegen_configured = configured_ && configured_->framegen;
  if (!framegen_flag_ && !framegen_configured) return;
  framegen_flag_ = false;
  if (framegen_configured) {
    Drain(*configured_);
    configured_.reset();
    if (frame_gen_) frame_gen_->ReleaseSwapchain();
  }
}

// An error does not always mean that no swapchain is left. If switching on fails, a plain one is
// built in its place and the first error is still returned; if switching off fails, or the
// fallback does too, the object stays unconfigured.
zb::Status OwnSwapchain::SetFramegen(bool on) {
  if (!frame_gen_) return Failure(std::string(msg::kFramegenNeedsFsr), zb::ErrorKind::kInvalidInput);
  framegen_flag_ = on;
  // Without a swapchain, or with one already in the wanted state, recording the flag is enough;
  // the next Create reads it.
  if (!configured_ || configured_->framegen == on) return zb::Ok();

  // Rebuild with the configuration in force.
  wgpuDeviceAddRef(configured_->device.get());
  const zplatform::gpu::DeviceHandle device(configured_->device.get());
  SwapchainConfig config;
  config.view_formats = configured_->view_formats;
  config.format = configured_->format;
  config.usage = configured_->usage;
  config.alpha_mode = configured_->premultiplied ? 1 : 0;
  const bool was_framegen = configured_->framegen;
  Drain(*configured_);
  configured_.reset();
  if (was_framegen) frame_gen_->ReleaseSwapchain();

  auto created = Create(device.get(), config);
  if (created.ok()) {
    configured_ = std::move(created).value();
    return zb::Ok();
  }
  if (!on) return std::move(created).error();
  zb::Error first = std::move(created).error();
  print_(msg::FgSwapchainFailed(first.message));
  // Cleared before the second attempt, or Create would choose frame generation again.
  framegen_flag_ = false;
  auto fallback = Create(device.get(), config);
  if (!fallback.ok()) return std::move(fallback).error();
  configured_ = std::move(fallback).value();
  return first;
}

zplatform::wait::Waitable* OwnSwapchain::LatencyWaitable() {
  if (!configured_) return nullptr;
  return &configured_->latency_target->FrameLatencyWaitable();
}

// ---- frames ---------------------------------------------------------------------------------

zb::Result<CurrentTexture> OwnSwapchain::GetCurrentTexture() {
  if (!configured_) return Failure(std::string(msg::kNotConfigured));
  const uint32_t index = configured_->present->CurrentBackBufferIndex();
  // Catches a record left short by a failed resize, where the swapchain can name an index that has
  // no texture.
  if (index >= configured_->back_buffers.size()) return Failure(std::string(msg::kNoBackBuffers));
  return CurrentTexture{configured_->back_buffers[index].get(), configured_->width,
                        configured_->height};
}

// Markers and clock readings bracket the present call, and then the bookkeeping splits. A
// frame-generation swapchain takes its id from the generator, while others use the counter kept
// here.
zb::Status OwnSwapchain::Present() {
  if (!configured_) return Failure(std::string(msg::kNotConfigured));
  SwapchainBuffers& record = *configured_;
  const PresentArgs args = PresentArgsFor(present_mode_, record.tearing);
  // The present-start marker follows only if the submit-end marker was accepted; the present-end
  // marker below is sent either way.
  if (streamline_ && streamline_->SetMarker(PclMarker::kRenderSubmitEnd)) {
    streamline_->SetMarker(PclMarker::kPresentStart);
  }
  if (record.framegen && frame_gen_) frame_gen_->SkipFrame();

  const int64_t before = clock_->Now();
  const zb::Status presented = record.present->Present(args.sync_interval, args.flags);
  const int64_t after = clock_->Now();

  if (streamline_) streamline_->SetMarker(PclMarker::kPresentEnd);
  // Set before the result is looked at, so a failed present also counts as a present call for the
  // pump.
  presented_ = true;
  if (!presented.ok()) return Failure(msg::Present(TextOf(presented.error())));

  if (record.framegen) {
    const uint64_t present_id = frame_gen_ ? frame_gen_->frame_count() : 0;
    if (record.monitor) record.monitor->RecordCall(present_id, frame_start_, before);
    PacingDump::Process().Record(PacingDump::kFgFrame, present_id);
    tracker_.CountPresent(before, after, qpc_frequency_);
    return zb::Ok();
  }
  // Advances only after a successful present outside frame generation, so the first id is 1 and
  // failures leave no gaps.
  const uint64_t present_id = ++present_counter_;
  if (record.monitor) {
    record.monitor->RecordCall(present_id, frame_start_, before);
    // The count comes from the base, the swapchain the monitor was started on, and not from a
    // proxy. If it can't be read, this pairing of count and id is skipped and the frame still
    // counts as presented.
    if (const auto count = record.base->LastPresentCount(); count.ok()) {
      record.monitor->RecordPresent(count.value(), present_id, false);
    }
  }
  tracker_.Record(*record.present, nullptr, frame_start_, before, after, qpc_frequency_);
  return zb::Ok();
}

void OwnSwapchain::Drain(SwapchainBuffers& record) {
  // Frame generation's swapchain still shows queued frames from its back buffers on a thread of
  // its own; they go only once it is done.
  if (record.framegen && frame_gen_) frame_gen_->WaitForPresents();
  WaitIdle(record);
}

// Stretches the picture to the window while their sizes differ, for instance by 1.5 on both axes
// for 1280 x 720 in a client area of 1920 x 1080. A difference of up to 4 pixels on both axes
// keeps scale 1. Width and height must not be 0, which Resize checks, because they are divisors.
void OwnSwapchain::UpdateCompositionScale(uint32_t width, uint32_t height) {
  const zplatform::window::Size client = composition_->ClientSize();
  const std::array<uint32_t, 4> sizes = {width, height, client.width, client.height};
  // The same four numbers would give the same scale, so the commit is saved.
  if (sizes == composition_->last_sizes) return;
  composition_->last_sizes = sizes;
  if (client.width == 0 || client.height == 0) return;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  // Signed 64-bit differences, since a client area smaller than the swapchain would wrap around in
  // unsigned arithmetic.
  const int64_t dx = static_cast<int64_t>(client.width) - width;
  const int64_t dy = static_cast<int64_t>(client.height) - height;
  if (dx > 4 || dx < -4 || dy > 4 || dy < -4) {
    scale_x = static_cast<float>(client.width) / static_cast<float>(width);
    scale_y = static_cast<float>(client.height) / static_cast<float>(height);
  }
  composition_->SetScaleX(scale_x);
  composition_->SetScaleY(scale_y);
  (void)composition_->Commit();
}

// The size is stored even when it is zero or nothing is configured, because Create reads it later.
// With a zero side the existing swapchain keeps its buffers and its old size.
void OwnSwapchain::Resize(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  if (width != 0 && height != 0) UpdateCompositionScale(width, height);
  if (!configured_ || width == 0 || height == 0) return;
  SwapchainBuffers& record = *configured_;
  // A record that lost its back buffers to a failed resize is repaired even at its old size.
  if (width == record.width && height == record.height &&
      record.back_buffers.size() >= kBufferCount) {
    return;
  }
  // Drain empties the back-buffer list, so each failure below leaves it short and the next Resize
  // passes the size check above and tries again.
  Drain(record);
  if (record.framegen && frame_gen_) {
    // The new size goes into frame generation's record whether or not a context exists, so that
    // a context made later is made for it; a context of another size goes.
    const auto context = frame_gen_->context_size();
    if (context && *context != std::make_pair(width, height)) frame_gen_->DestroyContext();
    frame_gen_->set_context_size(width, height);
  }
  if (zb::Status resized = record.present->ResizeBuffers(kBufferCount, width, height);
      !resized.ok()) {
    print_(msg::ResizeBuffersFailed(width, height, TextOf(resized.error())));
    return;
  }
  // Set before the buffers are fetched, as WrapBackBuffers compares each texture with the record's
  // size.
  record.width = width;
  record.height = height;
  if (zb::Status wrapped = WrapBackBuffers(record); !wrapped.ok()) {
    print_(msg::SwapchainError(TextOf(wrapped.error())));
    return;
  }
  print_(msg::Resized(width, height));
}

// Values are read before their series are reset, so the returned report still covers the period
// that ends here. While unconfigured nothing is reset, even if asked.
nlohmann::ordered_json OwnSwapchain::PresentStatsJson(bool reset) {
  if (!configured_) return nlohmann::ordered_json{{"available", false}};
  SwapchainBuffers& record = *configured_;
  nlohmann::ordered_json json =
      record.monitor ? record.monitor->StatsJson() : nlohmann::ordered_json::object();
  json["frameGeneration"] = frame_gen_ && record.framegen ? frame_gen_->StatsJson(reset)
                                                          : nlohmann::ordered_json(nullptr);
  {
    // Report and reset share one lock, so no sample of another thread can fall between them and be
    // lost; the block ends the lock before the remaining work.
    PresentStats::Locked stats = present_stats_->Lock();
    json["latency"] = stats.LatencyJson();
    if (reset) stats.Reset();
  }
  json["tickToScanoutMs"] = TickToScanoutJson(tracker_);
  if (reset) {
    tracker_.ResetSeries();
    if (record.monitor) record.monitor->Reset();
  }
  return json;
}

}  // namespace zantrel_host::presentation
