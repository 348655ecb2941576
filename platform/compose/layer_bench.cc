// The web view layer's cost on a 1280x720 window present on lavapipe, in one run: presents with no
// layer, with an unchanged layer (the blend only; the aim is at most 1.3x), with a new layer
// picture at every present (upload and blend) and with an unchanged small HUD panel, each as its
// ratio to the first. Then what a layer
// picture costs before it gets there: decoding a 1280x720 screencast PNG to premultiplied RGBA,
// and the frames per second the browser captures of a page that repaints every frame.
//
// Needs Xvfb, Chromium and the lavapipe environment (VK_DRIVER_FILES, LD_LIBRARY_PATH,
// XDG_RUNTIME_DIR), as `./zantrel bench` sets it. Prints figures; asserts nothing.
#include <png.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser/png_frame.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/present/layer_image.h"
#include "platform/present/present_target.h"
#include "platform/present/testing/xvfb_gpu_window.h"
#include "platform/present/x11/surface_output.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace zbr = zplatform::browser;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr int kPresents = 200;
constexpr int kWarmUp = 20;
// An unchanged layer's present against a plain one.
constexpr double kBlendAim = 1.3;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A page-like picture: opaque panels, translucent ones and clear areas.
std::shared_ptr<zpresent::LayerImage> PagePicture(uint64_t generation) {
  auto image = std::make_shared<zpresent::LayerImage>();
  image->width = kWidth;
  image->height = kHeight;
  image->generation = generation;
  image->rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* texel = &image->rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      const uint8_t alpha = y < 80 ? 255 : (x < 320 ? 128 : 0);
      const uint8_t shade = static_cast<uint8_t>((x + y + generation) & 0xFF);
      texel[0] = static_cast<uint8_t>(shade * alpha / 255);
      texel[1] = static_cast<uint8_t>((255 - shade) * alpha / 255);
      texel[2] = alpha / 2;
      texel[3] = alpha;
    }
  }
  return image;
}

// A HUD: one opaque 320x96 panel in the top-left corner of a clear picture.
std::shared_ptr<zpresent::LayerImage> HudPicture() {
  auto image = std::make_shared<zpresent::LayerImage>();
  image->width = kWidth;
  image->height = kHeight;
  image->generation = 1;
  image->rgba.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  for (uint32_t y = 0; y < 96; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      uint8_t* texel = &image->rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      texel[0] = texel[1] = 40, texel[2] = 60, texel[3] = 255;
    }
  }
  return image;
}

std::string EncodePng(const zpresent::LayerImage& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgba.data(), 0, nullptr);
  return out;
}

struct Window {
  std::unique_ptr<zpresent::testing::XvfbGpuWindow> x;
  std::shared_ptr<const zpresent::LayerImage> layer;
  std::shared_ptr<zpresent::PresentTarget> target;
};

// Milliseconds per present, with the GPU's work finished at the end; `next_layer` (if any) gives
// the layer before each present.
double PresentMs(Window& w, const std::function<void(int)>& next_layer) {
  Clock::time_point start;
  for (int i = 0; i < kWarmUp + kPresents; ++i) {
    if (i == kWarmUp) {
      w.x->Clear(w.target->GetBuffer(w.target->CurrentBackBufferIndex())->get(), {0, 0, 1, 1});
      start = Clock::now();
    }
    if (next_layer) next_layer(i);
    if (!w.target->Present(0, zpresent::kPresentAllowTearing).ok()) return -1;
  }
  // The clear waits until the queue has run everything before it.
  w.x->Clear(w.target->GetBuffer(w.target->CurrentBackBufferIndex())->get(), {0, 0, 1, 1});
  return Ms(Clock::now() - start) / kPresents;
}

int Presents() {
  Window w;
  auto started = zpresent::testing::XvfbGpuWindow::Start(kWidth, kHeight);
  if (!started.ok()) {
    std::fprintf(stderr, "window: %s\n", started.error().Text().c_str());
    return 1;
  }
  w.x = std::move(started).value();
  auto surface = zpresent::SurfaceOutput::Create(
      w.x->device(), w.x->native(),
      [&w] { return zpresent::SurfacePlacement{kWidth, kHeight, 1.0f, 1.0f, w.layer}; },
      WGPUTextureFormat_BGRA8Unorm, false);
  if (!surface.ok()) {
    std::fprintf(stderr, "surface: %s\n", surface.error().Text().c_str());
    return 1;
  }
  zpresent::PresentTargetDesc desc;
  desc.buffer_label = "bench back buffer";
  desc.width = kWidth;
  desc.height = kHeight;
  auto target =
      zpresent::PresentTarget::Create(w.x->device(), desc, std::move(surface).value(), {});
  if (!target.ok()) {
    std::fprintf(stderr, "target: %s\n", target.error().Text().c_str());
    return 1;
  }
  w.target = std::move(target).value();

  std::vector<std::shared_ptr<zpresent::LayerImage>> pictures;
  for (uint64_t g = 1; g <= 4; ++g) pictures.push_back(PagePicture(g));
  uint64_t generation = 100;

  const double bare = PresentMs(w, nullptr);
  w.layer = pictures[0];
  const double blended = PresentMs(w, nullptr);
  const double uploaded = PresentMs(w, [&](int i) {
    auto next = std::make_shared<zpresent::LayerImage>(*pictures[static_cast<size_t>(i) % 4]);
    next->generation = ++generation;
    w.layer = std::move(next);
  });
  w.layer = HudPicture();
  const double hud = PresentMs(w, nullptr);
  std::printf("present %ux%u without the layer: %.3f ms\n", kWidth, kHeight, bare);
  const double ratio = blended / bare;
  std::printf(
      "present with an unchanged page picture (blend, a third of the window visible): %.3f ms, "
      "ratio %.2fx (aim at most %.1fx: %s)\n",
      blended, ratio, kBlendAim, ratio <= kBlendAim ? "met" : "MISSED");
  std::printf("present with a new page picture each (upload and blend): %.3f ms, ratio %.2fx\n",
              uploaded, uploaded / bare);
  std::printf("present with an unchanged 320x96 HUD panel (blend): %.3f ms, ratio %.2fx\n", hud,
              hud / bare);
  return 0;
}

void Decode() {
  const std::string png = EncodePng(*PagePicture(1));
  constexpr int kDecodes = 30;
  const auto start = Clock::now();
  for (int i = 0; i < kDecodes; ++i) {
    if (!zbr::DecodePremultiplied(png).ok()) return;
  }
  std::printf("decode of a %ux%u layer picture (%zu KB PNG): %.2f ms\n", kWidth, kHeight,
              png.size() / 1024, Ms(Clock::now() - start) / kDecodes);
}

// Frames the browser captures in 3 s of a page that repaints its whole 1280x720 view every frame.
int Captured() {
  zbr::testing::BrowserFixture fixture;
  if (auto s = fixture.Start("--disable-features=WebGPUService"); !s.ok()) {
    std::fprintf(stderr, "browser: %s\n", s.error().Text().c_str());
    return 1;
  }
  auto made = fixture.browser().CreateView(&fixture.pump());
  if (!made.ok()) {
    std::fprintf(stderr, "view: %s\n", made.error().Text().c_str());
    return 1;
  }
  zbr::WebView& view = **made;
  view.SetBounds(kWidth, kHeight, 1.0);
  view.SetBackground(0, 0, 0, 0);
  int frames = 0;
  bool loaded = false;
  view.SetEvents({.navigation_completed = [&](const zbr::NavigationCompleted&) { loaded = true; },
                  .frame = [&](const zbr::Frame&) { ++frames; }});
  view.NavigateToString(
      "<body style='margin:0'><canvas id=c width=1280 height=720></canvas><script>"
      "const g = c.getContext('2d'); let n = 0;"
      "(function draw() { g.fillStyle = `hsl(${n++ % 360} 80% 50%)`;"
      " g.fillRect(0, 0, 1280, 720); requestAnimationFrame(draw); })();</script>");
  if (!fixture.RunUntil([&] { return loaded && frames > 5; })) return 1;
  const int before = frames;
  const auto start = Clock::now();
  fixture.RunUntil([&] { return Clock::now() - start > std::chrono::seconds(3); });
  const double seconds = Ms(Clock::now() - start) / 1000.0;
  std::printf("captured frames of a 1280x720 page repainting every frame: %.1f per second\n",
              (frames - before) / seconds);
  return 0;
}

}  // namespace

int main() {
  int status = Presents();
  Decode();
  if (Captured() != 0) status = 1;
  return status;
}
