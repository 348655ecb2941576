/*
 * Backs the WebGPU C functions with one process-wide state that records what was called instead of
 * driving a GPU. Objects are made with an id and an optional error, and a call on one is logged
 * first and then raises that error through the hook. Map and work-done requests are parked as
 * closures until a poll fires them as succeeded or a cancel or reset fires them as cancelled. One
 * mutex guards the log, the parked closures and the hook, and it is released before a hook or
 * callback runs, because those may call back into these functions.
 */
#include "kestrine/worker_fake/fake_webgpu.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kestrine::fake {

// The virtual destructor lets State own every kind of object through this base. The error is set
// once, before the pointer leaves Make, so Raise reads it without the lock; refs is atomic because
// references may be dropped on another thread.
struct FakeObject {
  virtual ~FakeObject() = default;
  uint64_t id = 0;
  std::atomic<int> refs{1};
  WGPUErrorType error = WGPUErrorType_NoError;
};

}  // namespace kestrine::fake

// The library's opaque types, defined by the fake.
struct WGPUInstanceImpl : kestrine::fake::FakeObject {};
struct WGPUDeviceImpl : kestrine::fake::FakeObject {};
struct WGPUQueueImpl : kestrine::fake::FakeObject {};
struct WGPUBufferImpl : kestrine::fake::FakeObject {
  std::vector<uint8_t> bytes;  // guarded by the fake's mutex
};
struct WGPUTextureImpl : kestrine::fake::FakeObject {};
struct WGPUTextureViewImpl : kestrine::fake::FakeObject {};
struct WGPUCommandEncoderImpl : kestrine::fake::FakeObject {};
struct WGPUCommandBufferImpl : kestrine::fake::FakeObject {};
struct WGPUSurfaceImpl : kestrine::fake::FakeObject {};

namespace kestrine::fake {
namespace {

struct PendingCallback {
  std::function<void(bool cancelled)> fire;
};

struct State {
  std::mutex mutex;
  std::vector<std::unique_ptr<FakeObject>> objects;
  std::vector<Call> calls;
  std::vector<PendingCallback> pending;
  std::function<void(WGPUErrorType, std::string_view)> error_hook;
  bool busy = false;
  // Starts at 1 because 0 stands for a null object in Log and IdOf. Reset leaves it running, so an
  // id is not reused by a later test in the same process.
  uint64_t next_id = 1;
  std::atomic<int> process_events{0};
};

State& GetState() {
  static State state;
  return state;
}

// The returned pointer is borrowed: State keeps the object whatever its reference count does.
template <typename T>
T* Make(WGPUErrorType error = WGPUErrorType_NoError) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  auto object = std::make_unique<T>();
  object->id = state.next_id++;
  object->error = error;
  T* raw = object.get();
  state.objects.push_back(std::move(object));
  return raw;
}

// Takes the mutex itself, and std::mutex is not recursive, so a caller must have let go of it
// first. The thread recorded is the one making the call, which is how tests tell the script thread
// from the device thread.
void Log(std::string name, const FakeObject* object, std::vector<uint64_t> arguments = {}) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.calls.push_back(Call{std::move(name), object != nullptr ? object->id : 0,
                             std::move(arguments), std::this_thread::get_id()});
}

// Raises the object's error, if it has one, through the hook (outside the fake's lock, as the
// library calls its callback outside its own).
bool Raise(const FakeObject* object, std::string_view call) {
  if (object == nullptr || object->error == WGPUErrorType_NoError) return false;
  std::function<void(WGPUErrorType, std::string_view)> hook;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    // Copied so that the hook can be replaced while this call is still running its own copy.
    hook = state.error_hook;
  }
  const std::string message = std::string(call) + " failed on object " + std::to_string(object->id);
  if (hook) hook(object->error, message);
  // True means the object carries an error, even when no hook is set to hear it;
  // wgpuBufferMapAsync relies on this to refuse.
  return true;
}

void AddRef(FakeObject* object, const char* name) {
  if (object == nullptr) return;
  object->refs.fetch_add(1);
  Log(name, object);
}

// Only counts down and frees nothing at zero. Two releases of a new object take it from 1 to 0 to
// -1, which a test can still read through RefsOf.
void Release(FakeObject* object, const char* name) {
  if (object == nullptr) return;
  object->refs.fetch_sub(1);
  Log(name, object);
}

WGPUFuture NextFuture() {
  static std::atomic<uint64_t> next{1};
  return WGPUFuture{next.fetch_add(1)};
}

void AddPending(std::function<void(bool cancelled)> fire) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.pending.push_back(PendingCallback{std::move(fire)});
}

}  // namespace

void ReserveCalls(size_t more) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.calls.reserve(state.calls.size() + more);
}

void Reset() {
  State& state = GetState();
  std::vector<PendingCallback> pending;
  {
    std::lock_guard lock(state.mutex);
    state.calls.clear();
    // Taking the whole list under the lock makes each callback fire once. A request made by one of
    // these callbacks goes into the emptied list and stays pending after the reset.
    pending.swap(state.pending);
    // Cleared before the cancelled callbacks run, so an error raised from one of them reaches no
    // hook.
    state.error_hook = nullptr;
    state.busy = false;
    state.process_events = 0;
  }
  for (auto& callback : pending) callback.fire(true);
  // Objects stay allocated: an operation still held by a test may name them.
}

std::vector<Call> Calls() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return state.calls;
}

std::vector<Call> CallsNamed(std::string_view name) {
  std::vector<Call> named;
  // Calls returns a copy, so moving entries out of it leaves the log intact.
  for (Call& call : Calls()) {
    if (call.name == name) named.push_back(std::move(call));
  }
  return named;
}

void SetErrorHook(std::function<void(WGPUErrorType, std::string_view)> hook) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.error_hook = std::move(hook);
}

void SetGpuBusy(bool busy) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.busy = busy;
}

int ProcessEventsCount() { return GetState().process_events.load(); }

// Fires even while the GPU is busy, and unlike Reset keeps the log, the hook and the busy state.
void CancelPending() {
  State& state = GetState();
  std::vector<PendingCallback> pending;
  {
    std::lock_guard lock(state.mutex);
    pending.swap(state.pending);
  }
  for (auto& callback : pending) callback.fire(true);
}

WGPUInstance NewInstance() { return Make<WGPUInstanceImpl>(); }
WGPUQueue NewQueue() { return Make<WGPUQueueImpl>(); }
WGPUBuffer NewBuffer(WGPUErrorType error) { return Make<WGPUBufferImpl>(error); }
WGPUTexture NewTexture(WGPUErrorType error) { return Make<WGPUTextureImpl>(error); }
WGPUTextureView NewTextureView() { return Make<WGPUTextureViewImpl>(); }
WGPUCommandEncoder NewCommandEncoder(WGPUErrorType error) {
  return Make<WGPUCommandEncoderImpl>(error);
}
WGPUSurface NewSurface(WGPUErrorType error) { return Make<WGPUSurfaceImpl>(error); }
WGPUDevice NewDevice() { return Make<WGPUDeviceImpl>(); }

uint64_t IdOf(const void* object) {
  return object != nullptr ? static_cast<const FakeObject*>(object)->id : 0;
}

// Needs a real object: unlike IdOf, it has no answer for null.
int RefsOf(const void* object) { return static_cast<const FakeObject*>(object)->refs.load(); }

std::vector<uint8_t> BytesOf(WGPUBuffer buffer) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return buffer->bytes;
}

}  // namespace kestrine::fake

using kestrine::fake::AddPending;
using kestrine::fake::AddRef;
using kestrine::fake::GetState;
using kestrine::fake::Log;
using kestrine::fake::NextFuture;
using kestrine::fake::Raise;
using kestrine::fake::Release;

extern "C" {

// The stringized kind joins the literal beside it, so Buffer logs "BufferAddRef" and
// "BufferRelease".
#define KESTRINE_FAKE_REFS(Kind)                                             \
  void wgpu##Kind##AddRef(WGPU##Kind object) { AddRef(object, #Kind "AddRef"); } \
  void wgpu##Kind##Release(WGPU##Kind object) { Release(object, #Kind "Release"); }
KESTRINE_FAKE_REFS(Instance)
KESTRINE_FAKE_REFS(Device)
KESTRINE_FAKE_REFS(Queue)
KESTRINE_FAKE_REFS(Buffer)
KESTRINE_FAKE_REFS(Texture)
KESTRINE_FAKE_REFS(TextureView)
KESTRINE_FAKE_REFS(CommandEncoder)
KESTRINE_FAKE_REFS(CommandBuffer)
KESTRINE_FAKE_REFS(Surface)
#undef KESTRINE_FAKE_REFS

void wgpuInstanceProcessEvents(WGPUInstance /*instance*/) {
  auto& state = GetState();
  // Counted before the busy test, so polls that fire nothing count too.
  state.process_events.fetch_add(1);
  std::vector<kestrine::fake::PendingCallback> due;
  {
    std::lock_guard lock(state.mutex);
    if (state.busy) return;
    due.swap(state.pending);
  }
  // Fires in request order. A callback that asks for another map or work-done adds to the state's
  // list, not to this one, so it waits for the next poll.
  for (auto& callback : due) callback.fire(false);
}

void wgpuQueueSubmit(WGPUQueue queue, size_t command_count, WGPUCommandBuffer const* commands) {
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < command_count; ++i) ids.push_back(commands[i]->id);
  Log("QueueSubmit", queue, ids);
  // One submit raises at most one error: with the second and third of three buffers marked, only
  // the second is reported. The log entry above still names all three.
  for (size_t i = 0; i < command_count; ++i) {
    if (Raise(commands[i], "QueueSubmit")) break;
  }
}

// What a command buffer's stand-in is made with.
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(
    WGPUDevice device, WGPUCommandEncoderDescriptor const* /*descriptor*/) {
  auto* encoder = kestrine::fake::Make<WGPUCommandEncoderImpl>();
  Log("DeviceCreateCommandEncoder", device, {encoder->id});
  return encoder;
}

WGPUQueue wgpuDeviceGetQueue(WGPUDevice device) {
  auto* queue = kestrine::fake::Make<WGPUQueueImpl>();
  Log("DeviceGetQueue", device, {queue->id});
  return queue;
}

WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder encoder,
                                           WGPUCommandBufferDescriptor const* /*descriptor*/) {
  // The buffer inherits the encoder's error, so a marked encoder raises once here and its buffer
  // raises again when submitted. The caller gets a non-null buffer either way.
  auto* command_buffer = kestrine::fake::Make<WGPUCommandBufferImpl>(encoder->error);
  Log("CommandEncoderFinish", encoder, {command_buffer->id});
  Raise(encoder, "CommandEncoderFinish");
  return command_buffer;
}

void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t /*offset*/,
                          void const* data, size_t size) {
  {
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    auto* bytes = static_cast<const uint8_t*>(data);
    // Replaces the whole contents whatever the offset: 4 bytes written after 16 leave 4. The block
    // ends before Log, which takes the same mutex.
    buffer->bytes.assign(bytes, bytes + size);
  }
  Log("QueueWriteBuffer", queue, {buffer->id});
  Raise(buffer, "QueueWriteBuffer");
}

void wgpuQueueWriteTexture(WGPUQueue queue, WGPUTexelCopyTextureInfo const* destination,
                           void const* /*data*/, size_t /*size*/,
                           WGPUTexelCopyBufferLayout const* /*layout*/,
                           WGPUExtent3D const* /*write_size*/) {
  Log("QueueWriteTexture", queue, {destination->texture->id});
  Raise(destination->texture, "QueueWriteTexture");
}

void wgpuBufferUnmap(WGPUBuffer buffer) {
  Log("BufferUnmap", buffer);
  Raise(buffer, "BufferUnmap");
}

// The destroy calls are only logged; reference counts and later calls on the object are
// unaffected.
void wgpuBufferDestroy(WGPUBuffer buffer) { Log("BufferDestroy", buffer); }
void wgpuTextureDestroy(WGPUTexture texture) { Log("TextureDestroy", texture); }
void wgpuDeviceDestroy(WGPUDevice device) { Log("DeviceDestroy", device); }

void wgpuSurfacePresent(WGPUSurface surface) {
  Log("SurfacePresent", surface);
  Raise(surface, "SurfacePresent");
}

WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t /*offset*/,
                              size_t /*size*/, WGPUBufferMapCallbackInfo info) {
  Log("BufferMapAsync", buffer, {mode});
  // A refused map never joins the pending list, so it completes even while the GPU is busy.
  if (Raise(buffer, "BufferMapAsync")) {
    // Refused: the callback fires inside the call, as the library's does.
    info.callback(WGPUMapAsyncStatus_Error, WGPUStringView{"refused", WGPU_STRLEN},
                  info.userdata1, info.userdata2);
    return NextFuture();
  }
  // The info is captured by value because the parameter is gone when the closure fires; what its
  // userdata points to must live until then.
  AddPending([info](bool cancelled) {
    info.callback(cancelled ? WGPUMapAsyncStatus_CallbackCancelled : WGPUMapAsyncStatus_Success,
                  WGPUStringView{nullptr, 0}, info.userdata1, info.userdata2);
  });
  return NextFuture();
}

WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo info) {
  Log("QueueOnSubmittedWorkDone", queue);
  AddPending([info](bool cancelled) {
    info.callback(cancelled ? WGPUQueueWorkDoneStatus_CallbackCancelled
                            : WGPUQueueWorkDoneStatus_Success,
                  WGPUStringView{nullptr, 0}, info.userdata1, info.userdata2);
  });
  return NextFuture();
}

}  // extern "C"
