#include "runtime/ext/ext_test_support.h"

#include <gtest/gtest.h>
#include <v8-primitive.h>
#include <v8-template.h>

#include "runtime/ext/console/console_extension.h"
#include "runtime/ext/url/url_extension.h"
#include "runtime/ext/web/web_extension.h"
#include "runtime/ext/webidl/webidl_extension.h"
#include "runtime/test_support.h"

namespace zrt::ext::testing {
namespace {

constexpr std::string_view kEntryJs = R"js(
import { op_test_host_object, op_test_throw_dom } from "ext:core/ops";
import * as webidl from "ext:webidl/00_webidl.js";
import * as console from "ext:console/01_console.js";
import * as url from "ext:url/00_url.js";
import * as infra from "ext:web/00_infra.js";
import * as domException from "ext:web/01_dom_exception.js";
import * as event from "ext:web/02_event.js";
import * as structuredClone from "ext:web/02_structured_clone.js";
import * as timers from "ext:web/02_timers.js";
import * as globalInterfaces from "ext:web/04_global_interfaces.js";
import * as base64 from "ext:web/05_base64.js";
import * as textEncoding from "ext:web/08_text_encoding.js";
import * as performance from "ext:web/15_performance.js";
import * as imageData from "ext:web/16_image_data.js";

globalThis.ext = {
  webidl, console, url, infra, domException, event, structuredClone, timers, globalInterfaces,
  base64, textEncoding, performance, imageData,
};
// throwDom(name, message) throws the op error of a DOMException with that name.
globalThis.throwDom = op_test_throw_dom;
// hostObject() makes an object with internal fields, as native classes make them.
globalThis.hostObject = op_test_host_object;
globalThis.show = (fn) => {
  try {
    const value = fn();
    return typeof value === "string" ? value : String(value);
  } catch (e) {
    const name = e?.name ?? e?.constructor?.name ?? typeof e;
    return `${name}: ${e?.message ?? String(e)}`;
  }
};
)js";

// throwDom(name: string, message: string)
void OpTestThrowDom(OpCall& call) {
  v8::String::Utf8Value name(call.isolate(), call[0]);
  v8::String::Utf8Value message(call.isolate(), call[1]);
  call.Throw(
      OpError::Dom(std::string(*name, name.length()), std::string(*message, message.length())));
}

// hostObject() -> an instance of a template class "NativeThing" with two internal fields
void OpTestHostObject(OpCall& call) {
  v8::Local<v8::FunctionTemplate> cls = v8::FunctionTemplate::New(call.isolate());
  cls->SetClassName(v8::String::NewFromUtf8Literal(call.isolate(), "NativeThing"));
  cls->InstanceTemplate()->SetInternalFieldCount(2);
  v8::Local<v8::Object> object;
  if (cls->InstanceTemplate()->NewInstance(call.context()).ToLocal(&object)) call.Return(object);
}

Extension TestEntryExtension(bool timers_permission) {
  Extension ext;
  ext.name = "web_test";
  ext.entry_point = "ext:web_test/entry.js";
  ext.modules.push_back({ext.entry_point, kEntryJs});
  ext.ops = {{"op_test_throw_dom", &OpTestThrowDom, {}},
             {"op_test_host_object", &OpTestHostObject, {}}};
  if (timers_permission) ext.init_state = [](StateStore& state) { state.Put(TimersPermission{}); };
  return ext;
}

}  // namespace

std::unique_ptr<Runtime> MakeWebRuntime(WebRuntimeOptions options) {
  zrt::testing::StartTestV8();
  std::vector<Extension> extensions;
  extensions.push_back(MakeWebIdlExtension());
  extensions.push_back(MakeConsoleExtension());
  extensions.push_back(MakeUrlExtension());
  extensions.push_back(MakeWebExtension());
  extensions.push_back(zrt::testing::TestHostExtension());
  extensions.push_back(TestEntryExtension(options.timers_permission));
  auto runtime = Runtime::Create({.extensions = std::move(extensions), .clock = options.clock});
  EXPECT_TRUE(runtime.ok()) << runtime.error().message;
  return runtime.ok() ? std::move(runtime).value() : nullptr;
}

std::string Show(Runtime& runtime, std::string_view expression) {
  return zrt::testing::Eval(runtime, "show(() => (" + std::string(expression) + "))");
}

void ExpectShows(Runtime& runtime, const std::vector<ShowCase>& cases) {
  for (const ShowCase& c : cases) {
    EXPECT_EQ(Show(runtime, c.expression), c.expected) << "expression: " << c.expression;
  }
}

}  // namespace zrt::ext::testing
