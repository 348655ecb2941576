// The host operations on the game window, the exit request and the pointer lock.
#include <v8-external.h>

#include <cstring>

#include "host/src/script/host_ops_args.h"
#include "host/src/script/host_ops_entries.h"
#include "platform/window/window.h"

namespace zantrel_host::hostops {
namespace {

// A native handle as the script sees it: null while there is none.
void ReturnHandle(zrt::OpCall& call, void* handle) {
  if (handle == nullptr) {
    call.ReturnNull();
    return;
  }
  call.Return(v8::External::New(call.isolate(), handle));
}

}  // namespace

// An hwnd of 0 turns into a null pointer, so the script gets null until a window id is set.
void WindowHandle(zrt::OpCall& call) {
  // An X11 Window is an integer id; the surface code reads it back from the pointer's bits.
  ReturnHandle(call, reinterpret_cast<void*>(static_cast<uintptr_t>(SharedOf(call).hwnd)));
}

void Hinstance(zrt::OpCall& call) { ReturnHandle(call, SharedOf(call).hinstance); }

void ClientSize(zrt::OpCall& call) {
  auto out = TypedArrayArg(call, 0, ViewKind::kUint32Array);
  if (!out) return;
  // Set before the checks below, so the script gets null whether or not a size is written.
  call.ReturnNull();
  const Shared& shared = SharedOf(call);
  // The length is in bytes: two elements need 8, so a one-element array is left untouched.
  if (!shared.window || out->length < 2 * sizeof(uint32_t)) return;
  const zplatform::window::Size size = shared.window->ClientSize();
  const uint32_t values[2] = {size.width, size.height};
  std::memcpy(out->data, values, sizeof values);
}

void ClientSizeFast(zrt::FastCall& call, const v8::FastApiTypedArray<uint32_t>& out) {
  const Shared& shared = SharedOf(call);
  uint32_t* elements = nullptr;
  // length() counts elements here, not bytes as in ClientSize. As there, a missing window or a
  // short array leaves the contents alone without an error.
  if (!shared.window || out.length() < 2 || !out.getStorageIfAligned(&elements)) return;
  const zplatform::window::Size size = shared.window->ClientSize();
  elements[0] = size.width;
  elements[1] = size.height;
}

void SetTitle(zrt::OpCall& call) {
  // The conversion comes before the window check, so a toString that throws is reported even while
  // there is no window.
  auto title = StringArg(call, 0);
  if (!title) return;
  call.ReturnNull();
  const Shared& shared = SharedOf(call);
  if (shared.window) shared.window->SetTitle(*title);
}

void Exit(zrt::OpCall& call) {
  auto code = I32Arg(call, 0);
  if (!code) return;
  // Only the request is stored; a later call replaces it. A failed conversion returns above and
  // keeps the earlier value.
  SharedOf(call).exit_request = *code;
  call.ReturnNull();
}

void ExitFast(zrt::FastCall& call, int32_t code) { SharedOf(call).exit_request = code; }

void UiPost(zrt::OpCall& call) {
  auto message = StringArg(call, 0);
  if (!message) return;
  const Shared& shared = SharedOf(call);
  // Without a layer the && stops early and the script gets false; otherwise it gets the layer's
  // own answer.
  call.Return(shared.hud != nullptr && shared.hud->PostJson(*message));
}

void LockPointer(zrt::OpCall& call) {
  SharedOf(call).lock_request = BoolArg(call, 0) ? LockRequest::kLock : LockRequest::kUnlock;
  call.ReturnNull();
}

void LockPointerFast(zrt::FastCall& call, bool lock) {
  // V8 passes a finished bool, so BoolArg's strict test for true is not repeated here.
  SharedOf(call).lock_request = lock ? LockRequest::kLock : LockRequest::kUnlock;
}

void PointerLocked(zrt::OpCall& call) { call.Return(SharedOf(call).pointer_locked); }

bool PointerLockedFast(zrt::FastCall& call) { return SharedOf(call).pointer_locked; }

}  // namespace zantrel_host::hostops
