// The structured clone op on a real isolate: what survives a copy (collections, dates, typed
// arrays, errors, shared references and cycles) and the DataCloneError for what cannot.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

// Clones values inside one runtime and checks the copy from script, returning a joined string of
// facts about it. Successful cases look at both content and identity, since a copy must be
// separate from its source yet keep the references among its own parts. Failing cases catch the
// error in script to read its class, name and code.
TEST(StructuredCloneTest, CopiesDeeplyAndRefusesWhatCannotBeCloned) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  Show(*runtime, "globalThis.clone = ext.structuredClone.structuredClone");
  // In the first case null joins as an empty string, and -0 is tested with Object.is because join
  // would print it as 0. In the buffer case both cloned views share one new buffer: writing 1
  // through the first shows as 1 in the second on a little-endian machine, while the source buffer
  // still holds 0. A function inside an object makes the whole clone fail.
  ExpectShows(*runtime, {
      {R"js((() => {
        const o = { m: new Map([[1, { a: 1 }]]), s: new Set(["x"]), d: new Date(5), r: /x/gi,
                    u: new Uint16Array([1, 2]), b: 10n, n: null, u2: undefined, neg: -0 };
        o.self = o;
        const c = clone(o);
        return [c !== o, c.self === c, c.m.get(1).a, c.m.get(1) !== o.m.get(1), c.s.has("x"),
                c.d.getTime(), c.d instanceof Date, c.r.source + c.r.flags,
                c.u instanceof Uint16Array, c.u[1], typeof c.b, c.n, "u2" in c, Object.is(c.neg, -0)].join();
      })())js",
       "true,true,1,true,true,5,true,xgi,true,2,bigint,,true,true"},
      {"(() => { const x = {}; const c = clone([x, x]); return c[0] === c[1]; })()", "true"},
      {"(() => { const buffer = new ArrayBuffer(4); const c = clone([new Uint8Array(buffer),"
       " new Uint16Array(buffer)]); c[0][0] = 1; return c[1][0] + ' ' + new Uint8Array(buffer)[0]; })()",
       "1 0"},
      {"(() => { const e = clone(new RangeError('r')); return (e instanceof RangeError) + ' ' +"
       " e.message; })()",
       "true r"},
      {"clone('str') + clone(1) + clone(true)", "str1true"},
      {"(() => { try { clone({ f() {} }); } catch (e) { return (e instanceof"
       " ext.domException.DOMException) + ' ' + e.name + ' ' + e.code + ' ' + e.message; } })()",
       "true DataCloneError 25 f() {} could not be cloned."},
      {"(() => { try { clone([Symbol('s')]); } catch (e) { return e.name; } })()",
       "DataCloneError"},
      // The serializer's own refusals of shared memory and native objects become
      // DataCloneErrors too.
      {"(() => { try { clone(new SharedArrayBuffer(1)); } catch (e) { return e.name + ' ' +"
       " e.message; } })()",
       "DataCloneError #<SharedArrayBuffer> could not be cloned."},
      {"(() => { try { clone({ inner: hostObject() }); } catch (e) { return e.name + ' ' +"
       " e.message; } })()",
       "DataCloneError #<NativeThing> could not be cloned."},
  });
}

}  // namespace
}  // namespace zrt::ext
