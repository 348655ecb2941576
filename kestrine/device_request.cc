// GPUAdapter.requestDevice: checks, the implementation's device, then everything a device needs
// in the binding (its thread and worker, queue and device objects, lost promise, event target).
#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-promise.h>

#include <cstdlib>
#include <utility>

#include "kestrine/adapter.h"
#include "kestrine/async_ops.h"
#include "kestrine/device_lost.h"
#include "kestrine/device_descriptor.h"
#include "kestrine/device_objects.h"
#include "kestrine/glue.h"
#include "kestrine/loop_spawner.h"
#include "kestrine/queue.h"
#include "kestrine/worker.h"
#include "runtime/runtime.h"

namespace kestrine::adapter {
namespace {

}  // namespace

// The plan is checked first, so a refused descriptor creates no device. After creation the record
// collects the handles, the worker starts, the signals are connected, and the queue is wrapped
// before the device. Nothing after CreateDevice returns an error.
Outcome<v8::Local<v8::Object>> RequestDevice(Call& call, GPUAdapter& adapter,
                                             const GPUDeviceDescriptor& descriptor) {
  Outcome<DeviceRequestPlan> planned =
      PlanDeviceRequest(descriptor, ReadAdapterFacts(adapter.raw()));
  if (!planned.ok()) return std::move(planned.error());
  const DeviceRequestPlan& plan = planned.value();
  // The trace directory has no counterpart in this implementation; read as the setting says.
  (void)std::getenv("KESTRINE_TRACE");

  zrt::Runtime& runtime = call.runtime();
  v8::Isolate* isolate = call.isolate();
  auto signals = DeviceSignals::Create();
  zplatform::gpu::DeviceOptions options;
  options.label = plan.label;
  options.features = plan.DawnFeatures();
  options.required_limits = plan.DawnLimits();
  options.hooks = signals->Hooks();
  auto made = zplatform::gpu::CreateDevice(adapter.instance->get(), adapter.raw(),
                                           std::move(options));
  if (!made.ok()) return zrt::OpError::Dom("OperationError", made.error().message);

  auto record = std::make_unique<device::GPUDevice>();
  record->label = descriptor.label;
  record->instance = adapter.instance;
  // The new handle takes over one reference, so one is added here and the adapter object keeps its
  // own. The device and queue references for the GPUQueue record below follow the same rule, while
  // wgpuDeviceGetQueue already returns a reference of its own.
  wgpuAdapterAddRef(adapter.raw());
  record->adapter = zplatform::gpu::AdapterHandle(adapter.raw());
  record->adapter_info = adapter.info;
  record->device = std::move(made).value();
  record->queue = zplatform::gpu::QueueHandle(wgpuDeviceGetQueue(record->raw()));
  record->feature_words = plan.features;
  ChargeExternalMemory(isolate, *record);

  v8::Local<v8::Context> context = call.context();
  v8::Local<v8::Promise::Resolver> resolver =
      v8::Promise::Resolver::New(context).ToLocalChecked();
  record->lost_promise.Reset(isolate, resolver->GetPromise());

  record->worker = DeviceWorker::Start(
      {LoopSpawnerOf(runtime), InstancePoll(adapter.instance->get())});
  // Set before Connect, which may queue a loss that arrived during creation; that report needs the
  // resolver to settle the promise.
  record->worker->error_sink().SetLostResolver(MakeLostResolver(runtime, resolver));
  signals->Connect(record->worker);

  auto queue = std::make_unique<queue::GPUQueue>();
  queue->label = descriptor.label;
  queue->instance = adapter.instance;
  wgpuDeviceAddRef(record->raw());
  queue->device = zplatform::gpu::DeviceHandle(record->raw());
  wgpuQueueAddRef(record->raw_queue());
  queue->queue = zplatform::gpu::QueueHandle(record->raw_queue());
  queue->worker = record->worker;
  v8::Local<v8::Object> queue_object = call.Wrap(std::move(queue));
  // Fills the slot with the finished object, so that reads of device.queue give this same one.
  record->queue_object.Get(isolate, [&] { return queue_object; });

  // Copied now because the next line moves the record away, and the error sink is still needed
  // afterwards.
  std::shared_ptr<DeviceWorker> worker = record->worker;
  v8::Local<v8::Object> object = call.Wrap(std::move(record));
  MakeEventTarget(runtime, object);
  // Comes last since the event target needs the script object that Wrap has just made.
  worker->error_sink().SetDeviceObject(MakeDeviceEventTarget(runtime, object));
  return object;
}

}  // namespace kestrine::adapter
