// A fake of the WebGPU C functions that the device machinery calls, for tests that must run
// without the real library (the ThreadSanitizer build) or must see what the real library hides:
// every call in order with its thread, reference counts (so a test sees each reference released
// exactly once), and errors and completions on demand.
//
// Objects are made by the functions below; calls on an object marked with an error type raise
// that error synchronously on the calling thread through the error hook, as the library's
// uncaptured-error callback does. Map and work-done callbacks fire inside ProcessEvents while the
// fake GPU is not busy; a map of an invalid buffer is refused at once, its callback firing inside
// the call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/gpu/webgpu_gen.h"

namespace kestrine::fake {

struct Call {
  std::string name;     // the function without its "wgpu" prefix, e.g. "QueueSubmit"
  uint64_t object = 0;  // the id of the object called on
  std::vector<uint64_t> arguments;  // ids of objects passed (command buffers of a submit, ...)
  std::thread::id thread;
};

// Forgets every object, call and pending callback, and the hook and busy state.
void Reset();
std::vector<Call> Calls();
// The calls named `name`, in order.
std::vector<Call> CallsNamed(std::string_view name);
// Makes room for `more` calls in the log, so that logging them allocates nothing (for tests
// that count the allocations of the code under test).
void ReserveCalls(size_t more);

// Raised errors go here (a test connects it to the device's uncaptured-error path).
void SetErrorHook(std::function<void(WGPUErrorType, std::string_view)> hook);

// While busy, pending map and work-done callbacks wait.
void SetGpuBusy(bool busy);
int ProcessEventsCount();
// Fires every pending callback as cancelled (the library's CallbackCancelled), on this thread.
void CancelPending();

// Objects. `error` is the error a call on the object raises (NoError for none).
WGPUInstance NewInstance();
WGPUQueue NewQueue();
WGPUBuffer NewBuffer(WGPUErrorType error = WGPUErrorType_NoError);
WGPUTexture NewTexture(WGPUErrorType error = WGPUErrorType_NoError);
WGPUTextureView NewTextureView();
WGPUCommandEncoder NewCommandEncoder(WGPUErrorType error = WGPUErrorType_NoError);
WGPUSurface NewSurface(WGPUErrorType error = WGPUErrorType_NoError);
WGPUDevice NewDevice();

uint64_t IdOf(const void* object);
// References still held (1 after creation). Negative after a release too many.
int RefsOf(const void* object);
// The bytes last written into a buffer by QueueWriteBuffer.
std::vector<uint8_t> BytesOf(WGPUBuffer buffer);

}  // namespace kestrine::fake
