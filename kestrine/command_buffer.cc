/*
 * Hands a finished encoder's command buffer cell back to its device worker on destruction, and
 * defines the script class, which exposes only a label.
 */
#include "kestrine/command_buffer.h"

#include <utility>

#include "kestrine/class_table.h"
#include "kestrine/release.h"

namespace kestrine {

namespace command_buffer {

GPUCommandBuffer::~GPUCommandBuffer() {
  if (worker && cell) DropCommandBuffer(*worker, std::move(cell));
}

}  // namespace command_buffer

const ClassDef& GPUCommandBufferClass() {
  static const ClassDef kDef{
      ClassId::kGPUCommandBuffer,
      {LabelGetter<command_buffer::GPUCommandBuffer>(), LabelSetter()}};
  return kDef;
}

}  // namespace kestrine
