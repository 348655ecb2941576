// Events and event targets after the DOM standard, for targets without parents: the event
// path is the target alone, so capture listeners run first and then the others, both in the
// at-target phase. Also the event-handler attributes (`onerror` ...), the event classes of the
// global scope, and the reporting of exceptions that nobody caught (`reportError`).
import { primordials } from "ext:core/mod.js";
import { op_now, op_timer_start, op_web_exception_location } from "ext:core/ops";
import * as webidl from "ext:webidl/00_webidl.js";
import * as webidlMsg from "ext:webidl/messages.js";
import { createFilteredInspectProxy, privateCustomInspect } from "ext:console/01_console.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import * as msg from "ext:web/messages.js";

const {
  ArrayPrototypeIndexOf,
  ArrayPrototypePush,
  ArrayPrototypeSlice,
  ArrayPrototypeSplice,
  ErrorPrototypeToString,
  FunctionPrototypeCall,
  ObjectDefineProperty,
  ObjectPrototypeIsPrototypeOf,
  String,
  TypeError,
} = primordials;

// ---- Event -----------------------------------------------------------------------------------

const _internals = Symbol("[[event]]");
const _trusted = Symbol("[[isTrusted]]");

const NONE = 0;
const CAPTURING_PHASE = 1;
const AT_TARGET = 2;
const BUBBLING_PHASE = 3;

const converters = webidl.converters;
const eventInitMembers = [
  { key: "bubbles", converter: converters.boolean, defaultValue: false },
  { key: "cancelable", converter: converters.boolean, defaultValue: false },
  { key: "composed", converter: converters.boolean, defaultValue: false },
];
const convertEventInit = webidl.createDictionaryConverter("EventInit", eventInitMembers);

// `isTrusted` is an own property of every event ([LegacyUnforgeable]); all share one getter.
const isTrustedGetter = {
  get isTrusted() {
    return this[_trusted] === true;
  },
};
const isTrustedDescriptor = {
  get: ObjectGetOwnGetter(isTrustedGetter, "isTrusted"),
  enumerable: true,
  configurable: false,
};

function ObjectGetOwnGetter(object, key) {
  return primordials.ObjectGetOwnPropertyDescriptor(object, key).get;
}

// Milliseconds since the time origin, like performance.now(); 0 in a runtime without the
// timers permission.
function eventTimeStamp() {
  try {
    return op_now();
  } catch {
    return 0;
  }
}

function internalsOf(event) {
  webidl.assertBranded(event, EventPrototype);
  return event[_internals];
}

class Event {
  constructor(type, eventInitDict = undefined) {
    const prefix = webidl.failedToConstruct("Event");
    webidl.requiredArguments(arguments.length, 1, prefix);
    type = converters.DOMString(type, prefix, webidl.argumentContext(1));
    const init = convertEventInit(eventInitDict, prefix, webidl.argumentContext(2));
    this[webidl.brand] = webidl.brand;
    ObjectDefineProperty(this, _internals, {
      value: {
        type,
        bubbles: init.bubbles,
        cancelable: init.cancelable,
        composed: init.composed,
        timeStamp: eventTimeStamp(),
        target: null,
        currentTarget: null,
        eventPhase: NONE,
        stopPropagation: false,
        stopImmediatePropagation: false,
        canceled: false,
        inPassiveListener: false,
        initialized: true,
        dispatching: false,
      },
    });
    ObjectDefineProperty(this, _trusted, { value: false, writable: true });
    ObjectDefineProperty(this, "isTrusted", isTrustedDescriptor);
  }

  get type() {
    return internalsOf(this).type;
  }

  get target() {
    return internalsOf(this).target;
  }

  get srcElement() {
    return internalsOf(this).target;
  }

  get currentTarget() {
    return internalsOf(this).currentTarget;
  }

  composedPath() {
    const internals = internalsOf(this);
    return internals.dispatching ? [internals.currentTarget] : [];
  }

  get eventPhase() {
    return internalsOf(this).eventPhase;
  }

  stopPropagation() {
    internalsOf(this).stopPropagation = true;
  }

  get cancelBubble() {
    return internalsOf(this).stopPropagation;
  }

  set cancelBubble(value) {
    const internals = internalsOf(this);
    if (converters.boolean(value)) internals.stopPropagation = true;
  }

  stopImmediatePropagation() {
    const internals = internalsOf(this);
    internals.stopPropagation = true;
    internals.stopImmediatePropagation = true;
  }

  get bubbles() {
    return internalsOf(this).bubbles;
  }

  get cancelable() {
    return internalsOf(this).cancelable;
  }

  get returnValue() {
    return !internalsOf(this).canceled;
  }

  set returnValue(value) {
    const internals = internalsOf(this);
    if (!converters.boolean(value)) setCanceled(internals);
  }

  preventDefault() {
    setCanceled(internalsOf(this));
  }

  get defaultPrevented() {
    return internalsOf(this).canceled;
  }

  get composed() {
    return internalsOf(this).composed;
  }

  get timeStamp() {
    return internalsOf(this).timeStamp;
  }

  initEvent(type, bubbles = false, cancelable = false) {
    const internals = internalsOf(this);
    const prefix = webidl.failedToExecute("initEvent", "Event");
    webidl.requiredArguments(arguments.length, 1, prefix);
    if (internals.dispatching) return;
    internals.type = converters.DOMString(type, prefix, webidl.argumentContext(1));
    internals.bubbles = converters.boolean(bubbles);
    internals.cancelable = converters.boolean(cancelable);
    internals.stopPropagation = false;
    internals.stopImmediatePropagation = false;
    internals.canceled = false;
    this[_trusted] = false;
    internals.target = null;
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(EventPrototype, this) && this[_internals] !== undefined,
      keys: kEventInspectKeys,
    }), options);
  }
}

const kEventInspectKeys = ["bubbles", "cancelable", "composed", "currentTarget",
  "defaultPrevented", "eventPhase", "srcElement", "target", "returnValue", "timeStamp", "type"];

function setCanceled(internals) {
  if (internals.cancelable && !internals.inPassiveListener) internals.canceled = true;
}

function defineConstants(target, constants) {
  for (const [key, value] of constants) {
    ObjectDefineProperty(target, key, { value, enumerable: true });
  }
}

const kPhaseConstants = [["NONE", NONE], ["CAPTURING_PHASE", CAPTURING_PHASE],
  ["AT_TARGET", AT_TARGET], ["BUBBLING_PHASE", BUBBLING_PHASE]];
defineConstants(Event, kPhaseConstants);
defineConstants(Event.prototype, kPhaseConstants);
webidl.configureInterface(Event);
const EventPrototype = Event.prototype;

// Events that the runtime itself dispatches are trusted.
function setIsTrusted(event, value) {
  webidl.assertBranded(event, EventPrototype);
  event[_trusted] = value;
}

// ---- EventTarget -----------------------------------------------------------------------------

const eventTargetData = Symbol("[[eventTargetData]]");

// The global object, once the bootstrap has made it an event target; unbound calls of the
// EventTarget methods (`addEventListener(...)` at top level) act on it.
let globalThis_ = null;

function saveGlobalThisReference(global) {
  globalThis_ = global;
}

// Makes any object an event target: EventTarget's methods work on it from then on.
function setEventTargetData(target) {
  ObjectDefineProperty(target, eventTargetData, {
    value: { listeners: { __proto__: null }, handlers: { __proto__: null } },
    configurable: true,
  });
}

function targetDataOf(self) {
  const target = self ?? globalThis_;
  const data = target?.[eventTargetData];
  if (data === undefined) throw new TypeError(webidlMsg.kIllegalInvocation);
  return { target, data };
}

function normalizeListenerOptions(options, withOnceAndPassive) {
  if (options === null || (typeof options !== "object" && typeof options !== "function")) {
    return { capture: converters.boolean(options), once: false, passive: false };
  }
  return {
    capture: converters.boolean(options.capture),
    once: withOnceAndPassive ? converters.boolean(options.once) : false,
    passive: withOnceAndPassive ? converters.boolean(options.passive) : false,
  };
}

function convertListener(callback, prefix) {
  if (callback === null || callback === undefined) return null;
  if (typeof callback !== "object" && typeof callback !== "function") {
    throw webidl.makeException(TypeError, webidlMsg.notOfType("EventListener"), prefix,
      webidl.argumentContext(2));
  }
  return callback;
}

class EventTarget {
  constructor() {
    setEventTargetData(this);
    this[webidl.brand] = webidl.brand;
  }

  addEventListener(type, callback, options = undefined) {
    const { data } = targetDataOf(this);
    const prefix = webidl.failedToExecute("addEventListener", "EventTarget");
    webidl.requiredArguments(arguments.length, 2, prefix);
    type = converters.DOMString(type, prefix, webidl.argumentContext(1));
    callback = convertListener(callback, prefix);
    const flags = normalizeListenerOptions(options, true);
    if (callback === null) return;
    const listeners = data.listeners[type] ??= [];
    for (let i = 0; i < listeners.length; ++i) {
      const listener = listeners[i];
      if (listener.callback === callback && listener.capture === flags.capture) return;
    }
    ArrayPrototypePush(listeners, {
      callback,
      capture: flags.capture,
      once: flags.once,
      passive: flags.passive,
      removed: false,
    });
  }

  removeEventListener(type, callback, options = undefined) {
    const { data } = targetDataOf(this);
    const prefix = webidl.failedToExecute("removeEventListener", "EventTarget");
    webidl.requiredArguments(arguments.length, 2, prefix);
    type = converters.DOMString(type, prefix, webidl.argumentContext(1));
    callback = convertListener(callback, prefix);
    const { capture } = normalizeListenerOptions(options, false);
    const listeners = data.listeners[type];
    if (callback === null || listeners === undefined) return;
    for (let i = 0; i < listeners.length; ++i) {
      const listener = listeners[i];
      if (listener.callback === callback && listener.capture === capture) {
        removeListener(listeners, listener);
        return;
      }
    }
  }

  dispatchEvent(event) {
    const { target } = targetDataOf(this);
    const prefix = webidl.failedToExecute("dispatchEvent", "EventTarget");
    webidl.requiredArguments(arguments.length, 1, prefix);
    event = convertEvent(event, prefix, webidl.argumentContext(1));
    const internals = event[_internals];
    if (internals.dispatching) {
      throw new DOMException(msg.kEventAlreadyDispatching, "InvalidStateError");
    }
    if (!internals.initialized) {
      throw new DOMException(msg.kEventNotInitialized, "InvalidStateError");
    }
    event[_trusted] = false;
    return dispatch(target, event);
  }
}

webidl.configureInterface(EventTarget);
const EventTargetPrototype = EventTarget.prototype;
const convertEvent = webidl.createInterfaceConverter("Event", EventPrototype);

function removeListener(listeners, listener) {
  listener.removed = true;
  const index = ArrayPrototypeIndexOf(listeners, listener);
  if (index >= 0) ArrayPrototypeSplice(listeners, index, 1);
}

// Dispatches `event` at `target` (an object with event-target data); false when a listener
// canceled it.
function dispatch(target, event) {
  const internals = event[_internals];
  internals.dispatching = true;
  internals.target = target;
  internals.eventPhase = AT_TARGET;
  invokeListeners(target, event, internals, true);
  invokeListeners(target, event, internals, false);
  internals.eventPhase = NONE;
  internals.currentTarget = null;
  internals.dispatching = false;
  internals.stopPropagation = false;
  internals.stopImmediatePropagation = false;
  return !internals.canceled;
}

function invokeListeners(target, event, internals, capturing) {
  if (internals.stopPropagation) return;
  internals.currentTarget = target;
  const listeners = target[eventTargetData].listeners[internals.type];
  if (listeners === undefined) return;
  // Listeners added during the dispatch wait for the next one; removed ones are skipped.
  const snapshot = ArrayPrototypeSlice(listeners);
  for (let i = 0; i < snapshot.length; ++i) {
    const listener = snapshot[i];
    if (listener.removed || listener.capture !== capturing) continue;
    if (listener.once) removeListener(listeners, listener);
    if (listener.passive) internals.inPassiveListener = true;
    try {
      const callback = listener.callback;
      if (typeof callback === "function") {
        FunctionPrototypeCall(callback, target, event);
      } else {
        const handleEvent = callback.handleEvent;
        if (typeof handleEvent !== "function") throw new TypeError(msg.kListenerNotCallable);
        FunctionPrototypeCall(handleEvent, callback, event);
      }
    } catch (error) {
      reportException(error);
    }
    internals.inPassiveListener = false;
    if (internals.stopImmediatePropagation) return;
  }
}

// ---- Event handler attributes ----------------------------------------------------------------

// Defines the `on<name>` attribute on `emitter` (an event target or a prototype of them). The
// first non-null value adds one listener that stays in place: setting null later silences it
// and a new value runs at that same place in the listener order. A handler that returns false
// cancels the event. With `isSpecialErrorEventHandler`, an ErrorEvent calls the handler with
// (message, filename, lineno, colno, error) and a true result cancels it, as `onerror` does.
// `init(target)` runs when a handler is first attached to a target.
function defineEventHandler(emitter, name, init = undefined, isSpecialErrorEventHandler = false) {
  ObjectDefineProperty(emitter, `on${name}`, {
    enumerable: true,
    configurable: true,
    get() {
      const { data } = targetDataOf(this);
      return data.handlers[name]?.handler ?? null;
    },
    set(value) {
      const { target, data } = targetDataOf(this);
      if (value === undefined || (typeof value !== "object" && typeof value !== "function")) {
        value = null;
      }
      let entry = data.handlers[name];
      if (entry === undefined) {
        if (value === null) return;
        entry = { handler: value };
        const listener = function (event) {
          const handler = entry.handler;
          if (typeof handler !== "function") return;
          const special = isSpecialErrorEventHandler && name === "error" &&
            ObjectPrototypeIsPrototypeOf(ErrorEvent.prototype, event);
          const result = special
            ? FunctionPrototypeCall(handler, this, event.message, event.filename, event.lineno,
              event.colno, event.error)
            : FunctionPrototypeCall(handler, this, event);
          if (special ? result === true : result === false) event.preventDefault();
        };
        data.handlers[name] = entry;
        init?.(target);
        FunctionPrototypeCall(EventTargetPrototype.addEventListener, target, name, listener);
        return;
      }
      entry.handler = value;
    },
  });
}

// ---- Event classes ---------------------------------------------------------------------------

const convertCustomEventInit = webidl.createDictionaryConverter("CustomEventInit",
  eventInitMembers, [{ key: "detail", converter: converters.any, defaultValue: null }]);

class CustomEvent extends Event {
  #detail = null;

  constructor(type, eventInitDict = undefined) {
    const prefix = webidl.failedToConstruct("CustomEvent");
    webidl.requiredArguments(arguments.length, 1, prefix);
    const init = convertCustomEventInit(eventInitDict, prefix, webidl.argumentContext(2));
    super(type, init);
    this.#detail = init.detail;
  }

  get detail() {
    webidl.assertBranded(this, CustomEventPrototype);
    return this.#detail;
  }

  initCustomEvent(type, bubbles = false, cancelable = false, detail = null) {
    webidl.assertBranded(this, CustomEventPrototype);
    if (this[_internals].dispatching) return;
    this.initEvent(type, bubbles, cancelable);
    this.#detail = detail;
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(CustomEventPrototype, this),
      keys: [...kEventInspectKeys, "detail"],
    }), options);
  }
}
webidl.configureInterface(CustomEvent);
const CustomEventPrototype = CustomEvent.prototype;

const convertErrorEventInit = webidl.createDictionaryConverter("ErrorEventInit",
  eventInitMembers, [
    { key: "message", converter: converters.DOMString, defaultValue: "" },
    { key: "filename", converter: converters.USVString, defaultValue: "" },
    { key: "lineno", converter: converters["unsigned long"], defaultValue: 0 },
    { key: "colno", converter: converters["unsigned long"], defaultValue: 0 },
    { key: "error", converter: converters.any, defaultValue: undefined },
  ]);

class ErrorEvent extends Event {
  #message = "";
  #filename = "";
  #lineno = 0;
  #colno = 0;
  #error = undefined;

  constructor(type, eventInitDict = undefined) {
    const prefix = webidl.failedToConstruct("ErrorEvent");
    webidl.requiredArguments(arguments.length, 1, prefix);
    const init = convertErrorEventInit(eventInitDict, prefix, webidl.argumentContext(2));
    super(type, init);
    this.#message = init.message;
    this.#filename = init.filename;
    this.#lineno = init.lineno;
    this.#colno = init.colno;
    this.#error = init.error;
  }

  get message() {
    webidl.assertBranded(this, ErrorEventPrototype);
    return this.#message;
  }

  get filename() {
    webidl.assertBranded(this, ErrorEventPrototype);
    return this.#filename;
  }

  get lineno() {
    webidl.assertBranded(this, ErrorEventPrototype);
    return this.#lineno;
  }

  get colno() {
    webidl.assertBranded(this, ErrorEventPrototype);
    return this.#colno;
  }

  get error() {
    webidl.assertBranded(this, ErrorEventPrototype);
    return this.#error;
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(ErrorEventPrototype, this),
      keys: [...kEventInspectKeys, "message", "filename", "lineno", "colno", "error"],
    }), options);
  }
}
webidl.configureInterface(ErrorEvent);
const ErrorEventPrototype = ErrorEvent.prototype;

const convertCloseEventInit = webidl.createDictionaryConverter("CloseEventInit",
  eventInitMembers, [
    { key: "wasClean", converter: converters.boolean, defaultValue: false },
    { key: "code", converter: converters["unsigned short"], defaultValue: 0 },
    { key: "reason", converter: converters.USVString, defaultValue: "" },
  ]);

class CloseEvent extends Event {
  #wasClean = false;
  #code = 0;
  #reason = "";

  constructor(type, eventInitDict = undefined) {
    const prefix = webidl.failedToConstruct("CloseEvent");
    webidl.requiredArguments(arguments.length, 1, prefix);
    const init = convertCloseEventInit(eventInitDict, prefix, webidl.argumentContext(2));
    super(type, init);
    this.#wasClean = init.wasClean;
    this.#code = init.code;
    this.#reason = init.reason;
  }

  get wasClean() {
    webidl.assertBranded(this, CloseEventPrototype);
    return this.#wasClean;
  }

  get code() {
    webidl.assertBranded(this, CloseEventPrototype);
    return this.#code;
  }

  get reason() {
    webidl.assertBranded(this, CloseEventPrototype);
    return this.#reason;
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(CloseEventPrototype, this),
      keys: [...kEventInspectKeys, "wasClean", "code", "reason"],
    }), options);
  }
}
webidl.configureInterface(CloseEvent);
const CloseEventPrototype = CloseEvent.prototype;

const convertMessageEventInit = webidl.createDictionaryConverter("MessageEventInit",
  eventInitMembers, [
    { key: "data", converter: converters.any, defaultValue: null },
    { key: "origin", converter: converters.USVString, defaultValue: "" },
    { key: "lastEventId", converter: converters.DOMString, defaultValue: "" },
    { key: "source", converter: converters.any, defaultValue: null },
    { key: "ports", converter: converters["sequence<object>"], defaultValue: [] },
  ]);

class MessageEvent extends Event {
  #data = null;
  #origin = "";
  #lastEventId = "";
  #source = null;
  #ports = [];

  constructor(type, eventInitDict = undefined) {
    const prefix = webidl.failedToConstruct("MessageEvent");
    webidl.requiredArguments(arguments.length, 1, prefix);
    const init = convertMessageEventInit(eventInitDict, prefix, webidl.argumentContext(2));
    super(type, init);
    this.#data = init.data;
    this.#origin = init.origin;
    this.#lastEventId = init.lastEventId;
    this.#source = init.source;
    this.#ports = primordials.ObjectFreeze(init.ports);
  }

  get data() {
    webidl.assertBranded(this, MessageEventPrototype);
    return this.#data;
  }

  get origin() {
    webidl.assertBranded(this, MessageEventPrototype);
    return this.#origin;
  }

  get lastEventId() {
    webidl.assertBranded(this, MessageEventPrototype);
    return this.#lastEventId;
  }

  get source() {
    webidl.assertBranded(this, MessageEventPrototype);
    return this.#source;
  }

  get ports() {
    webidl.assertBranded(this, MessageEventPrototype);
    return this.#ports;
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(MessageEventPrototype, this),
      keys: [...kEventInspectKeys, "data", "origin", "lastEventId", "source", "ports"],
    }), options);
  }
}
webidl.configureInterface(MessageEvent);
const MessageEventPrototype = MessageEvent.prototype;

// ---- Reporting exceptions --------------------------------------------------------------------

// True while an error event of a report is being dispatched: an exception thrown by one of its
// listeners goes straight to the loop instead of starting another report.
let reporting = false;

function describeError(error) {
  if (ObjectPrototypeIsPrototypeOf(primordials.Error.prototype, error)) {
    try {
      return ErrorPrototypeToString(error);
    } catch {
      // A throwing name or message getter: fall back to the plain string form.
    }
  }
  try {
    return String(error);
  } catch {
    return "";
  }
}

// Fires a cancelable, trusted "error" ErrorEvent for `error` at the global object; true when a
// listener canceled it (the exception counts as handled).
function dispatchErrorEvent(error) {
  if (reporting || globalThis_ === null || globalThis_[eventTargetData] === undefined) {
    return false;
  }
  const [filename, lineno, colno] = op_web_exception_location(error);
  const event = new ErrorEvent("error", {
    cancelable: true,
    message: msg.uncaught(describeError(error)),
    filename,
    lineno,
    colno,
    error,
  });
  event[_trusted] = true;
  reporting = true;
  try {
    return !dispatch(globalThis_, event);
  } finally {
    reporting = false;
  }
}

// Reports an exception that nobody caught: the global object's "error" listeners see it
// first; unless one cancels it, it becomes the event loop's error at the loop's next turn.
function reportException(error) {
  if (dispatchErrorEvent(error)) return;
  op_timer_start(() => {
    throw error;
  }, 0, false);
}

function reportError(error) {
  webidl.requiredArguments(arguments.length, 1, webidl.failedToExecute("reportError", "Window"));
  reportException(error);
}

export {
  CloseEvent,
  CustomEvent,
  defineEventHandler,
  dispatch,
  dispatchErrorEvent,
  ErrorEvent,
  Event,
  EventPrototype,
  EventTarget,
  EventTargetPrototype,
  MessageEvent,
  reportError,
  reportException,
  saveGlobalThisReference,
  setEventTargetData,
  setIsTrusted,
};
