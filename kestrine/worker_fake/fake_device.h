// The fixture of the device-machinery tests over the fake WebGPU functions: a DeviceWorker with
// its script-side targets recorded and the fake's errors routed through the device's signals as
// the library's uncaptured-error callback would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrine/async_ops.h"
#include "kestrine/device_lost.h"
#include "kestrine/worker.h"
#include "kestrine/worker_fake/fake_webgpu.h"
#include "kestrine/worker_tasks.h"
#include "kestrine/worker_testing.h"

namespace kestrine::testing {

class FakeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    instance_ = fake::NewInstance();
    queue_ = fake::NewQueue();
    tasks_ = std::make_shared<ScriptTaskQueue>();
    worker_ = StartWorker();
    signals_ = DeviceSignals::Create();
    fake::SetErrorHook(signals_->Hooks().on_uncaptured_error);
    signals_->Connect(worker_);
  }

  void TearDown() override {
    worker_.reset();
    fake::SetErrorHook(nullptr);
    fake::Reset();
  }

  std::shared_ptr<DeviceWorker> StartWorker() {
    auto worker = DeviceWorker::Start({tasks_, InstancePoll(instance_)});
    worker->error_sink().SetDeviceObject(std::make_shared<RecordingTarget>(&script_));
    worker->error_sink().SetLostResolver(std::make_unique<RecordingResolver>(&script_));
    return worker;
  }

  // Runs the script thread's tasks until none is left.
  void RunTasks() {
    while (tasks_->RunPending() > 0) {
    }
  }

  std::vector<std::string> UncapturedMessages() const {
    std::vector<std::string> messages;
    for (const GPUError& error : script_.uncaptured) messages.push_back(error.message);
    return messages;
  }

  WGPUInstance instance_ = nullptr;
  WGPUQueue queue_ = nullptr;
  ScriptSide script_;
  std::shared_ptr<ScriptTaskQueue> tasks_;
  std::shared_ptr<DeviceSignals> signals_;
  std::shared_ptr<DeviceWorker> worker_;
};

}  // namespace kestrine::testing
