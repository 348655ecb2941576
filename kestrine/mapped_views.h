// The write-mapped views of every buffer of one device, held weakly. A view aliases the mapped
// memory of its buffer, which the implementation frees when the device is destroyed; so the
// device's destroy detaches every view still alive first. Script thread only.
#pragma once

#include <v8-array-buffer.h>
#include <v8-persistent-handle.h>

#include <vector>

namespace kestrine {

class DeviceMappedViews {
 public:
  void Add(v8::Isolate* isolate, v8::Local<v8::ArrayBuffer> view);
  // A view may still be alive (collected ones are forgotten at the next Add or DetachAll).
  bool MayHaveLive() const;
  void DetachAll(v8::Isolate* isolate);

 private:
  std::vector<v8::Global<v8::ArrayBuffer>> views_;  // weak
};

}  // namespace kestrine
