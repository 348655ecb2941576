// Events and event targets on a real isolate: listener order and options, propagation flags,
// handler attributes, the event classes, targets made from plain objects, and exceptions in
// listeners reported to the global object and the event loop.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"
#include "runtime/test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;
using zrt::testing::LogOf;
using zrt::testing::RunMain;
using zrt::testing::TempDir;

// Runs script snippets in a web runtime and compares their printed results with expected text.
// Most tests share this fixture, which makes the names of ext.event global, so a snippet builds a
// target, adds listeners, dispatches, and returns a string showing what ran and in which order.
// Errors that listeners leave uncaught are tested apart from the fixture: a whole main.js runs
// through RunMain, and both its log and the error that ends the run are checked.
class EventTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so globals that one test defines, such as Thing, do
  // not reach another. The cases within one test do share the runtime, which is why their snippets
  // keep variables inside a function.
  void SetUp() override {
    runtime_ = MakeWebRuntime();
    // A fatal failure here leaves SetUp before the next line dereferences the runtime, and gtest
    // then skips the test body.
    ASSERT_NE(runtime_, nullptr);
    // Copies the exports onto the global object so that snippets can name EventTarget, Event or
    // defineEventHandler directly. Other modules are still reached through ext, as in
    // ext.domException.
    Show(*runtime_, "Object.assign(globalThis, ext.event)");
  }
  std::unique_ptr<Runtime> runtime_;
};

// Each snippet logs or counts its listener calls, so a wrong order, a lost registration or an
// extra call changes the returned string.
TEST_F(EventTest, ListenersRunCaptureFirstInOrderWithTheirOptions) {
  // In the first case the capture listener is added second but runs first, and both phases read 2
  // because the event is at its target. After the dispatch the phase is 0 and currentTarget is
  // null, while target stays set. In the second case the first dispatch adds 2, one for each
  // capture flag, the next adds 1 for the capture listener that is left, and the last adds none,
  // giving 3. In the third, x dispatches y from inside its listener, so both once listeners are
  // spent after the first dispatch and n stays 2.
  ExpectShows(*runtime_, {
      {R"js((() => {
        const t = new EventTarget(); const log = [];
        t.addEventListener("x", (e) => log.push("b1:" + e.eventPhase));
        t.addEventListener("x", (e) => log.push("c:" + e.eventPhase), { capture: true });
        t.addEventListener("x", function (e) { log.push("b2:" + (this === t) + (e.currentTarget === t)); }, false);
        const e = new Event("x");
        const result = t.dispatchEvent(e);
        return log.join() + "|" + result + e.eventPhase + (e.currentTarget === null) + (e.target === t);
      })())js",
       "c:2,b1:2,b2:truetrue|true0truetrue"},
      // The same callback and capture flag register once; the other flag is another listener.
      {R"js((() => {
        const t = new EventTarget(); let n = 0; const f = () => ++n;
        t.addEventListener("x", f); t.addEventListener("x", f); t.addEventListener("x", f, true);
        t.dispatchEvent(new Event("x"));
        t.removeEventListener("x", f); t.dispatchEvent(new Event("x"));
        t.removeEventListener("x", f, { capture: true }); t.dispatchEvent(new Event("x"));
        return n;
      })())js",
       "3"},
      {R"js((() => {
        const t = new EventTarget(); let n = 0;
        t.addEventListener("x", () => { ++n; t.dispatchEvent(new Event("y")); }, { once: true });
        t.addEventListener("y", () => ++n, { once: true });
        t.dispatchEvent(new Event("x")); t.dispatchEvent(new Event("x")); t.dispatchEvent(new Event("y"));
        return n;
      })())js",
       "2"},
      // preventDefault: ignored in passive listeners and for events that cannot be canceled.
      {R"js((() => {
        const t = new EventTarget();
        t.addEventListener("p", (e) => e.preventDefault(), { passive: true });
        t.addEventListener("c", (e) => e.preventDefault());
        const passive = new Event("p", { cancelable: true });
        const plain = new Event("c");
        const cancelable = new Event("c", { cancelable: true });
        return [t.dispatchEvent(passive), passive.defaultPrevented, t.dispatchEvent(plain),
                t.dispatchEvent(cancelable), cancelable.defaultPrevented, cancelable.returnValue].join();
      })())js",
       "true,false,true,false,true,false"},
      // Listeners added during a dispatch wait for the next one; removed ones are skipped.
      {R"js((() => {
        const t = new EventTarget(); const log = [];
        const late = () => log.push("late");
        const gone = () => log.push("gone");
        t.addEventListener("x", () => { log.push("first"); t.addEventListener("x", late);
                                        t.removeEventListener("x", gone); });
        t.addEventListener("x", gone);
        t.dispatchEvent(new Event("x")); log.push("|"); t.dispatchEvent(new Event("x"));
        return log.join();
      })())js",
       "first,|,first,late"},
      {R"js((() => {
        const t = new EventTarget(); const listener = { handleEvent(e) { return this.seen = e.type; } };
        t.addEventListener("h", listener); t.dispatchEvent(new Event("h"));
        return listener.seen;
      })())js",
       "h"},
  });
}

// Propagation has two strengths here: stopImmediatePropagation ends the dispatch at once, even
// among listeners of the same kind, while stopPropagation and cancelBubble let the remaining
// non-capture listeners of the target run.
TEST_F(EventTest, PropagationFlagsStopListeners) {
  // For x the capture listener stops the event, so b is not logged. For y the flag is set by a
  // non-capture listener, so y2 still runs and reads cancelBubble as true. The nested dispatch of
  // a running event is caught inside the listener, because an exception that left the listener
  // would be reported instead of reaching the outer dispatchEvent call. composedPath holds the
  // target during the dispatch and is empty once it has ended.
  ExpectShows(*runtime_, {
      {R"js((() => {
        const t = new EventTarget(); const log = [];
        t.addEventListener("x", (e) => { log.push(1); e.stopImmediatePropagation(); });
        t.addEventListener("x", () => log.push(2));
        t.dispatchEvent(new Event("x"));
        return log.join();
      })())js",
       "1"},
      // stopPropagation in a capture listener skips the target's other listeners; in a
      // non-capture one it does not.
      {R"js((() => {
        const t = new EventTarget(); const log = [];
        t.addEventListener("x", (e) => { log.push("c"); e.stopPropagation(); }, true);
        t.addEventListener("x", () => log.push("b"));
        t.addEventListener("y", (e) => { log.push("y1"); e.cancelBubble = true; });
        t.addEventListener("y", (e) => log.push("y2:" + e.cancelBubble));
        t.dispatchEvent(new Event("x")); t.dispatchEvent(new Event("y"));
        return log.join();
      })())js",
       "c,y1,y2:true"},
      // The flags are cleared after a dispatch, so the event can be dispatched again.
      {R"js((() => {
        const t = new EventTarget(); let n = 0;
        t.addEventListener("x", (e) => { ++n; e.stopPropagation(); });
        const e = new Event("x"); t.dispatchEvent(e); t.dispatchEvent(e);
        return n + " " + e.cancelBubble;
      })())js",
       "2 false"},
      {R"js((() => {
        const t = new EventTarget(); let inner;
        t.addEventListener("x", (e) => { try { t.dispatchEvent(e); } catch (err) {
          inner = err.name + ": " + err.message + " " + (err instanceof ext.domException.DOMException); } });
        t.dispatchEvent(new Event("x"));
        return inner;
      })())js",
       "InvalidStateError: The event is already being dispatched. true"},
      {R"js((() => { const t = new EventTarget(); let path;
        t.addEventListener("x", (e) => path = e.composedPath());
        const e = new Event("x"); t.dispatchEvent(e);
        return (path.length === 1 && path[0] === t) + " " + e.composedPath().length; })())js",
       "true 0"},
  });
}

// A snippet that throws is shown as the error's name and message, so these cases pin the exact
// texts that scripts see.
TEST_F(EventTest, ArgumentErrorsAndReceivers) {
  // A missing argument and a wrong one give different errors: addEventListener('x') fails on the
  // argument count, while a callback of 5 fails on its type. A null callback is accepted and adds
  // nothing to report. Methods and getters taken from a prototype reject a plain object as
  // receiver; an undefined receiver is a separate case, handled in AnyObjectCanBecomeATarget.
  ExpectShows(*runtime_, {
      {"new EventTarget().dispatchEvent({ type: 'x' })",
       "TypeError: Failed to execute 'dispatchEvent' on 'EventTarget': Argument 1 is not of type "
       "'Event'."},
      {"new EventTarget().addEventListener('x', 5)",
       "TypeError: Failed to execute 'addEventListener' on 'EventTarget': Argument 2 is not of "
       "type 'EventListener'."},
      {"new EventTarget().addEventListener('x')",
       "TypeError: Failed to execute 'addEventListener' on 'EventTarget': 2 arguments required, "
       "but only 1 present."},
      {"new EventTarget().addEventListener('x', null)", "undefined"},
      {"EventTarget.prototype.addEventListener.call({}, 'x', () => {})",
       "TypeError: Illegal invocation"},
      {"new Event()",
       "TypeError: Failed to construct 'Event': 1 argument required, but only 0 present."},
      {"new Event('x', 5)",
       "TypeError: Failed to construct 'Event': Argument 2 can not be converted to a "
       "dictionary."},
      {"Object.getOwnPropertyDescriptor(Event.prototype, 'type').get.call({})",
       "TypeError: Illegal invocation"},
  });
}

// Checks the init dictionaries of the event classes: how members are converted, what absent ones
// default to, and how an event prints.
TEST_F(EventTest, EventClassesCarryTheirInit) {
  // Truthy values such as 1 and "y" become true. Array join prints null as an empty string, which
  // explains the trailing comma after srcElement and the gap for source. A close code is kept to
  // 16 bits, so 65537 becomes 65537 - 65536 = 1. In the inspect case the line breaks are removed
  // but the two-space indents stay, and the time stamp is replaced by T so that the expected text
  // does not depend on the clock.
  ExpectShows(*runtime_, {
      {R"js((() => { const e = new Event("x", { bubbles: 1, cancelable: true, composed: "y" });
        const d = Object.getOwnPropertyDescriptor(e, "isTrusted");
        return [e.type, e.bubbles, e.cancelable, e.composed, e.isTrusted, d.configurable,
                typeof d.get, e.timeStamp >= 0, e.srcElement].join(); })())js",
       "x,true,true,true,false,false,function,true,"},
      {"[Event.NONE, Event.CAPTURING_PHASE, Event.AT_TARGET, Event.BUBBLING_PHASE,"
       " new Event('x').AT_TARGET].join()",
       "0,1,2,3,2"},
      {"Object.prototype.toString.call(new Event('x')) + ' ' + (new CustomEvent('x') instanceof Event)",
       "[object Event] true"},
      {"new CustomEvent('c', { detail: { n: 1 } }).detail.n + ' ' + new CustomEvent('c').detail",
       "1 null"},
      {R"js((() => { const err = new Error("e");
        const e = new ErrorEvent("error", { message: "m", filename: "f.js", lineno: 3, colno: 4, error: err });
        return [e.message, e.filename, e.lineno, e.colno, e.error === err, new ErrorEvent("x").error].join(); })())js",
       "m,f.js,3,4,true,"},
      {"(() => { const e = new CloseEvent('close', { wasClean: true, code: 1000, reason: 'bye' });"
       " return [e.wasClean, e.code, e.reason, new CloseEvent('c', { code: 65537 }).code].join(); })()",
       "true,1000,bye,1"},
      {"(() => { const e = new MessageEvent('message', { data: [1], origin: 'o', lastEventId: 'i' });"
       " return [e.data[0], e.origin, e.lastEventId, e.source, e.ports.length,"
       " Object.isFrozen(e.ports)].join(); })()",
       "1,o,i,,0,true"},
      {"new MessageEvent('m', { ports: 5 })",
       "TypeError: Failed to construct 'MessageEvent': 'ports' of 'MessageEventInit' (Argument "
       "2) can not be converted to a sequence."},
      {"ext.console.inspect(new CustomEvent('c', { detail: 7 })).split('\\n').join('')"
       ".replace(/timeStamp: [0-9.]+/, 'timeStamp: T')",
       "CustomEvent {  bubbles: false,  cancelable: false,  composed: false,  currentTarget: null,"
       "  defaultPrevented: false,  eventPhase: 0,  srcElement: null,  target: null,"
       "  returnValue: true,  timeStamp: T,  type: \"c\",  detail: 7}"},
  });
}

// A handler attribute takes its place among the listeners when it is first set and holds that
// place while it is null, so a later handler runs there and not at the end.
TEST_F(EventTest, HandlerAttributesKeepTheirPlaceInTheListenerOrder) {
  // Thing is defined once and used by the cases below. Its error handler is defined with a last
  // argument of true, and the onerror case shows the different calling convention: it receives
  // five values instead of the event, and returning true cancels.
  Show(*runtime_, R"js((() => {
    globalThis.Thing = class Thing extends EventTarget {};
    defineEventHandler(Thing.prototype, "ping");
    defineEventHandler(Thing.prototype, "error", undefined, true);
  })())js");
  // In the first case H sits between A and B; after onping has been null, H2 runs in the same
  // slot, giving A,H2,B. An ordinary handler cancels by returning false, the opposite of onerror.
  // Setting 5 reads back as null, while a plain object is kept and read back although it cannot be
  // called, and a dispatch with it still returns true.
  ExpectShows(*runtime_, {
      {R"js((() => {
        const t = new Thing(); const log = [];
        const H = () => log.push("H");
        t.addEventListener("ping", () => log.push("A"));
        t.onping = H;
        t.addEventListener("ping", () => log.push("B"));
        t.dispatchEvent(new Event("ping")); log.push("|");
        t.onping = null; t.dispatchEvent(new Event("ping")); log.push("|");
        t.onping = () => log.push("H2"); t.dispatchEvent(new Event("ping"));
        return log.join() + " " + (t.onping !== H);
      })())js",
       "A,H,B,|,A,B,|,A,H2,B true"},
      {"(() => { const t = new Thing(); const e = new Event('ping', { cancelable: true });"
       " t.onping = () => false; return t.dispatchEvent(e) + ' ' + e.defaultPrevented; })()",
       "false true"},
      {"(() => { const t = new Thing(); t.onping = 5; const a = t.onping; t.onping = {};"
       " return a + ' ' + typeof t.onping + ' ' + t.dispatchEvent(new Event('ping')); })()",
       "null object true"},
      {R"js((() => { const t = new Thing(); let args;
        t.onerror = (...a) => { args = a; return true; };
        const err = new Error("x");
        const e = new ErrorEvent("error", { cancelable: true, message: "m", filename: "f", lineno: 1, colno: 2, error: err });
        const notCanceled = t.dispatchEvent(e);
        return args.slice(0, 4).join() + " " + (args[4] === err) + " " + notCanceled; })())js",
       "m,f,1,2 true false"},
      {"Object.getOwnPropertyDescriptor(Thing.prototype, 'onping').get.call({})",
       "TypeError: Illegal invocation"},
  });
}

// Being an event target depends on setEventTargetData having been called on the object, not on its
// having been built by the EventTarget constructor.
TEST_F(EventTest, AnyObjectCanBecomeATarget) {
  ExpectShows(*runtime_, {
      {R"js((() => { const o = {}; setEventTargetData(o); let got;
        EventTarget.prototype.addEventListener.call(o, "x", (e) => got = e.target === o);
        EventTarget.prototype.dispatchEvent.call(o, new Event("x"));
        return got; })())js",
       "true"},
      // The shape the binding gives its device: a class whose prototype chain reaches the
      // event-target prototype, instances made event targets by the initialiser.
      {R"js((() => { class Device {}
        Object.setPrototypeOf(Device.prototype, EventTargetPrototype);
        defineEventHandler(Device.prototype, "uncapturederror");
        const d = new Device(); setEventTargetData(d); let n = 0;
        d.onuncapturederror = () => ++n; d.addEventListener("uncapturederror", () => ++n);
        d.dispatchEvent(new Event("uncapturederror"));
        return n; })())js",
       "2"},
      // Unbound calls act on the global object once it is saved.
      {R"js((() => { setEventTargetData(globalThis); saveGlobalThisReference(globalThis);
        const add = EventTarget.prototype.addEventListener; let got;
        add("g", (e) => got = e.currentTarget === globalThis);
        EventTarget.prototype.dispatchEvent.call(undefined, new Event("g"));
        return got; })())js",
       "true"},
  });
}

// Exceptions in listeners, reportError and the global object's "error" listeners, driven
// through the event loop as a script run drives them; the global object is set up as the
// bootstrap sets it up.
TEST(EventReportingTest, UncaughtListenerErrorsReachTheGlobalThenTheLoop) {
  // Put in front of each body, so its length matters: it is three lines long, and the first body
  // throws on its own third line, which is why that case expects lineno 6. Adding or removing a
  // line break here changes that number. The new prototype is what lets the bodies call
  // addEventListener on globalThis.
  const std::string kSetup =
      "const { EventTarget, Event, setEventTargetData, saveGlobalThisReference, reportError } ="
      " ext.event;\n"
      "setEventTargetData(globalThis); saveGlobalThisReference(globalThis);\n"
      "Object.setPrototypeOf(globalThis, ext.globalInterfaces.Window.prototype);\n";
  // One script run, with the two results that are checked after it.
  struct Case {
    // Script text that follows kSetup in the same file, so it can use the names declared there but
    // must not declare them again.
    std::string body;
    // Messages passed to host.log, in call order and joined by commas; two calls give
    // "second,after".
    std::string log;
    std::string error;  // prefix of the run's error; empty for none
  };
  // What decides the outcome is whether a global error listener calls preventDefault. The third
  // case has a listener that only logs, so the run still fails, while the fourth cancels the
  // report of a plain 5 and succeeds. In the fifth the expected prefix stops after "Uncaught
  // Error: ", so it does not settle which of the two errors ends the run. In the last, reportError
  // fails on its own missing argument, and that TypeError ends the run.
  const Case cases[] = {
      // Handled by a global listener: the other listeners run and the run succeeds.
      {"globalThis.addEventListener('error', (e) => { host.log(e.message + '|' + e.lineno + '|' +"
       " e.filename.endsWith('main.js') + '|' + e.isTrusted + '|' + e.error.message);"
       " e.preventDefault(); });\n"
       "const t = new EventTarget();\n"
       "t.addEventListener('x', () => { throw new Error('boom'); });\n"
       "t.addEventListener('x', () => host.log('second'));\n"
       "t.dispatchEvent(new Event('x'));\n",
       "Uncaught Error: boom|6|true|true|boom,second", ""},
      // Not handled: the run ends with the error at the loop's next turn.
      {"const t = new EventTarget();\n"
       "t.addEventListener('x', () => { throw new TypeError('bad'); });\n"
       "t.addEventListener('x', () => host.log('second'));\n"
       "t.dispatchEvent(new Event('x'));\nhost.log('after');\n",
       "second,after", "Uncaught TypeError: bad\n    at "},
      {"globalThis.onerror = null; globalThis.addEventListener('error', (e) => host.log('saw ' +"
       " e.message));\nreportError(new RangeError('r'));\n",
       "saw Uncaught RangeError: r", "Uncaught RangeError: r"},
      {"globalThis.addEventListener('error', (e) => e.preventDefault());\n"
       "reportError(5); host.log('ok');\n",
       "ok", ""},
      // An exception in the global error listener itself is not reported again.
      {"globalThis.addEventListener('error', () => { throw new Error('in listener'); });\n"
       "reportError(new Error('first'));\n",
       "", "Uncaught Error: "},
      {"reportError()", "",
       "Uncaught TypeError: Failed to execute 'reportError' on 'Window': 1 argument required, "
       "but only 0 present."},
  };
  for (const Case& c : cases) {
    // A new runtime for each case keeps the global listeners and the log of one script out of the
    // next.
    auto runtime = MakeWebRuntime();
    ASSERT_NE(runtime, nullptr);
    // Declared before the run so that the directory exists until the script has finished.
    TempDir dir;
    // The file must be called main.js, since the first case checks the end of the reported file
    // name. The result is the text of the error that ended the run, or an empty string.
    std::string error = RunMain(*runtime, dir.Write("main.js", kSetup + c.body));
    // The log is compared for failing runs too, as it shows that the remaining listeners ran
    // before the error ended the script.
    EXPECT_EQ(LogOf(*runtime), c.log) << c.body;
    // An empty expectation needs its own exact check, because every string starts with the empty
    // prefix and the test below would accept any error.
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.body;
    } else {
      // Searching backwards from position 0 can match only at the start, so the result is 0 for a
      // matching prefix and npos otherwise. Only a prefix is compared because a stack, with file
      // positions, may follow the message.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.body << "\nerror: " << error;
    }
  }
}

}  // namespace
}  // namespace zrt::ext
