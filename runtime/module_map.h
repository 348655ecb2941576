// The runtime's ES modules: built-in "ext:" modules registered by extensions, the synthetic
// "ext:core/ops" module of ops and native classes, and user modules from the module loader.
//
// Loading is synchronous: a module's whole static graph is read and compiled before it is
// linked, so a missing file or a syntax error is reported with the import that led to it.
// Reach is one-way: built-in modules import only built-in modules; user modules import user
// modules and never an "ext:" module, so ops stay out of the scripts' reach.
#pragma once

#include <v8-context.h>
#include <v8-persistent-handle.h>
#include <v8-promise.h>
#include <v8-script.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zrt {

class ModuleLoader;
class Runtime;

inline constexpr std::string_view kOpsModuleSpecifier = "ext:core/ops";

class ModuleMap {
 public:
  ModuleMap(Runtime& runtime, ModuleLoader& loader);
  ModuleMap(const ModuleMap&) = delete;
  ModuleMap& operator=(const ModuleMap&) = delete;

  // Sets the isolate's module callbacks (linking, import.meta, dynamic import).
  static void InstallCallbacks(v8::Isolate* isolate);

  zb::Status AddBuiltin(std::string specifier, std::string_view source);
  // The names and values that "ext:core/ops" exports.
  void SetOpsExports(std::vector<std::pair<std::string, v8::Global<v8::Value>>> exports);

  // Reads, compiles and links a user module and its static imports. Errors are rendered.
  zb::Result<v8::Local<v8::Module>> LoadUserModule(std::string_view url);
  zb::Result<v8::Local<v8::Module>> LoadBuiltinModule(std::string_view specifier);
  // Starts the evaluation; the promise settles when the module (with any top-level await) has
  // finished. Its rejection is for the caller to report, not the loop.
  zb::Result<v8::Local<v8::Promise>> Evaluate(v8::Local<v8::Module> module);
  // Loads and evaluates a built-in module at once and returns its namespace; a failure is
  // thrown into the calling script. For `core.loadLazyModule`.
  v8::MaybeLocal<v8::Value> EvaluateBuiltinNow(std::string_view specifier);

  bool HasPendingDynamicImports() const { return !dynamic_imports_.empty(); }
  // Loads, links and starts the dynamic imports queued since the last call.
  void ProcessDynamicImports();

  // The URL (or "ext:" specifier) of a module of this map; empty for an unknown module.
  std::string UrlOf(v8::Local<v8::Module> module) const;

  // Releases every script handle; the runtime calls it before the isolate goes.
  void Clear();

 private:
  struct Entry {
    std::string url;
    bool builtin = false;
    v8::Global<v8::Module> module;
    std::unordered_map<std::string, std::string> resolved;  // specifier -> URL
  };
  struct LoadFailure;
  struct DynamicImport {
    v8::Global<v8::Promise::Resolver> resolver;
    std::string specifier;
    std::string referrer;
  };

  static v8::MaybeLocal<v8::Module> ResolveCallback(v8::Local<v8::Context> context,
                                                    v8::Local<v8::String> specifier,
                                                    v8::Local<v8::FixedArray> assertions,
                                                    v8::Local<v8::Module> referrer);
  static void ImportMetaCallback(v8::Local<v8::Context> context, v8::Local<v8::Module> module,
                                 v8::Local<v8::Object> meta);
  static v8::MaybeLocal<v8::Promise> DynamicImportCallback(
      v8::Local<v8::Context> context, v8::Local<v8::Data> host_defined_options,
      v8::Local<v8::Value> resource_name, v8::Local<v8::String> specifier,
      v8::Local<v8::FixedArray> assertions);
  static v8::MaybeLocal<v8::Value> OpsModuleSteps(v8::Local<v8::Context> context,
                                                  v8::Local<v8::Module> module);

  zb::Result<std::string> ResolveImport(std::string_view specifier, std::string_view referrer,
                                        bool referrer_builtin);
  bool LoadAndLink(const std::string& url, bool builtin, LoadFailure& failure,
                   v8::Local<v8::Module>* out);
  bool LoadGraph(const std::string& url, bool builtin, std::unordered_set<std::string>& visited,
                 LoadFailure& failure, v8::Local<v8::Module>* out);
  bool Compile(const std::string& url, bool builtin, LoadFailure& failure);
  Entry* Find(std::string_view url) const;
  Entry* EntryOf(v8::Local<v8::Module> module) const;
  void AddEntry(std::unique_ptr<Entry> entry, v8::Local<v8::Module> module);

  Runtime& runtime_;
  ModuleLoader& loader_;
  std::unordered_map<std::string, std::string_view> builtin_sources_;
  std::vector<std::pair<std::string, v8::Global<v8::Value>>> ops_exports_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
  std::unordered_multimap<int, Entry*> by_identity_;
  std::vector<DynamicImport> dynamic_imports_;
};

}  // namespace zrt
