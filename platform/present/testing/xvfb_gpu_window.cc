/*
 * Brings up a private X server, a visible window on it and a Vulkan device, so that tests can draw
 * and then check what the window really shows. Start builds these in order of dependence and the
 * destructor takes them down the other way round. Window state changes arrive as events, so the
 * waiting loops pump between polls and give up after kPatience. Clear draws through the GPU, while
 * AwaitPixels reads through X and so sees only what was presented.
 */
#include "platform/present/testing/xvfb_gpu_window.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/gpu/adapter.h"
#include "platform/gpu/instance.h"
#include "platform/present/gpu_errors.h"
#include "platform/present/testing/x11_readback.h"
#include "platform/window/bootstrap.h"
#include "platform/window/testing/x11_probe.h"

namespace zpresent::testing {
namespace {

constexpr auto kPatience = std::chrono::minutes(1);

}  // namespace

bool XvfbGpuWindow::Available() { return zplatform::window::testing::XvfbServer::Available(); }

zb::Result<std::unique_ptr<XvfbGpuWindow>> XvfbGpuWindow::Start(uint32_t width, uint32_t height) {
  // The constructor is private, so make_unique can't reach it. A failing step below returns early
  // and destroys `self`, so the destructor also runs on a partly built object.
  std::unique_ptr<XvfbGpuWindow> self(new XvfbGpuWindow());
  TRY_ASSIGN(self->server_, zplatform::window::testing::XvfbServer::Start(1280, 720));
  // Must come before the event loop is created, so that it connects to this server. The change
  // holds for the whole process.
  setenv("DISPLAY", self->server_->display().c_str(), 1);
  TRY_ASSIGN(self->loop_, zplatform::window::CreateEventLoop({}));
  zplatform::window::WindowDesc desc;
  desc.title = "present test";
  desc.client_size = {width, height};
  TRY_ASSIGN(self->window_, self->loop_->CreateWindow(desc));
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  const X11Window native = self->native();
  // A created window is not on screen at once, so events are pumped until the server reports it
  // viewable.
  while (!zplatform::window::testing::XViewable(native.display, native.window)) {
    if (std::chrono::steady_clock::now() > give_up) {
      return zb::MakeError(zb::ErrorKind::kUnavailable, "the test window never appeared");
    }
    self->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  TRY_ASSIGN(self->instance_, zplatform::gpu::CreateInstance());
  TRY_ASSIGN(self->adapter_, zplatform::gpu::RequestAdapter(self->instance_.get(),
                                                            zplatform::gpu::Backend::kVulkan));
  zplatform::gpu::DeviceOptions options;
  options.label = "present test";
  TRY_ASSIGN(self->device_, zplatform::gpu::CreateDevice(self->instance_.get(),
                                                         self->adapter_.get(), std::move(options)));
  return self;
}

XvfbGpuWindow::~XvfbGpuWindow() {
  // The device goes before the window it may present to, the window before its loop, and the
  // server last, as the others are its clients. Adapter and instance follow as members after this
  // body.
  device_.Close();
  window_.reset();
  loop_.reset();
  server_.reset();
}

X11Window XvfbGpuWindow::native() const {
  const zplatform::window::NativeHandles handles = window_->Native();
  return {handles.x11_display, handles.x11_window};
}

void XvfbGpuWindow::Pump() {
  // The events themselves are dropped; polling for them is what brings the window's state up to
  // date.
  while (loop_->PollEvent()) {
  }
}

bool XvfbGpuWindow::ResizeClient(uint32_t width, uint32_t height) {
  // This only asks; ClientSize follows once the resulting events have been pumped.
  window_->RequestClientSize({width, height});
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!(window_->ClientSize() == zplatform::window::Size{width, height})) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void XvfbGpuWindow::Clear(WGPUTexture texture, Rgba color) {
  // The default view has the texture's own format, so on an sRGB texture the clear colour is taken
  // as linear: 0.5 is stored as about 188, not 128.
  zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(texture, nullptr));
  zplatform::gpu::CommandEncoderHandle encoder(
      wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  WGPURenderPassColorAttachment attachment{};
  attachment.view = view.get();
  // A view that is not 3D must leave this undefined; the zero from the initialiser would count as
  // a slice and fail validation.
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // Nothing is drawn in the pass: the clear on load writes the colour and the store keeps it.
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {color.r, color.g, color.b, color.a};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  zplatform::gpu::RenderPassEncoderHandle pass(
      wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
  wgpuRenderPassEncoderEnd(pass.get());
  zplatform::gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device_.get()));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  wgpuQueueSubmit(queue.get(), 1, submitted);
  (void)WaitQueueIdle(instance_.get(), device_.get());
}

std::string XvfbGpuWindow::AwaitPixels(
    uint32_t width, uint32_t height,
    const std::function<uint32_t(uint32_t x, uint32_t y)>& expected, int tolerance) {
  const X11Window native = this->native();
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  std::string wrong;
  for (;;) {
    Pump();
    auto pixels = ReadWindowPixels(native.display, native.window, width, height);
    // A failed read ends the wait at once; only wrong pixels are tried again.
    if (!pixels.ok()) return pixels.error().Text();
    wrong = FirstWrongPixel(*pixels, width, height, expected, tolerance);
    // The deadline is checked after the comparison, so the window is read at least once and a
    // timeout returns the latest mismatch.
    if (wrong.empty() || std::chrono::steady_clock::now() > give_up) return wrong;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zpresent::testing
