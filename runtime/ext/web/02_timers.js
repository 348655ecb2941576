// setTimeout, setInterval, clearTimeout and clearInterval over the event loop's one-shot
// timers. Ids are ours (one space for both kinds, from 1, never reused); an interval re-arms
// after each run. Timers nested more than five deep run no sooner than 4 ms, as in browsers,
// so that a chain of zero-delay timers cannot spin the loop.
import { primordials } from "ext:core/mod.js";
import { op_timer_cancel, op_timer_start } from "ext:core/ops";
import * as webidl from "ext:webidl/00_webidl.js";
import { dispatchErrorEvent } from "ext:web/02_event.js";

const {
  MapPrototypeDelete,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  ReflectApply,
  globalThis,
} = primordials;

// A string handler is script source, run as global code.
const indirectEval = globalThis.eval;

const kMaxNestingLevel = 5;
const kNestedMinimumMs = 4;

// Our id -> the loop's id of the timer's current arming.
const activeTimers = new Map();
let nextId = 1;
// The nesting level of the timer task that is running, 0 outside timer tasks.
let currentNestingLevel = 0;

function initializeTimer(handler, timeout, args, repeat, id) {
  const nestingLevel = currentNestingLevel;
  if (timeout < 0) timeout = 0;
  if (nestingLevel > kMaxNestingLevel && timeout < kNestedMinimumMs) timeout = kNestedMinimumMs;
  const taskNestingLevel = nestingLevel + 1;

  const task = () => {
    if (!MapPrototypeHas(activeTimers, id)) return;
    if (!repeat) MapPrototypeDelete(activeTimers, id);
    const outer = currentNestingLevel;
    currentNestingLevel = taskNestingLevel;
    try {
      if (typeof handler === "function") ReflectApply(handler, globalThis, args);
      else indirectEval(handler);
    } catch (error) {
      // Unless an "error" listener of the global object handles it, the exception ends this
      // turn of the loop as its error.
      if (!dispatchErrorEvent(error)) throw error;
    } finally {
      currentNestingLevel = outer;
    }
    if (repeat && MapPrototypeHas(activeTimers, id)) {
      currentNestingLevel = taskNestingLevel;
      try {
        initializeTimer(handler, timeout, args, true, id);
      } finally {
        currentNestingLevel = outer;
      }
    }
  };
  MapPrototypeSet(activeTimers, id, op_timer_start(task, timeout, false));
  return id;
}

function convertHandler(handler, prefix) {
  return typeof handler === "function"
    ? handler
    : webidl.converters.DOMString(handler, prefix, webidl.argumentContext(1));
}

function setTimeout(handler, timeout = 0, ...args) {
  const prefix = webidl.failedToExecute("setTimeout", "Window");
  webidl.requiredArguments(arguments.length, 1, prefix);
  handler = convertHandler(handler, prefix);
  timeout = webidl.converters.long(timeout, prefix, webidl.argumentContext(2));
  return initializeTimer(handler, timeout, args, false, nextId++);
}

function setInterval(handler, timeout = 0, ...args) {
  const prefix = webidl.failedToExecute("setInterval", "Window");
  webidl.requiredArguments(arguments.length, 1, prefix);
  handler = convertHandler(handler, prefix);
  timeout = webidl.converters.long(timeout, prefix, webidl.argumentContext(2));
  return initializeTimer(handler, timeout, args, true, nextId++);
}

function clearTimer(id, method) {
  id = webidl.converters.long(id, webidl.failedToExecute(method, "Window"),
    webidl.argumentContext(1));
  const loopId = MapPrototypeGet(activeTimers, id);
  if (loopId === undefined) return;
  op_timer_cancel(loopId);
  MapPrototypeDelete(activeTimers, id);
}

function clearTimeout(id = 0) {
  clearTimer(id, "clearTimeout");
}

function clearInterval(id = 0) {
  clearTimer(id, "clearInterval");
}

export { clearInterval, clearTimeout, setInterval, setTimeout };
