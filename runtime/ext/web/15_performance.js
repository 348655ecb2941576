// Performance, PerformanceEntry, PerformanceMark, PerformanceMeasure and the `performance`
// object (High Resolution Time and User Timing). `now()` reads the runtime's monotonic clock
// in milliseconds since the time origin; `timeOrigin` is the wall-clock time of that origin.
import { primordials } from "ext:core/mod.js";
import { op_now, op_time_origin_reset } from "ext:core/ops";
import * as webidl from "ext:webidl/00_webidl.js";
import { createFilteredInspectProxy, privateCustomInspect } from "ext:console/01_console.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import { EventTarget } from "ext:web/02_event.js";
import { structuredClone } from "ext:web/02_structured_clone.js";
import * as msg from "ext:web/messages.js";

const {
  ArrayPrototypeFilter,
  ArrayPrototypePush,
  ArrayPrototypeSlice,
  ArrayPrototypeSort,
  DateNow,
  ObjectKeys,
  ObjectPrototypeIsPrototypeOf,
  ReflectHas,
  Symbol,
  TypeError,
} = primordials;

op_time_origin_reset();
let timeOrigin = DateNow();

// Sets the time origin to now: `timeOrigin` takes the given wall-clock time (ms since the
// epoch) and `now()` counts from this moment.
function setTimeOrigin(wallClockMs) {
  op_time_origin_reset();
  timeOrigin = wallClockMs;
}

const now = () => op_now();

// Every mark and measure, in the order they were made.
let performanceEntries = [];

const illegalConstructorKey = Symbol("illegalConstructorKey");
const converters = webidl.converters;

function convertMarkToTimestamp(mark) {
  if (typeof mark === "string") {
    for (let i = performanceEntries.length - 1; i >= 0; --i) {
      const entry = performanceEntries[i];
      if (entry.entryType === "mark" && entry.name === mark) return entry.startTime;
    }
    throw new DOMException(msg.markMissing(mark), "SyntaxError");
  }
  if (mark < 0) throw new TypeError(msg.kNegativeTimestamp);
  return mark;
}

const filterEntries = (name, type) =>
  ArrayPrototypeFilter(performanceEntries, (entry) =>
    (name === undefined || entry.name === name) && (type === undefined || entry.entryType === type));

// In order of start time; entries that start together keep the order they were made in.
const byStartTime = (entries) =>
  ArrayPrototypeSort(ArrayPrototypeSlice(entries), (a, b) => a.startTime - b.startTime);

// ---- Entries ---------------------------------------------------------------------------------

class PerformanceEntry {
  #name = "";
  #entryType = "";
  #startTime = 0;
  #duration = 0;

  constructor(name = null, entryType = null, startTime = null, duration = null,
              key = undefined) {
    if (key !== illegalConstructorKey) webidl.illegalConstructor();
    this[webidl.brand] = webidl.brand;
    this.#name = name;
    this.#entryType = entryType;
    this.#startTime = startTime;
    this.#duration = duration;
  }

  get name() {
    webidl.assertBranded(this, PerformanceEntryPrototype);
    return this.#name;
  }

  get entryType() {
    webidl.assertBranded(this, PerformanceEntryPrototype);
    return this.#entryType;
  }

  get startTime() {
    webidl.assertBranded(this, PerformanceEntryPrototype);
    return this.#startTime;
  }

  get duration() {
    webidl.assertBranded(this, PerformanceEntryPrototype);
    return this.#duration;
  }

  toJSON() {
    webidl.assertBranded(this, PerformanceEntryPrototype);
    return {
      name: this.#name,
      entryType: this.#entryType,
      startTime: this.#startTime,
      duration: this.#duration,
    };
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(PerformanceEntryPrototype, this),
      keys: ["name", "entryType", "startTime", "duration"],
    }), options);
  }
}
webidl.configureInterface(PerformanceEntry);
const PerformanceEntryPrototype = PerformanceEntry.prototype;

const convertMarkOptions = webidl.createDictionaryConverter("PerformanceMarkOptions", [
  { key: "detail", converter: converters.any },
  { key: "startTime", converter: converters.DOMHighResTimeStamp },
]);

class PerformanceMark extends PerformanceEntry {
  #detail = null;

  constructor(name, options = undefined) {
    const prefix = webidl.failedToConstruct("PerformanceMark");
    webidl.requiredArguments(arguments.length, 1, prefix);
    name = converters.DOMString(name, prefix, webidl.argumentContext(1));
    options = convertMarkOptions(options, prefix, webidl.argumentContext(2));
    const startTime = options.startTime ?? now();
    if (startTime < 0) throw new TypeError(msg.kNegativeTimestamp);
    super(name, "mark", startTime, 0, illegalConstructorKey);
    this.#detail = options.detail === undefined ? null : structuredClone(options.detail);
  }

  get detail() {
    webidl.assertBranded(this, PerformanceMarkPrototype);
    return this.#detail;
  }

  toJSON() {
    webidl.assertBranded(this, PerformanceMarkPrototype);
    return { ...super.toJSON(), detail: this.#detail };
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(PerformanceMarkPrototype, this),
      keys: ["name", "entryType", "startTime", "duration", "detail"],
    }), options);
  }
}
webidl.configureInterface(PerformanceMark);
const PerformanceMarkPrototype = PerformanceMark.prototype;

class PerformanceMeasure extends PerformanceEntry {
  #detail = null;

  constructor(name = null, startTime = null, duration = null, detail = null,
              key = undefined) {
    if (key !== illegalConstructorKey) webidl.illegalConstructor();
    super(name, "measure", startTime, duration, key);
    this.#detail = detail;
  }

  get detail() {
    webidl.assertBranded(this, PerformanceMeasurePrototype);
    return this.#detail;
  }

  toJSON() {
    webidl.assertBranded(this, PerformanceMeasurePrototype);
    return { ...super.toJSON(), detail: this.#detail };
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(PerformanceMeasurePrototype, this),
      keys: ["name", "entryType", "startTime", "duration", "detail"],
    }), options);
  }
}
webidl.configureInterface(PerformanceMeasure);
const PerformanceMeasurePrototype = PerformanceMeasure.prototype;

// ---- Performance -----------------------------------------------------------------------------

const convertMarkName = (V, prefix, context) =>
  typeof V === "number" ? converters.DOMHighResTimeStamp(V, prefix, context)
    : converters.DOMString(V, prefix, context);

const convertMeasureOptions = webidl.createDictionaryConverter("PerformanceMeasureOptions", [
  { key: "detail", converter: converters.any },
  { key: "start", converter: convertMarkName },
  { key: "duration", converter: converters.DOMHighResTimeStamp },
  { key: "end", converter: convertMarkName },
]);

class Performance extends EventTarget {
  constructor(key = undefined) {
    if (key !== illegalConstructorKey) webidl.illegalConstructor();
    super();
  }

  get timeOrigin() {
    webidl.assertBranded(this, PerformancePrototype);
    return timeOrigin;
  }

  now() {
    webidl.assertBranded(this, PerformancePrototype);
    return now();
  }

  toJSON() {
    webidl.assertBranded(this, PerformancePrototype);
    return { timeOrigin };
  }

  mark(markName, markOptions = undefined) {
    webidl.assertBranded(this, PerformancePrototype);
    const prefix = webidl.failedToExecute("mark", "Performance");
    webidl.requiredArguments(arguments.length, 1, prefix);
    const entry = new PerformanceMark(markName, markOptions);
    ArrayPrototypePush(performanceEntries, entry);
    return entry;
  }

  measure(measureName, startOrMeasureOptions = undefined, endMark = undefined) {
    webidl.assertBranded(this, PerformancePrototype);
    const prefix = webidl.failedToExecute("measure", "Performance");
    webidl.requiredArguments(arguments.length, 1, prefix);
    measureName = converters.DOMString(measureName, prefix, webidl.argumentContext(1));
    let options = null;
    let startMark;
    if (startOrMeasureOptions !== null && typeof startOrMeasureOptions === "object") {
      options = convertMeasureOptions(startOrMeasureOptions, prefix, webidl.argumentContext(2));
    } else if (startOrMeasureOptions !== undefined) {
      startMark = converters.DOMString(startOrMeasureOptions, prefix, webidl.argumentContext(2));
    }
    if (endMark !== undefined) {
      endMark = converters.DOMString(endMark, prefix, webidl.argumentContext(3));
    }
    const has = (key) => options !== null && ReflectHas(options, key);
    if (options !== null && ObjectKeys(options).length > 0) {
      if (endMark !== undefined) throw new TypeError(msg.kMeasureEndMarkWithOptions);
      if (!has("start") && !has("end")) throw new TypeError(msg.kMeasureNeedsStartOrEnd);
      if (has("start") && has("duration") && has("end")) {
        throw new TypeError(msg.kMeasureOverSpecified);
      }
    }

    let endTime;
    if (endMark !== undefined) endTime = convertMarkToTimestamp(endMark);
    else if (has("end")) endTime = convertMarkToTimestamp(options.end);
    else if (has("start") && has("duration")) {
      endTime = convertMarkToTimestamp(options.start) + options.duration;
    } else endTime = now();

    let startTime;
    if (has("start")) startTime = convertMarkToTimestamp(options.start);
    else if (has("duration") && has("end")) startTime = endTime - options.duration;
    else if (startMark !== undefined) startTime = convertMarkToTimestamp(startMark);
    else startTime = 0;

    const detail = has("detail") ? structuredClone(options.detail) : null;
    const entry = new PerformanceMeasure(measureName, startTime, endTime - startTime, detail,
      illegalConstructorKey);
    ArrayPrototypePush(performanceEntries, entry);
    return entry;
  }

  getEntries() {
    webidl.assertBranded(this, PerformancePrototype);
    return byStartTime(performanceEntries);
  }

  getEntriesByName(name, type = undefined) {
    webidl.assertBranded(this, PerformancePrototype);
    const prefix = webidl.failedToExecute("getEntriesByName", "Performance");
    webidl.requiredArguments(arguments.length, 1, prefix);
    name = converters.DOMString(name, prefix, webidl.argumentContext(1));
    if (type !== undefined) type = converters.DOMString(type, prefix, webidl.argumentContext(2));
    return byStartTime(filterEntries(name, type));
  }

  getEntriesByType(type) {
    webidl.assertBranded(this, PerformancePrototype);
    const prefix = webidl.failedToExecute("getEntriesByType", "Performance");
    webidl.requiredArguments(arguments.length, 1, prefix);
    type = converters.DOMString(type, prefix, webidl.argumentContext(1));
    return byStartTime(filterEntries(undefined, type));
  }

  clearMarks(markName = undefined) {
    webidl.assertBranded(this, PerformancePrototype);
    this.#clear("mark", markName, "clearMarks");
  }

  clearMeasures(measureName = undefined) {
    webidl.assertBranded(this, PerformancePrototype);
    this.#clear("measure", measureName, "clearMeasures");
  }

  #clear(type, name, method) {
    if (name !== undefined) {
      name = converters.DOMString(name, webidl.failedToExecute(method, "Performance"),
        webidl.argumentContext(1));
    }
    performanceEntries = ArrayPrototypeFilter(performanceEntries, (entry) =>
      entry.entryType !== type || (name !== undefined && entry.name !== name));
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(PerformancePrototype, this),
      keys: ["timeOrigin"],
    }), options);
  }
}
webidl.configureInterface(Performance);
const PerformancePrototype = Performance.prototype;

const performance = new Performance(illegalConstructorKey);

export {
  Performance,
  performance,
  PerformanceEntry,
  PerformanceMark,
  PerformanceMeasure,
  setTimeOrigin,
};
