// A wire on the Null back end with its own device, no pipeline workers and the page's buffer
// shared, as the benches measure it.
#pragma once

#include <memory>
#include <optional>

#include "host/src/wire/testing/recording_page.h"
#include "host/src/wire/wire.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"

namespace zantrel_host::wire::testing {

// Make builds the instance, adapter, page, wire, device and queue in that order and hands them out
// as one value. Members are destroyed in reverse, so the queue and the device go before the wire
// whose hooks the device was given, and the instance goes last. Keep the declaration order for
// that reason.
struct NullBenchWire {
  zplatform::gpu::InstanceHandle instance;
  zplatform::gpu::AdapterHandle adapter;
  std::shared_ptr<RecordingPage> page;
  std::unique_ptr<Wire> wire;
  zplatform::gpu::Device device;
  zplatform::gpu::QueueHandle queue;

  // None when the wire cannot share its buffer.
  static std::optional<NullBenchWire> Make(uint32_t ring_mib) {
    NullBenchWire made;
    made.instance = std::move(zplatform::gpu::CreateInstance()).value();
    made.adapter = std::move(zplatform::gpu::RequestAdapter(made.instance.get(),
                                                            zplatform::gpu::Backend::kNull))
                       .value();
    made.page = std::make_shared<RecordingPage>();
    WireArgs args;
    args.page = made.page;
    args.ring_mib = ring_mib;
    // Answers for every variable, so the process environment cannot change what a bench measures.
    args.env = [](std::string_view name) -> std::optional<std::string> {
      if (name == "ZANTREL_WIRE_PIPES") return "0";
      return std::nullopt;
    };
    made.wire = Wire::New(std::move(args));
    zplatform::gpu::DeviceOptions options;
    // The device takes its hooks from the wire at creation, so the wire must exist first.
    options.hooks = made.wire->DeviceHooks();
    made.device = std::move(zplatform::gpu::CreateDevice(made.instance.get(), made.adapter.get(),
                                                         std::move(options)))
                      .value();
    made.queue = zplatform::gpu::QueueHandle(wgpuDeviceGetQueue(made.device.get()));
    // Passes plain pointers; the handles in this struct keep the objects alive while the wire uses
    // them.
    made.wire->AttachDeviceForTesting(made.instance.get(), made.adapter.get(), made.device.get(),
                                      made.queue.get());
    if (!made.wire->ShareBuffer().ok()) return std::nullopt;
    return made;
  }
};

}  // namespace zantrel_host::wire::testing
