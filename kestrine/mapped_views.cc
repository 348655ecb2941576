/*
 * Tracks array buffers through weak handles and detaches the ones still alive on request.
 */
#include "kestrine/mapped_views.h"

#include <algorithm>

namespace kestrine {

void DeviceMappedViews::Add(v8::Isolate* isolate, v8::Local<v8::ArrayBuffer> view) {
  // Dropping emptied handles on each addition keeps the list from growing with views already
  // collected.
  std::erase_if(views_, [](const v8::Global<v8::ArrayBuffer>& held) { return held.IsEmpty(); });
  views_.emplace_back(isolate, view);
  // Without this the handle would be strong and keep the view alive.
  views_.back().SetWeak();
}

bool DeviceMappedViews::MayHaveLive() const {
  return std::any_of(views_.begin(), views_.end(),
                     [](const v8::Global<v8::ArrayBuffer>& held) { return !held.IsEmpty(); });
}

void DeviceMappedViews::DetachAll(v8::Isolate* isolate) {
  v8::HandleScope handles(isolate);
  // The list is emptied before any view is detached.
  std::vector<v8::Global<v8::ArrayBuffer>> views = std::move(views_);
  views_.clear();
  for (v8::Global<v8::ArrayBuffer>& held : views) {
    if (held.IsEmpty()) continue;
    v8::Local<v8::ArrayBuffer> view = held.Get(isolate);
    if (view->IsDetachable()) view->Detach();
  }
}

}  // namespace kestrine
