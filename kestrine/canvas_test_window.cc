/*
 * Gives canvas tests a real X11 window and passes its handles to script. Start brings up an Xvfb
 * server, points DISPLAY at it, and returns once a window is viewable there. CanvasTestExtension
 * records that window in a file-wide pointer, which testWindow() reads on each call to return
 * [window, display]. The extension does not own the window, so its owner must keep it until script
 * is done with the handles.
 */
#include "kestrine/canvas_test_window.h"

#include <stdlib.h>
#include <v8-container.h>
#include <v8-external.h>

#include <chrono>
#include <thread>

#include "platform/window/bootstrap.h"
#include "platform/window/testing/x11_probe.h"
#include "runtime/op.h"
#include "runtime/runtime.h"

namespace kestrine::testing {
namespace {

// Borrowed, and one for the whole process: the latest extension made decides which window script
// sees.
const CanvasTestWindow* current_window = nullptr;

void OpTestWindow(zrt::OpCall& call) {
  v8::Isolate* isolate = call.isolate();
  v8::Local<v8::Value> handles[2] = {v8::Null(isolate), v8::Null(isolate)};
  if (current_window != nullptr) {
    // An X window is an integer id, so the pointer merely carries the number and must not be
    // dereferenced; the display is a real pointer.
    handles[0] = v8::External::New(
        isolate, reinterpret_cast<void*>(static_cast<uintptr_t>(current_window->window())));
    handles[1] = v8::External::New(isolate, current_window->display());
  }
  call.Return(v8::Array::New(isolate, handles, 2));
}

constexpr std::string_view kEntry = R"js(
import { op_test_window, UnsafeWindowSurface, GPUCanvasContext } from "ext:core/ops";
globalThis.testWindow = () => op_test_window();
globalThis.UnsafeWindowSurface = UnsafeWindowSurface;
globalThis.GPUCanvasContext = GPUCanvasContext;
)js";

}  // namespace

zb::Result<std::unique_ptr<CanvasTestWindow>> CanvasTestWindow::Start(uint32_t width,
                                                                      uint32_t height) {
  std::unique_ptr<CanvasTestWindow> self(new CanvasTestWindow());
  TRY_ASSIGN(self->server_, zplatform::window::testing::XvfbServer::Start(1280, 720));
  // Has to precede CreateEventLoop, which connects to the server named here.
  setenv("DISPLAY", self->server_->display().c_str(), 1);
  TRY_ASSIGN(self->loop_, zplatform::window::CreateEventLoop({}));
  zplatform::window::WindowDesc desc;
  desc.title = "canvas test";
  desc.client_size = {width, height};
  TRY_ASSIGN(self->window_, self->loop_->CreateWindow(desc));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // X shows windows asynchronously, so events are drained until the window is viewable or a minute
  // has passed.
  while (!zplatform::window::testing::XViewable(self->display(), self->window())) {
    if (std::chrono::steady_clock::now() > give_up) {
      return zb::MakeError(zb::ErrorKind::kUnavailable, "the test window never appeared");
    }
    while (self->loop_->PollEvent()) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return self;
}

CanvasTestWindow::~CanvasTestWindow() {
  // Clears the pointer only if it is still this window, leaving a newer one in place.
  if (current_window == this) current_window = nullptr;
  // Reverse order of creation: the server goes last because the window and loop are its clients.
  window_.reset();
  loop_.reset();
  server_.reset();
}

zrt::Extension CanvasTestExtension(const CanvasTestWindow* window) {
  current_window = window;
  zrt::Extension ext;
  ext.name = "kestrine_canvas_test";
  ext.entry_point = "ext:kestrine_canvas_test/entry.js";
  ext.modules.push_back({ext.entry_point, kEntry});
  ext.ops = {{"op_test_window", &OpTestWindow, {}}};
  return ext;
}

}  // namespace kestrine::testing
