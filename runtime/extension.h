// An extension: what a part of the system adds to the runtime. Extensions are registered in a
// fixed order, so a later one's modules may import an earlier one's.
#pragma once

#include <v8-local-handle.h>
#include <v8-template.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/op.h"
#include "runtime/state_store.h"

namespace zrt {

class Runtime;

// A built-in ES module: its specifier ("ext:<extension>/<file>") and its source text.
struct EsModule {
  std::string specifier;
  std::string_view source;  // text embedded in the executable; it outlives the runtime
};

// A native class that built-in modules import from "ext:core/ops" beside the ops; `build`
// makes its template once per runtime (see wrapper.h for instances that own native objects).
struct OpClass {
  std::string name;
  std::function<v8::Local<v8::FunctionTemplate>(Runtime&)> build;
};

struct Extension {
  std::string name;
  std::vector<EsModule> modules;
  // One of `modules`, evaluated while the runtime is created; empty for none. Other modules
  // are evaluated when a module imports them or `core.loadLazyModule` asks for them.
  std::string entry_point;
  std::vector<OpDecl> ops;
  std::vector<OpClass> classes;
  // Runs once at creation, before any module of any extension is evaluated.
  std::function<void(StateStore&)> init_state;
};

}  // namespace zrt
