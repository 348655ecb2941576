// Stand-ins for binding classes whose families are built elsewhere, so that the glue, the
// binding objects and the conversions can be tested through V8 with records of the tests' own.
//
// - `GPUBuffer` stand-in: a label, a number, a kept script object; methods that exercise every
//   road of the glue (argument count, conversion, body error, new wrapper, async, fast form).
// - `GPUDevice` stand-in (the probe): each method converts its one argument with one converter
//   and returns what came out as text, so a test reads conversion results and errors from
//   script with the binding's real prefix, "Failed to execute 'call' on 'GPUDevice'".
// - `GPUPipelineLayout` and `GPUBindGroupLayout` stand-ins with nothing but a label.
#pragma once

#include <v8-persistent-handle.h>

#include <string>

#include "kestrine/class_table.h"
#include "runtime/extension.h"

namespace kestrine::testing {

struct Counters {
  int buffers_released = 0;
  int bodies_run = 0;
  int fast_destroys = 0;
};
Counters& counters();

struct TestBuffer {
  static constexpr ClassId kClassId = ClassId::kGPUBuffer;
  TestBuffer(std::string label_, int value_) : label(std::move(label_)), value(value_) {}
  ~TestBuffer();
  std::string label;
  int value = 0;
  v8::Global<v8::Object> kept;
};

struct ProbeDevice {
  static constexpr ClassId kClassId = ClassId::kGPUDevice;
  std::string label;
};

struct TestPipelineLayout {
  static constexpr ClassId kClassId = ClassId::kGPUPipelineLayout;
  std::string label;
};

struct TestBindGroupLayout {
  static constexpr ClassId kClassId = ClassId::kGPUBindGroupLayout;
  std::string label;
};

// The binding's class table with the four stand-ins in place.
const ClassTable& TestClasses();

// Ops that make stand-in objects, and the classes and ops put on globalThis:
// newBuffer(label, value), newDevice(), newPipelineLayout(), newBindGroupLayout(), and the
// classes GPU, GPUBuffer, GPUDevice, GPUPipelineLayout, GPUBindGroupLayout.
zrt::Extension TestObjectsExtension();

}  // namespace kestrine::testing
