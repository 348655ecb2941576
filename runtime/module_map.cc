/*
 * Turns module URLs into linked and evaluated V8 modules, caching compiled ones by URL until
 * Clear. A load goes through LoadAndLink: LoadGraph resolves and compiles the static imports depth
 * first and records where each specifier leads, then V8 links and ResolveCallback answers from
 * those records. Evaluation is a separate step that yields a promise. An import() is only queued
 * by its callback; ProcessDynamicImports later loads and evaluates the module and settles the
 * promise that the script holds. The static callbacks have no instance, so they find the map
 * through the isolate's Runtime.
 */
#include "runtime/module_map.h"

#include <v8-container.h>
#include <v8-exception.h>
#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include "runtime/error_render.h"
#include "runtime/event_loop.h"
#include "runtime/file_url.h"
#include "runtime/messages.h"
#include "runtime/module_loader.h"
#include "runtime/runtime.h"

namespace zrt {
namespace {

// The length is passed along, so text may be a view without a terminating zero.
v8::Local<v8::String> Utf8(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// V8 yields a null pointer when a value cannot be converted, and a std::string must not be built
// from null, so that case gives an empty string. The explicit length keeps embedded zero
// characters.
std::string ToStd(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

bool IsBuiltinUrl(std::string_view url) { return UrlScheme(url) == "ext"; }

zb::Error ScriptError(std::string rendering) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(rendering));
}

// Then-callbacks of a dynamic import whose module evaluation is still running.
void ImportFulfilled(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  // The array is the pair built by ProcessDynamicImports: the resolver at 0, the module namespace
  // at 1. The value in info[0] is ignored, since import() must yield the namespace and not the
  // result of the evaluation.
  auto data = info.Data().As<v8::Array>();
  auto resolver = data->Get(context, 0).ToLocalChecked().As<v8::Promise::Resolver>();
  resolver->Resolve(context, data->Get(context, 1).ToLocalChecked()).Check();
}

// Here the callback data is the resolver itself; the reason arrives in info[0], so nothing else
// has to be carried along.
void ImportRejected(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  info.Data().As<v8::Promise::Resolver>()->Reject(context, info[0]).Check();
}

}  // namespace

// Why a load failed. The engine's own errors (syntax, linking) keep their exception; the
// loader's errors (not found, bad specifier) become a TypeError placed at the import that
// asked for the module.
struct ModuleMap::LoadFailure {
  // Set together with rendering by Caught; both are used only while type_error is empty.
  v8::Global<v8::Value> exception;
  std::string rendering;
  // A non-empty text marks a loader error and decides what Render and Exception return.
  std::string type_error;
  // Filled by the innermost LoadGraph frame that sees a loader error; stays empty if the root
  // module itself could not be loaded, as no import led to it.
  std::string location;

  std::string Render() const {
    if (type_error.empty()) return rendering;
    std::string text(msg::kUncaught);
    text += "TypeError: " + type_error;
    if (!location.empty()) text += std::string(msg::kAtLocation) + location;
    return text;
  }
  // The location is left out here: a script that catches the error sees just the message, while
  // Render adds the place for the host's text.
  v8::Local<v8::Value> Exception(v8::Isolate* isolate) const {
    if (type_error.empty()) return exception.Get(isolate);
    return v8::Exception::TypeError(Utf8(isolate, type_error));
  }
  void Caught(v8::Isolate* isolate, v8::Local<v8::Context> context, const v8::TryCatch& tc) {
    exception.Reset(isolate, tc.Exception());
    rendering = RenderCaught(isolate, context, tc);
  }
};

// Both arguments are kept as references, so the runtime and the loader must outlive the map.
ModuleMap::ModuleMap(Runtime& runtime, ModuleLoader& loader) : runtime_(runtime), loader_(loader) {}

// The linking callback is not set here; LoadAndLink hands ResolveCallback to V8 with each
// instantiation.
void ModuleMap::InstallCallbacks(v8::Isolate* isolate) {
  isolate->SetHostInitializeImportMetaObjectCallback(&ImportMetaCallback);
  isolate->SetHostImportModuleDynamicallyCallback(&DynamicImportCallback);
}

// Registers the text only; nothing is compiled until the first load. The map keeps a view of
// source, so the text must stay alive as long as modules may be loaded from it. The ops module's
// name is refused as a duplicate although it has no stored source, since Compile builds that
// module from ops_exports_.
zb::Status ModuleMap::AddBuiltin(std::string specifier, std::string_view source) {
  // With position 0, rfind can match only at the start, so this is a prefix test.
  if (specifier.rfind("ext:", 0) != 0) {
    return zb::MakeError(zb::ErrorKind::kInternal, msg::BadBuiltinSpecifier(specifier));
  }
  if (specifier == kOpsModuleSpecifier || builtin_sources_.count(specifier) != 0) {
    return zb::MakeError(zb::ErrorKind::kInternal, msg::DuplicateModule(specifier));
  }
  builtin_sources_.emplace(std::move(specifier), source);
  return zb::Ok();
}

// Call this before the ops module is first loaded. Compile declares the export names from this
// list and caches the module, and OpsModuleSteps walks the list again to set the values, so both
// must see the same names.
void ModuleMap::SetOpsExports(std::vector<std::pair<std::string, v8::Global<v8::Value>>> exports) {
  ops_exports_ = std::move(exports);
}

// by_identity_ holds plain pointers to the entries, so it is emptied before they are destroyed.
// The built-in sources stay, as they hold no V8 handles.
void ModuleMap::Clear() {
  dynamic_imports_.clear();
  by_identity_.clear();
  entries_.clear();
  ops_exports_.clear();
}

ModuleMap::Entry* ModuleMap::Find(std::string_view url) const {
  auto it = entries_.find(std::string(url));
  return it == entries_.end() ? nullptr : it->second.get();
}

// Identity hashes may collide, so candidates with the same hash are compared with the module
// itself.
ModuleMap::Entry* ModuleMap::EntryOf(v8::Local<v8::Module> module) const {
  v8::Isolate* isolate = runtime_.isolate();
  auto [begin, end] = by_identity_.equal_range(module->GetIdentityHash());
  for (auto it = begin; it != end; ++it) {
    if (it->second->module.Get(isolate) == module) return it->second;
  }
  return nullptr;
}

std::string ModuleMap::UrlOf(v8::Local<v8::Module> module) const {
  Entry* entry = EntryOf(module);
  return entry ? entry->url : std::string();
}

// entries_ owns the entry and by_identity_ borrows a pointer, which stays valid when a table
// rehashes because the entry lives on the heap. Add a URL only when Find has none: replacing an
// entry would leave by_identity_ pointing at a destroyed one.
void ModuleMap::AddEntry(std::unique_ptr<Entry> entry, v8::Local<v8::Module> module) {
  entry->module.Reset(runtime_.isolate(), module);
  by_identity_.emplace(module->GetIdentityHash(), entry.get());
  std::string url = entry->url;
  entries_[url] = std::move(entry);
}

// Built-in importers must name modules exactly as registered; nothing is relative among them, so
// './util.js' inside an ext: module is an unknown builtin. User imports go through the loader.
zb::Result<std::string> ModuleMap::ResolveImport(std::string_view specifier,
                                                 std::string_view referrer, bool referrer_builtin) {
  if (referrer_builtin) {
    if (specifier == kOpsModuleSpecifier || builtin_sources_.count(std::string(specifier)) != 0) {
      return std::string(specifier);
    }
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::UnknownBuiltin(specifier));
  }
  if (IsBuiltinUrl(specifier)) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::BuiltinFromUser(specifier, referrer));
  }
  std::string url;
  TRY_ASSIGN(url, loader_.Resolve(specifier, referrer));
  // Checked again on the result, because the loader decides the final URL and that may differ from
  // the specifier.
  if (IsBuiltinUrl(url)) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::BuiltinFromUser(url, referrer));
  }
  return url;
}

// Adds an entry only once V8 has accepted the source, so a module that could not be read or parsed
// is tried afresh on the next load. Imports are not followed here; LoadGraph does that.
bool ModuleMap::Compile(const std::string& url, bool builtin, LoadFailure& failure) {
  v8::Isolate* isolate = runtime_.isolate();
  auto entry = std::make_unique<Entry>();
  entry->url = url;
  entry->builtin = builtin;
  // The ops module has no source text. Its export names are fixed now, and the values are filled
  // in when V8 evaluates it through OpsModuleSteps.
  if (url == kOpsModuleSpecifier) {
    std::vector<v8::Local<v8::String>> names;
    names.reserve(ops_exports_.size());
    for (const auto& [name, value] : ops_exports_) names.push_back(Utf8(isolate, name));
    v8::Local<v8::Module> module =
        v8::Module::CreateSyntheticModule(isolate, Utf8(isolate, url), names, &OpsModuleSteps);
    AddEntry(std::move(entry), module);
    return true;
  }
  // Owns the text of a user module while source views it; a built-in module's text is viewed where
  // it was registered.
  std::string loaded;
  std::string_view source;
  if (builtin) {
    auto it = builtin_sources_.find(url);
    if (it == builtin_sources_.end()) {
      failure.type_error = msg::UnknownBuiltin(url);
      return false;
    }
    source = it->second;
  } else {
    auto read = loader_.Load(url);
    if (!read.ok()) {
      failure.type_error = read.error().message;
      return false;
    }
    loaded = std::move(read).value();
    source = loaded;
  }
  // The URL becomes the script's resource name. V8 uses it in error locations and hands it to
  // DynamicImportCallback, where it serves as the referrer of an import() written in this module.
  v8::ScriptOrigin origin(isolate, Utf8(isolate, url), 0, 0, false, -1, v8::Local<v8::Value>(),
                          false, false, /*is_module=*/true);
  v8::ScriptCompiler::Source compile_source(Utf8(isolate, source), origin);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Module> module;
  if (!v8::ScriptCompiler::CompileModule(isolate, &compile_source).ToLocal(&module)) {
    failure.Caught(isolate, runtime_.context(), try_catch);
    return false;
  }
  AddEntry(std::move(entry), module);
  return true;
}

bool ModuleMap::LoadGraph(const std::string& url, bool builtin,
                          std::unordered_set<std::string>& visited, LoadFailure& failure,
                          v8::Local<v8::Module>* out) {
  v8::Isolate* isolate = runtime_.isolate();
  v8::Local<v8::Context> context = runtime_.context();
  if (Find(url) == nullptr && !Compile(url, builtin, failure)) return false;
  // This pointer survives the recursion below even if entries_ rehashes, since the table holds its
  // entries by unique_ptr.
  Entry* entry = Find(url);
  *out = entry->module.Get(isolate);
  // Walked again on every load, so a module whose import failed earlier retries it.
  if (!visited.insert(url).second || url == kOpsModuleSpecifier) return true;
  v8::Local<v8::FixedArray> requests = (*out)->GetModuleRequests();
  for (int i = 0; i < requests->Length(); ++i) {
    auto request = requests->Get(context, i).As<v8::ModuleRequest>();
    std::string specifier = ToStd(isolate, request->GetSpecifier());
    auto resolved = ResolveImport(specifier, url, builtin);
    bool ok = resolved.ok();
    v8::Local<v8::Module> child;
    if (ok) {
      // Keyed by the specifier as the source spells it, because that is what V8 passes to
      // ResolveCallback during linking.
      entry->resolved[specifier] = resolved.value();
      ok = LoadGraph(resolved.value(), IsBuiltinUrl(resolved.value()), visited, failure, &child);
    } else {
      failure.type_error = resolved.error().message;
    }
    if (!ok) {
      // Engine errors bring their own position, so only loader errors get one here. The innermost
      // importer sets it and outer frames leave it alone: if main.js imports mid.js and mid.js
      // imports a missing file, the place is in mid.js.
      if (!failure.type_error.empty() && failure.location.empty()) {
        v8::Location where = (*out)->SourceOffsetToLocation(request->GetSourceOffset());
        failure.location =
            FormatLocation(url, where.GetLineNumber() + 1, where.GetColumnNumber() + 1);
      }
      return false;
    }
  }
  return true;
}

bool ModuleMap::LoadAndLink(const std::string& url, bool builtin, LoadFailure& failure,
                            v8::Local<v8::Module>* out) {
  std::unordered_set<std::string> visited;
  if (!LoadGraph(url, builtin, visited, failure, out)) return false;
  v8::Isolate* isolate = runtime_.isolate();
  v8::TryCatch try_catch(isolate);
  // Linking an already linked module succeeds without further work, so cached modules may pass
  // through here again. An import of a name that the other module does not export fails at this
  // step, with the engine's exception.
  if (!(*out)->InstantiateModule(runtime_.context(), &ResolveCallback).FromMaybe(false)) {
    failure.Caught(isolate, runtime_.context(), try_catch);
    return false;
  }
  return true;
}

zb::Result<v8::Local<v8::Module>> ModuleMap::LoadUserModule(std::string_view url) {
  // ResolveImport checks only the imports inside a graph, so the root URL needs its own test.
  if (IsBuiltinUrl(url)) return ScriptError(msg::BuiltinFromUser(url, url));
  LoadFailure failure;
  v8::Local<v8::Module> module;
  if (!LoadAndLink(std::string(url), false, failure, &module)) {
    return ScriptError(failure.Render());
  }
  return module;
}

// With the builtin flag set, an unregistered specifier fails in Compile as an unknown builtin and
// the loader is not asked.
zb::Result<v8::Local<v8::Module>> ModuleMap::LoadBuiltinModule(std::string_view specifier) {
  LoadFailure failure;
  v8::Local<v8::Module> module;
  if (!LoadAndLink(std::string(specifier), true, failure, &module)) {
    return ScriptError(failure.Render());
  }
  return module;
}

zb::Result<v8::Local<v8::Promise>> ModuleMap::Evaluate(v8::Local<v8::Module> module) {
  v8::Isolate* isolate = runtime_.isolate();
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> result;
  if (!module->Evaluate(runtime_.context()).ToLocal(&result)) {
    return ScriptError(RenderCaught(isolate, runtime_.context(), try_catch));
  }
  auto promise = result.As<v8::Promise>();
  // A module that throws at once has already rejected this promise, so the loop is told to forget
  // it. Marking the promise handled covers a rejection that comes later, after a top-level await.
  runtime_.loop().ForgetRejection(promise);
  promise->MarkAsHandled();
  return promise;
}

// Unlike Evaluate, this reports a failure by leaving an exception pending and returning an empty
// handle, so a caller must return to the script without doing more work in V8.
v8::MaybeLocal<v8::Value> ModuleMap::EvaluateBuiltinNow(std::string_view specifier) {
  v8::Isolate* isolate = runtime_.isolate();
  v8::EscapableHandleScope scope(isolate);
  LoadFailure failure;
  v8::Local<v8::Module> module;
  // The short circuit keeps a specifier outside ext: from being loaded at all; the inner test then
  // supplies the message that LoadAndLink had no chance to set.
  if (!IsBuiltinUrl(specifier) || !LoadAndLink(std::string(specifier), true, failure, &module)) {
    if (!IsBuiltinUrl(specifier)) failure.type_error = msg::UnknownBuiltin(specifier);
    isolate->ThrowException(failure.Exception(isolate));
    return {};
  }
  v8::Local<v8::Value> result;
  if (!module->Evaluate(runtime_.context()).ToLocal(&result)) return {};
  auto promise = result.As<v8::Promise>();
  switch (promise->State()) {
    case v8::Promise::kFulfilled:
      return scope.Escape(module->GetModuleNamespace());
    case v8::Promise::kRejected:
      // The error goes on as an ordinary exception of the calling script, so the loop should not
      // report the promise as well.
      runtime_.loop().ForgetRejection(promise);
      promise->MarkAsHandled();
      isolate->ThrowException(promise->Result());
      return {};
    case v8::Promise::kPending:
      promise->MarkAsHandled();
      // A top-level await leaves the promise pending, and a synchronous caller cannot wait for it.
      isolate->ThrowException(
          v8::Exception::Error(Utf8(isolate, msg::LazyModuleAwaits(specifier))));
      return {};
  }
  return {};
}

void ModuleMap::ProcessDynamicImports() {
  if (dynamic_imports_.empty()) return;  // most loop turns
  v8::Isolate* isolate = runtime_.isolate();
  v8::Local<v8::Context> context = runtime_.context();
  // The queue is taken out first, because evaluating a module may call import() and push onto
  // dynamic_imports_, which could invalidate the iteration. Such new requests wait for the next
  // call.
  std::vector<DynamicImport> batch = std::exchange(dynamic_imports_, {});
  for (DynamicImport& request : batch) {
    // A scope for each request keeps handles from piling up over a large batch.
    v8::HandleScope handles(isolate);
    v8::Local<v8::Promise::Resolver> resolver = request.resolver.Get(isolate);
    auto url = ResolveImport(request.specifier, request.referrer, IsBuiltinUrl(request.referrer));
    if (!url.ok()) {
      resolver->Reject(context, v8::Exception::TypeError(Utf8(isolate, url.error().message)))
          .Check();
      continue;
    }
    LoadFailure failure;
    v8::Local<v8::Module> module;
    if (!LoadAndLink(url.value(), IsBuiltinUrl(url.value()), failure, &module)) {
      resolver->Reject(context, failure.Exception(isolate)).Check();
      continue;
    }
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> result;
    if (!module->Evaluate(context).ToLocal(&result)) {
      // When execution is being terminated, no script can go on, so the promise is left unsettled.
      if (try_catch.HasCaught() && try_catch.CanContinue()) {
        resolver->Reject(context, try_catch.Exception()).Check();
      }
      continue;
    }
    auto promise = result.As<v8::Promise>();
    v8::Local<v8::Value> name_space = module->GetModuleNamespace();
    switch (promise->State()) {
      case v8::Promise::kFulfilled:
        resolver->Resolve(context, name_space).Check();
        break;
      case v8::Promise::kRejected:
        // The importer receives the error through its own promise; the module's promise must not
        // report it a second time.
        runtime_.loop().ForgetRejection(promise);
        promise->MarkAsHandled();
        resolver->Reject(context, promise->Result()).Check();
        break;
      case v8::Promise::kPending: {
        // The callback data keeps the resolver and the namespace alive until the evaluation
        // settles, as the local handles end with this iteration.
        v8::Local<v8::Array> data = v8::Array::New(isolate, 2);
        data->Set(context, 0, resolver).Check();
        data->Set(context, 1, name_space).Check();
        v8::Local<v8::Function> on_fulfilled =
            v8::Function::New(context, &ImportFulfilled, data).ToLocalChecked();
        v8::Local<v8::Function> on_rejected =
            v8::Function::New(context, &ImportRejected, resolver).ToLocalChecked();
        promise->Then(context, on_fulfilled, on_rejected).ToLocalChecked();
        break;
      }
    }
  }
}

v8::MaybeLocal<v8::Module> ModuleMap::ResolveCallback(v8::Local<v8::Context> context,
                                                      v8::Local<v8::String> specifier,
                                                      v8::Local<v8::FixedArray> /*assertions*/,
                                                      v8::Local<v8::Module> referrer) {
  v8::Isolate* isolate = context->GetIsolate();
  ModuleMap& map = Runtime::From(isolate).modules();
  std::string spec = ToStd(isolate, specifier);
  // Uses the URL recorded for this importer instead of resolving again, so linking picks the very
  // module that was loaded. The lookup is per importer because './dep.js' names different files in
  // different folders.
  if (Entry* from = map.EntryOf(referrer)) {
    auto it = from->resolved.find(spec);
    if (it != from->resolved.end()) {
      if (Entry* to = map.Find(it->second)) return to->module.Get(isolate);
    }
  }
  // Every import was loaded before linking began; reaching here means the graph changed.
  isolate->ThrowException(v8::Exception::TypeError(Utf8(isolate, msg::ModuleNotFound(spec))));
  return {};
}

// V8 calls this when a module first uses import.meta. A built-in module sees its ext: specifier as
// the url.
void ModuleMap::ImportMetaCallback(v8::Local<v8::Context> context, v8::Local<v8::Module> module,
                                   v8::Local<v8::Object> meta) {
  v8::Isolate* isolate = context->GetIsolate();
  std::string url = Runtime::From(isolate).modules().UrlOf(module);
  meta->CreateDataProperty(context, v8::String::NewFromUtf8Literal(isolate, "url"),
                           Utf8(isolate, url))
      .Check();
}

v8::MaybeLocal<v8::Promise> ModuleMap::DynamicImportCallback(
    v8::Local<v8::Context> context, v8::Local<v8::Data> /*host_defined_options*/,
    v8::Local<v8::Value> resource_name, v8::Local<v8::String> specifier,
    v8::Local<v8::FixedArray> /*assertions*/) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
  ModuleMap& map = Runtime::From(isolate).modules();
  std::string referrer =
      !resource_name.IsEmpty() && resource_name->IsString() ? ToStd(isolate, resource_name) : "";
  // Import() must not run the module before the calling script has finished its turn.
  map.dynamic_imports_.push_back(DynamicImport{v8::Global<v8::Promise::Resolver>(isolate, resolver),
                                               ToStd(isolate, specifier), std::move(referrer)});
  return resolver->GetPromise();
}

v8::MaybeLocal<v8::Value> ModuleMap::OpsModuleSteps(v8::Local<v8::Context> context,
                                                    v8::Local<v8::Module> module) {
  v8::Isolate* isolate = context->GetIsolate();
  ModuleMap& map = Runtime::From(isolate).modules();
  // Runs at evaluation, not at creation. V8 throws for a name that was not declared in Compile,
  // and the empty return passes that exception on.
  for (const auto& [name, value] : map.ops_exports_) {
    if (module->SetSyntheticModuleExport(isolate, Utf8(isolate, name), value.Get(isolate))
            .IsNothing()) {
      return {};
    }
  }
  return v8::Undefined(isolate);
}

}  // namespace zrt
