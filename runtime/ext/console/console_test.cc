// The console module on a real isolate: how `inspect` shows each kind of value, custom and
// filtered displays, and what each Console method prints to which stream.
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

// Each pair holds a script expression and the exact text it must give. Strings take double quotes,
// then single quotes, then backticks, moving on when the text contains the quote already tried.
// Holes in an array are counted in runs, and elements after the first 100 are summed up, so 101
// zeros end in "1 more item".
TEST(ConsoleInspectTest, FormatsValuesLikeADeveloperConsole) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  // A global arrow function keeps the table short; it passes on the value and the options, so a
  // case can set its own depth.
  Show(*runtime, "globalThis.i = (v, o) => ext.console.inspect(v, o)");
  // Without options, nesting is shown down to depth 4: in the a-to-f case the value of e would be
  // level 5 and becomes [Object]. An object in a cycle gets a ref number, which [Circular *n]
  // points back to, while an object merely used twice is printed in full both times. Two
  // 40-character values do not fit on one line, so their object breaks into one property per line.
  // The 30 numbers are laid out as right-aligned rows of 13, 13 and 4.
  ExpectShows(*runtime, {
      {"i(1) + ' ' + i(-0) + ' ' + i(1n) + ' ' + i(undefined) + ' ' + i(null)",
       "1 -0 1n undefined null"},
      {"i('x') + i('a\"b') + i('a\"b\\'c') + i('t\\n\\x01')",
       "\"x\"'a\"b'`a\"b'c`\"t\\n\\x01\""},
      {"i(Symbol('s'))", "Symbol(s)"},
      {"i({ a: 1, 'b-c': 'x', [Symbol('k')]: true })", "{ a: 1, \"b-c\": \"x\", [Symbol(k)]: true }"},
      {"i({}) + i([]) + i(new Map()) + i(new Set())", "{}[]Map(0) {}Set(0) {}"},
      {"i([1, , 3, , , ])", "[ 1, <1 empty item>, 3, <2 empty items> ]"},
      {"i(Object.assign([1], { x: 2 }))", "[ 1, x: 2 ]"},
      {"i(new Array(101).fill(0)).endsWith('0, 0,\\n  ... 1 more item\\n]')", "true"},
      {"i(Array.from({ length: 30 }, (_, k) => k * 100))",
       "[\n     0,  100,  200,  300,  400,  500,  600,  700,  800,  900, 1000, 1100, 1200,\n"
       "  1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300, 2400, 2500,\n"
       "  2600, 2700, 2800, 2900\n]"},
      {"i(new Map([['a', 1], [{}, [2]]]))", "Map(2) { \"a\" => 1, {} => [ 2 ] }"},
      {"i(new Set([1, 'two']))", "Set(2) { 1, \"two\" }"},
      {"i(new Uint8Array([1, 2])) + ' ' + i(new BigInt64Array([3n]))",
       "Uint8Array(2) [ 1, 2 ] BigInt64Array(1) [ 3n ]"},
      {"i(new Uint8Array([1, 255]).buffer)",
       "ArrayBuffer { [Uint8Contents]: <01 ff>, byteLength: 2 }"},
      {"(() => { const o = { name: 'o' }; o.self = o; o.list = [o]; return i(o); })()",
       "<ref *1> { name: \"o\", self: [Circular *1], list: [ [Circular *1] ] }"},
      {"(() => { const a = {}; const b = { a }; a.b = b; return i([a, b]); })()",
       "[\n  <ref *1> { b: { a: [Circular *1] } },\n  <ref *2> { a: <ref *1> { b: [Circular *2] } }\n]"},
      {"(() => { const shared = { s: 1 }; return i([shared, shared]); })()",
       "[ { s: 1 }, { s: 1 } ]"},
      {"i(class Foo {})", "[class Foo]"},
      {"i(class Bar extends class Foo {} {})", "[class Bar extends Foo]"},
      {"i(function f() {}) + i(async function g() {}) + i(function* h() {})",
       "[Function: f][AsyncFunction: g][GeneratorFunction: h]"},
      {"i([() => {}])", "[ [Function (anonymous)] ]"},
      {"i(Object.assign(function f() {}, { tag: 1 }))", "[Function: f] { tag: 1 }"},
      {"i(new (class P { constructor() { this.x = 1; } })())", "P { x: 1 }"},
      {"i(new (class E {})())", "E {}"},
      {"i(Object.create(null))", "[Object: null prototype] {}"},
      {"i(Object.assign(Object.create(null), { a: 1 }))", "[Object: null prototype] { a: 1 }"},
      {"i({ [Symbol.toStringTag]: 'Tagged' })",
       "Object [Tagged] { [Symbol(Symbol.toStringTag)]: \"Tagged\" }"},
      {"i(new Date(0)) + ' ' + i(new Date(NaN))", "1970-01-01T00:00:00.000Z Invalid Date"},
      {"i(/a+/gi)", "/a+/gi"},
      {"i(new Number(3)) + i(Object('s')) + i(new Boolean(false)) + i(Object(2n))",
       "[Number: 3][String: \"s\"][Boolean: false][BigInt: 2n]"},
      {"i({ get a() { return 1; }, set b(v) {}, get c() { return 1; }, set c(v) {} })",
       "{ a: [Getter], b: [Setter], c: [Getter/Setter] }"},
      {"i(Promise.resolve(1)) + ' ' + i(new Promise(() => {}))",
       "Promise { 1 } Promise { <pending> }"},
      {"(() => { const p = Promise.reject(5); p.catch(() => {}); return i(p); })()",
       "Promise { <rejected> 5 }"},
      {"i(new WeakMap()) + ' ' + i(new WeakSet())",
       "WeakMap { <items unknown> } WeakSet { <items unknown> }"},
      {"i({ a: { b: { c: { d: { e: { f: 1 } } } } } })",
       "{ a: { b: { c: { d: { e: [Object] } } } } }"},
      {"i({ a: { b: [1] } }, { depth: 0 })", "{ a: [Object] }"},
      {"i({ a: { b: [1] } }, { depth: 1 })", "{ a: { b: [Array] } }"},
      {"i({ first: 'x'.repeat(40), second: 'y'.repeat(40) })",
       "{\n  first: \"" + std::string(40, 'x') + "\",\n  second: \"" + std::string(40, 'y') +
           "\"\n}"},
      {"i({ outer: { first: 'x'.repeat(40), second: 'y'.repeat(40) } })",
       "{\n  outer: {\n    first: \"" + std::string(40, 'x') + "\",\n    second: \"" +
           std::string(40, 'y') + "\"\n  }\n}"},
      // A proxy shows its target and runs none of its traps.
      {"i(new Proxy({ a: 1 }, { get() { throw 1; }, ownKeys() { throw 2; } }))", "{ a: 1 }"},
      {"(() => { const r = Proxy.revocable({}, {}); r.revoke(); return i(r.proxy); })()",
       "<Revoked Proxy>"},
  });
}

// Errors print as their stack text, with any further own properties and the cause added after it.
TEST(ConsoleInspectTest, ShowsErrorsWithTheirStack) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  // The stack is replaced by fixed text, so the expected output does not depend on where the
  // script ran. The assignments are joined by commas to form one expression.
  Show(*runtime, R"js(globalThis.i = ext.console.inspect,
    globalThis.err = new TypeError("bad"), err.stack = "TypeError: bad\n    at f (file:///a.js:1:1)")js");
  // Inside an object the stack lines are indented by two more spaces, and its line break forces
  // the object onto several lines. An own property such as code follows in braces, but the stack
  // itself is not listed again. The cause case keeps the last two lines only, because the outer
  // error's own stack varies; the last case checks just the start of a real stack for the same
  // reason.
  ExpectShows(*runtime, {
      {"i(err)", "TypeError: bad\n    at f (file:///a.js:1:1)"},
      {"i({ e: err })", "{\n  e: TypeError: bad\n      at f (file:///a.js:1:1)\n}"},
      {"i(Object.assign(new Error('x'), { stack: 'Error: x', code: 7 }))", "Error: x { code: 7 }"},
      {"i(new RangeError('outer', { cause: err })).split('\\n').slice(-2).join('|')",
       "Caused by TypeError: bad|    at f (file:///a.js:1:1)"},
      {"i(new Error('first')).startsWith('Error: first\\n    at ')", "true"},
  });
}

TEST(ConsoleInspectTest, CustomAndFilteredDisplays) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  // Q formats itself and passes the options on to the nested inspect call. Buf's getters record
  // their names in reads, which makes it visible which of them the formatter calls. On
  // Buf.prototype the instanceof test is false, so evaluate is off there. Gpu offers no keys at
  // all.
  Show(*runtime, R"js((() => {
    const { inspect, privateCustomInspect, createFilteredInspectProxy } = ext.console;
    globalThis.i = inspect;
    globalThis.Q = class Q {
      constructor() { this.v = [1]; }
      [privateCustomInspect](inspect, options) { return `Q<${inspect(this.v, options)}>`; }
    };
    globalThis.reads = [];
    globalThis.Buf = class Buf {
      get label() { reads.push("label"); return "L"; }
      get size() { reads.push("size"); return 4; }
      get hidden() { reads.push("hidden"); return 0; }
      [privateCustomInspect](inspect, options) {
        return inspect(createFilteredInspectProxy({
          object: this, evaluate: this instanceof Buf, keys: ["label", "size"] }), options);
      }
    };
    globalThis.Gpu = class Gpu {
      [privateCustomInspect](inspect, options) {
        return inspect(createFilteredInspectProxy({ object: this, evaluate: true, keys: [] }),
          options);
      }
    };
  })())js");
  // The getter hidden is not among the keys, so it is neither shown nor read. Inspecting the
  // prototype must call no getter, which is why reads is emptied first and its length, 0, is part
  // of the result. In the cycle case the plain object { n } carries the ref number, so the Node2
  // appears a second time inside it before the cycle is closed.
  ExpectShows(*runtime, {
      {"i({ q: new Q() })", "{ q: Q<[ 1 ]> }"},
      {"i(new Buf()) + ' ' + reads.join()", "Buf { label: \"L\", size: 4 } label,size"},
      {"i([new Buf()], { depth: 0 }).length > 0", "true"},
      {"(reads.length = 0, i(Buf.prototype)) + ' ' + reads.length", "Buf {} 0"},
      {"i(new Gpu())", "Gpu {}"},
      // A cycle through a filtered view is still found.
      {"(() => { class Node2 { [ext.console.privateCustomInspect](inspect, o) {"
       " return inspect(ext.console.createFilteredInspectProxy({ object: this, evaluate: true,"
       " keys: ['next'] }), o); } } const n = new Node2(); n.next = { n }; return i(n); })()",
       "Node2 { next: <ref *1> { n: Node2 { next: [Circular *1] } } }"},
  });
}

// Gives a Console a print callback that collects its output in a script array instead of writing
// to a stream.
class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = MakeWebRuntime({.clock = &clock_});
    ASSERT_NE(runtime_, nullptr);
    // The callback's second argument tells error output from normal output, kept as the prefix E:
    // or O:. Text is stored as received, so the expected strings include the final newline of each
    // print.
    Show(*runtime_,
         "(globalThis.out = [], globalThis.con = new ext.console.Console("
         "(text, isErr) => out.push((isErr ? 'E:' : 'O:') + text)))");
  }
  // What the console printed since the last call, one entry per print.
  std::string Printed() { return Show(*runtime_, "out.splice(0).join('|')"); }

  // The runtime keeps a pointer to this clock, so it is declared first and destroyed last. Time
  // stands still until a test advances it.
  zplatform::VirtualClock clock_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(ConsoleOutputTest, LogLevelsAndFormatDirectives) {
  struct Case {
    std::string calls;
    std::string printed;
  };
  // %i cuts 42.9 to 42 while %d keeps 42.5, and %c consumes its argument but prints nothing. A
  // directive without an argument stays as written. A group indents every line of a message by two
  // spaces per level, and a groupEnd too many does nothing. Table columns are as wide as their
  // longest cell plus two: 22 gives 4. Cells are centred with an odd space going to the right, and
  // a missing property leaves a blank cell. A value that is not tabular is logged normally.
  const Case cases[] = {
      {"con.log('a', 1, { b: 2 }, 'c')", "O:a 1 { b: 2 } c\n"},
      {"con.info('i'); con.debug('d'); con.dirxml('x')", "O:i\n|O:d\n|O:x\n"},
      {"con.warn('w'); con.error('e', [1])", "E:w\n|E:e [ 1 ]\n"},
      {"con.log('%s is %d and %i, %f; %o %O %%', 'Bob', 42.5, 42.9, '1.5', [1], { a: 1 })",
       "O:Bob is 42.5 and 42, 1.5; [ 1 ] { a: 1 } %\n"},
      {"con.log('%c styled', 'color: red')", "O: styled\n"},
      {"con.log('%s and %s', 'one')", "O:one and %s\n"},
      {"con.log('%d', 1n)", "O:1n\n"},
      {"con.log('100%')", "O:100%\n"},
      {"con.log()", "O:\n"},
      {"con.log('x', 'y', 'z')", "O:x y z\n"},
      {"const { log } = con; log('unbound')", "O:unbound\n"},
      {"con.assert(true, 'never'); con.assert(false)", "E:Assertion failed\n"},
      {"con.assert(0, 'm %d', 1)", "E:Assertion failed: m 1\n"},
      {"con.assert(null, { a: 1 })", "E:Assertion failed: { a: 1 }\n"},
      {"con.group('g'); con.log('in\\nside'); con.group(); con.warn('deep'); con.groupEnd();"
       " con.groupEnd(); con.groupEnd(); con.log('out')",
       "O:g\n|O:  in\n  side\n|E:    deep\n|O:out\n"},
      {"con.count(); con.count(); con.count('x'); con.countReset(); con.count();"
       " con.countReset('nope')",
       "O:default: 1\n|O:default: 2\n|O:x: 1\n|O:default: 1\n|E:Count for 'nope' does not "
       "exist\n"},
      {"con.dir({ a: { b: {} } }, { depth: 0 })", "O:{ a: [Object] }\n"},
      {"const e = new Error('boom'); e.stack = 'Error: boom\\n    at f (file:///m.js:2:3)';"
       " con.error('Uncaught (in requestAnimationFrame)', e)",
       "E:Uncaught (in requestAnimationFrame) Error: boom\n    at f (file:///m.js:2:3)\n"},
      {"con.table([{ a: 1, b: 'x' }, { a: 22 }])",
       "O:┌─────────┬────┬─────┐\n"
       "│ (index) │ a  │  b  │\n"
       "├─────────┼────┼─────┤\n"
       "│    0    │ 1  │ \"x\" │\n"
       "│    1    │ 22 │     │\n"
       "└─────────┴────┴─────┘\n"},
      {"con.table(['p', 'q'])",
       "O:┌─────────┬────────┐\n"
       "│ (index) │ Values │\n"
       "├─────────┼────────┤\n"
       "│    0    │  \"p\"   │\n"
       "│    1    │  \"q\"   │\n"
       "└─────────┴────────┘\n"},
      {"con.table(5)", "O:5\n"},
  };
  // The cases share one Console, so counters and group levels carry over; a case that opens groups
  // must close them again. The function wrapper keeps names such as log and e local to their case.
  for (const Case& c : cases) {
    Show(*runtime_, "(() => { " + c.calls + "; })()");
    // Reading the output also empties it, so a case sees just its own prints.
    EXPECT_EQ(Printed(), c.printed) << c.calls;
  }
  EXPECT_EQ(Show(*runtime_, "Object.prototype.toString.call(con)"), "[object console]");
}

// Time comes from the virtual clock handed to the runtime, which makes the printed durations
// exact.
TEST_F(ConsoleOutputTest, TimersMeasureOnTheRuntimeClock) {
  // Starting a running timer again gives a warning. The call without a label starts the timer
  // named "default".
  Show(*runtime_, "con.time('t'), con.time('t'), con.time()");
  EXPECT_EQ(Printed(), "E:Timer 't' already exists\n");
  clock_.Advance(1'500'000);  // 1.5 ms
  Show(*runtime_, "con.timeLog('t', 'so far', { n: 1 })");
  EXPECT_EQ(Printed(), "O:t: 1.5ms so far { n: 1 }\n");
  // timeLog left the timer running, so the total is now 1.5 + 0.25 = 1.75 ms.
  clock_.Advance(250'000);
  // timeEnd removes its timer, so the second call for 't' finds none and warns. The default timer
  // was started at the same clock reading and therefore shows the same 1.75 ms.
  Show(*runtime_, "con.timeEnd('t'), con.timeEnd('t'), con.timeEnd(), con.timeLog('gone')");
  EXPECT_EQ(Printed(),
            "O:t: 1.75ms\n|E:Timer 't' does not exist\n|O:default: 1.75ms\n|"
            "E:Timer 'gone' does not exist\n");
}

TEST_F(ConsoleOutputTest, TraceNamesTheCaller) {
  Show(*runtime_, "(function callerFn() { con.trace('hi', 1); })()");
  std::string printed = Printed();
  // Finding the text at position 0 makes this a prefix check; the rest of the stack may vary. The
  // first frame must be the calling function, with no frame of the console's own code above it.
  EXPECT_EQ(printed.rfind("E:Trace: hi 1\n    at callerFn ", 0), 0u) << printed;
}

}  // namespace
}  // namespace zrt::ext
