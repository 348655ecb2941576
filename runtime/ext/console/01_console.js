// The console: `inspect`, which formats any value the way a developer console shows it, the
// custom-inspect symbol and filtered views that built-in classes use to show themselves, and
// the `Console` class whose instance is the global `console`.
import { primordials } from "ext:core/mod.js";
import { op_console_now, op_console_promise_details, op_console_proxy_details }
  from "ext:core/ops";
import { brand } from "ext:webidl/00_webidl.js";
import * as msg from "ext:console/messages.js";

const {
  ArrayBufferIsView,
  ArrayBufferPrototypeGetByteLength,
  ArrayIsArray,
  ArrayPrototypeJoin,
  ArrayPrototypePush,
  BigIntPrototypeValueOf,
  BooleanPrototypeValueOf,
  DatePrototypeGetTime,
  DatePrototypeToISOString,
  ErrorPrototypeToString,
  FunctionPrototypeCall,
  FunctionPrototypeToString,
  MapPrototypeEntries,
  MapPrototypeGet,
  MapPrototypeGetSize,
  MapPrototypeHas,
  MapPrototypeSet,
  MathFloor,
  MathMax,
  MathMin,
  NumberIsNaN,
  NumberParseFloat,
  NumberParseInt,
  NumberPrototypeValueOf,
  ObjectGetOwnPropertyDescriptor,
  ObjectGetPrototypeOf,
  ObjectKeys,
  ObjectPrototypeHasOwnProperty,
  ObjectPrototypePropertyIsEnumerable,
  ObjectPrototypeToString,
  ReflectOwnKeys,
  RegExpPrototypeTest,
  RegExpPrototypeToString,
  SetPrototypeGetSize,
  SetPrototypeValues,
  String,
  StringPrototypeIncludes,
  StringPrototypePadStart,
  StringPrototypeRepeat,
  StringPrototypeReplace,
  StringPrototypeSlice,
  StringPrototypeSplit,
  StringPrototypeStartsWith,
  StringPrototypeValueOf,
  SymbolPrototypeToString,
  SymbolPrototypeValueOf,
  SymbolToStringTag,
  TypedArrayPrototypeGetLength,
  TypedArrayPrototypeGetSymbolToStringTag,
  WeakMap,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
} = primordials;

// Built-in classes define a display function under this symbol: called as
// `value[privateCustomInspect](inspect, options)`, it returns the text that shows the value.
// Scripts never see the symbol.
const privateCustomInspect = Symbol("privateCustomInspect");

const kDefaultOptions = {
  depth: 4,
  breakLength: 80,
  iterableLimit: 100,
};

// The running inspection (cycle detection, indentation) travels to nested custom inspections
// inside the options object under this key.
const kContext = Symbol("inspectContext");

function makeContext(options) {
  return {
    depth: options?.depth ?? kDefaultOptions.depth,
    breakLength: options?.breakLength ?? kDefaultOptions.breakLength,
    iterableLimit: options?.iterableLimit ?? kDefaultOptions.iterableLimit,
    indentation: 0,
    seen: [],
    circular: new Map(),
    level: 0,
  };
}

function inspect(value, options = undefined) {
  const ctx = options?.[kContext] ?? makeContext(options);
  return formatValue(ctx, value, ctx.level);
}

// ---- Filtered views --------------------------------------------------------------------------

const filteredViews = new WeakMap();

// A stand-in that `inspect` shows as `<Name> { key: value, ... }` with only `keys` of `object`
// (read through their getters). With `evaluate` false (a receiver that is not a real instance)
// it shows `object` itself without reading anything and without its custom display.
function createFilteredInspectProxy({ object, keys, evaluate }) {
  const stand = {};
  if (!evaluate) {
    WeakMapPrototypeSet(filteredViews, stand, { raw: object });
    return stand;
  }
  const shown = { __proto__: null };
  for (let i = 0; i < keys.length; ++i) shown[keys[i]] = object[keys[i]];
  WeakMapPrototypeSet(filteredViews, stand, { name: constructorName(object), shown });
  return stand;
}

// ---- Value formatting ------------------------------------------------------------------------

const isObjectLike = (v) => v !== null && (typeof v === "object" || typeof v === "function");

const kIdentifier = /^[a-zA-Z_$][a-zA-Z_$0-9]*$/;
const kStrEscape = /[\x00-\x1f\x7f\\]/g;
const kEscapes = {
  "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r", "\v": "\\v", "\\": "\\\\",
};

function quoteString(s) {
  let quote = '"';
  if (StringPrototypeIncludes(s, '"')) {
    if (!StringPrototypeIncludes(s, "'")) quote = "'";
    else if (!StringPrototypeIncludes(s, "`") && !StringPrototypeIncludes(s, "${")) quote = "`";
  }
  let escaped = StringPrototypeReplace(s, kStrEscape, (c) => kEscapes[c] ??
    `\\x${StringPrototypePadStart(c.charCodeAt(0).toString(16), 2, "0")}`);
  if (quote === '"' && StringPrototypeIncludes(escaped, '"')) {
    escaped = StringPrototypeReplace(escaped, /"/g, '\\"');
  }
  return `${quote}${escaped}${quote}`;
}

function formatNumber(n) {
  return n === 0 && 1 / n < 0 ? "-0" : `${n}`;
}

function formatPrimitive(value) {
  switch (typeof value) {
    case "string":
      return quoteString(value);
    case "number":
      return formatNumber(value);
    case "bigint":
      return `${value}n`;
    case "symbol":
      return SymbolPrototypeToString(value);
    default:
      return `${value}`;  // undefined, boolean
  }
}

function formatKey(key) {
  if (typeof key === "symbol") return `[${SymbolPrototypeToString(key)}]`;
  return RegExpPrototypeTest(kIdentifier, key) ? key : quoteString(key);
}

// The name of the nearest constructor on the prototype chain, or null.
function constructorName(object) {
  let proto = object;
  for (let i = 0; i < 1000 && proto !== null; ++i) {
    const desc = ObjectGetOwnPropertyDescriptor(proto, "constructor");
    if (desc !== undefined && typeof desc.value === "function" && desc.value.name !== "") {
      return desc.value.name;
    }
    proto = ObjectGetPrototypeOf(proto);
  }
  return null;
}

function safeToStringTag(value) {
  try {
    const tag = value[SymbolToStringTag];
    return typeof tag === "string" ? tag : "";
  } catch {
    return "";
  }
}

// "Name", "Name [Tag]", "[Object: null prototype]" ... followed by a space when not empty.
function prefixFor(name, tag, fallback, size = "") {
  if (name === null) {
    const base = `[${fallback}: ${msg.kNullPrototype}]`;
    return tag !== "" && tag !== fallback ? `${base} [${tag}] ` : `${base} `;
  }
  const withSize = `${name}${size}`;
  return tag !== "" && tag !== name ? `${withSize} [${tag}] ` : `${withSize} `;
}

function isClass(fn) {
  try {
    return StringPrototypeStartsWith(FunctionPrototypeToString(fn), "class");
  } catch {
    return false;
  }
}

function formatFunctionBase(fn) {
  const nameDesc = ObjectGetOwnPropertyDescriptor(fn, "name");
  const name = typeof nameDesc?.value === "string" ? nameDesc.value : "";
  if (isClass(fn)) {
    let text = `[class ${name === "" ? msg.kAnonymous : name}`;
    const superClass = ObjectGetPrototypeOf(fn);
    if (superClass !== null && typeof superClass === "function" && superClass.name) {
      text += ` extends ${superClass.name}`;
    }
    return `${text}]`;
  }
  let kind = "Function";
  const tag = StringPrototypeSlice(ObjectPrototypeToString(fn), 8, -1);
  if (tag === "AsyncFunction" || tag === "GeneratorFunction" ||
      tag === "AsyncGeneratorFunction") {
    kind = tag;
  }
  return name === "" ? `[${kind} ${msg.kAnonymous}]` : `[${kind}: ${name}]`;
}

function formatValue(ctx, value, level) {
  if (!isObjectLike(value)) return formatPrimitive(value);

  const proxy = op_console_proxy_details(value);
  if (proxy !== undefined) {
    if (proxy === null) return msg.kRevokedProxy;
    return formatValue(ctx, proxy, level);
  }

  const view = WeakMapPrototypeGet(filteredViews, value);
  if (view !== undefined) {
    if (view.raw !== undefined) return formatObject(ctx, view.raw, level);
    return formatShown(ctx, view, level);
  }

  const custom = value[privateCustomInspect];
  if (typeof custom === "function") {
    const options = {
      depth: ctx.depth,
      breakLength: ctx.breakLength,
      iterableLimit: ctx.iterableLimit,
      [kContext]: { ...ctx, level },
    };
    return `${FunctionPrototypeCall(custom, value, inspect, options)}`;
  }

  return formatObject(ctx, value, level);
}

function formatShown(ctx, view, level) {
  const entries = [];
  const keys = ObjectKeys(view.shown);
  ctx.indentation += 2;
  for (let i = 0; i < keys.length; ++i) {
    ArrayPrototypePush(entries,
      `${formatKey(keys[i])}: ${formatValue(ctx, view.shown[keys[i]], level + 1)}`);
  }
  ctx.indentation -= 2;
  const prefix = view.name === null ? "" : `${view.name} `;
  return reduceToSingleString(ctx, entries, prefix, ["{", "}"]);
}

function formatObject(ctx, value, level) {
  if (ctx.seen.includes(value)) {
    let id = MapPrototypeGet(ctx.circular, value);
    if (id === undefined) {
      id = MapPrototypeGetSize(ctx.circular) + 1;
      MapPrototypeSet(ctx.circular, value, id);
    }
    return msg.circular(id);
  }
  const text = formatRaw(ctx, value, level);
  const id = MapPrototypeGet(ctx.circular, value);
  return id === undefined ? text : `${msg.reference(id)} ${text}`;
}

// Own enumerable properties of `value` other than `skip` (array indices, for instance).
function propertyEntries(ctx, value, level, skip) {
  const entries = [];
  const keys = ReflectOwnKeys(value);
  for (let i = 0; i < keys.length; ++i) {
    const key = keys[i];
    // The brand marks objects that interfaces made; it is not part of what they show.
    if (key === brand || (skip !== undefined && skip(key))) continue;
    if (!ObjectPrototypePropertyIsEnumerable(value, key)) continue;
    const desc = ObjectGetOwnPropertyDescriptor(value, key);
    let shown;
    if (desc.get !== undefined || desc.set !== undefined) {
      shown = desc.get !== undefined
        ? (desc.set !== undefined ? msg.kGetterSetter : msg.kGetter)
        : msg.kSetter;
    } else {
      shown = formatValue(ctx, desc.value, level + 1);
    }
    ArrayPrototypePush(entries, `${formatKey(key)}: ${shown}`);
  }
  return entries;
}

const isArrayIndex = (key) =>
  typeof key === "string" && RegExpPrototypeTest(/^(0|[1-9][0-9]*)$/, key) &&
  +key < 4294967295;

function formatArrayEntries(ctx, array, level) {
  const entries = [];
  const length = array.length;
  const shown = length < ctx.iterableLimit ? length : ctx.iterableLimit;
  let holes = 0;
  for (let i = 0; i < shown; ++i) {
    if (!ObjectPrototypeHasOwnProperty(array, i)) {
      ++holes;
      continue;
    }
    if (holes > 0) {
      ArrayPrototypePush(entries, msg.emptyItems(holes));
      holes = 0;
    }
    ArrayPrototypePush(entries, formatValue(ctx, array[i], level + 1));
  }
  if (holes > 0) ArrayPrototypePush(entries, msg.emptyItems(holes));
  if (length > shown) ArrayPrototypePush(entries, msg.moreItems(length - shown));
  return entries;
}

function formatTypedArrayEntries(ctx, array) {
  const entries = [];
  const length = TypedArrayPrototypeGetLength(array);
  const shown = length < ctx.iterableLimit ? length : ctx.iterableLimit;
  for (let i = 0; i < shown; ++i) ArrayPrototypePush(entries, formatPrimitive(array[i]));
  if (length > shown) ArrayPrototypePush(entries, msg.moreItems(length - shown));
  return entries;
}

function formatIterableEntries(ctx, iterator, size, level, isMap) {
  const entries = [];
  let count = 0;
  for (const item of iterator) {
    if (count++ >= ctx.iterableLimit) break;
    ArrayPrototypePush(entries, isMap
      ? `${formatValue(ctx, item[0], level + 1)} => ${formatValue(ctx, item[1], level + 1)}`
      : formatValue(ctx, item, level + 1));
  }
  if (size > ctx.iterableLimit) ArrayPrototypePush(entries, msg.moreItems(size - ctx.iterableLimit));
  return entries;
}

function formatError(ctx, error, level) {
  let stack;
  try {
    stack = error.stack;
  } catch {
    stack = undefined;
  }
  let text;
  if (typeof stack === "string" && stack !== "") {
    text = stack;
  } else {
    try {
      text = ErrorPrototypeToString(error);
    } catch {
      text = "Error";
    }
  }
  if (ObjectPrototypeHasOwnProperty(error, "cause")) {
    ctx.seen.push(error);
    text += `\n${msg.kCausedBy}${formatValue(ctx, error.cause, level + 1)}`;
    ctx.seen.pop();
  }
  if (ctx.indentation > 0) {
    const pad = StringPrototypeRepeat(" ", ctx.indentation);
    text = ArrayPrototypeJoin(StringPrototypeSplit(text, "\n"), `\n${pad}`);
  }
  return text;
}

// The brackets-and-entries shape of an object kind, or null for a value shown without braces.
function formatRaw(ctx, value, level) {
  const name = constructorName(value);
  const tag = safeToStringTag(value);
  let prefix = "";
  let braces = ["{", "}"];
  let entries;
  let base = "";
  let skip;

  const beyondDepth = level > ctx.depth;

  if (typeof value === "function") {
    base = formatFunctionBase(value);
    skip = (key) => key === "prototype";
    if (beyondDepth) return base;
  } else if (ArrayIsArray(value)) {
    prefix = name === "Array" ? "" : prefixFor(name, tag, "Array", `(${value.length})`);
    braces = ["[", "]"];
    if (beyondDepth) return `[${name ?? "Array"}]`;
    ctx.seen.push(value);
    ctx.indentation += 2;
    entries = formatArrayEntries(ctx, value, level);
    ctx.indentation -= 2;
    ctx.seen.pop();
    skip = (key) => isArrayIndex(key) || key === "length";
  } else if (ArrayBufferIsView(value) && TypedArrayPrototypeGetSymbolToStringTag(value)) {
    const kind = TypedArrayPrototypeGetSymbolToStringTag(value);
    prefix = `${name ?? kind}(${TypedArrayPrototypeGetLength(value)}) `;
    braces = ["[", "]"];
    if (beyondDepth) return `[${kind}]`;
    entries = formatTypedArrayEntries(ctx, value);
    skip = isArrayIndex;
  } else if (isMap(value)) {
    const size = MapPrototypeGetSize(value);
    prefix = prefixFor(name, tag, "Map", `(${size})`);
    if (beyondDepth) return `[${name ?? "Map"}]`;
    ctx.seen.push(value);
    ctx.indentation += 2;
    entries = formatIterableEntries(ctx, MapPrototypeEntries(value), size, level, true);
    ctx.indentation -= 2;
    ctx.seen.pop();
  } else if (isSet(value)) {
    const size = SetPrototypeGetSize(value);
    prefix = prefixFor(name, tag, "Set", `(${size})`);
    if (beyondDepth) return `[${name ?? "Set"}]`;
    ctx.seen.push(value);
    ctx.indentation += 2;
    entries = formatIterableEntries(ctx, SetPrototypeValues(value), size, level, false);
    ctx.indentation -= 2;
    ctx.seen.pop();
  } else if (isError(value)) {
    base = formatError(ctx, value, level);
    skip = (key) => key === "stack" || key === "message";
    if (beyondDepth) return base;
  } else if (isDate(value)) {
    const time = DatePrototypeGetTime(value);
    base = NumberIsNaN(time) ? msg.kInvalidDate : DatePrototypeToISOString(value);
    if (beyondDepth) return base;
  } else if (isRegExp(value)) {
    base = RegExpPrototypeToString(value);
    if (beyondDepth) return base;
  } else if (isArrayBuffer(value)) {
    const bytes = new Uint8Array(value);
    const shown = [];
    const count = bytes.length < 50 ? bytes.length : 50;
    for (let i = 0; i < count; ++i) {
      ArrayPrototypePush(shown, StringPrototypePadStart(bytes[i].toString(16), 2, "0"));
    }
    if (bytes.length > count) ArrayPrototypePush(shown, msg.moreItems(bytes.length - count));
    prefix = `${name ?? "ArrayBuffer"} `;
    if (beyondDepth) return `[${name ?? "ArrayBuffer"}]`;
    entries = [`${msg.kUint8Contents}: <${ArrayPrototypeJoin(shown, " ")}>`,
      `byteLength: ${ArrayBufferPrototypeGetByteLength(value)}`];
  } else if (isBoxed(value)) {
    base = formatBoxed(value);
    skip = (key) => isArrayIndex(key) || key === "length";
    if (beyondDepth) return base;
  } else {
    const promise = op_console_promise_details(value);
    if (promise !== undefined) {
      prefix = prefixFor(name, tag, "Promise");
      if (beyondDepth) return `[${name ?? "Promise"}]`;
      ctx.seen.push(value);
      ctx.indentation += 2;
      const [state, result] = promise;
      entries = [state === 0 ? msg.kPending
        : state === 2 ? `${msg.kRejected} ${formatValue(ctx, result, level + 1)}`
        : formatValue(ctx, result, level + 1)];
      ctx.indentation -= 2;
      ctx.seen.pop();
    } else if (isWeakCollection(value)) {
      prefix = prefixFor(name, tag, tag);
      entries = [msg.kItemsUnknown];
    } else if (name === null && tag === "Module") {
      prefix = `[Module: ${msg.kNullPrototype}] `;
    } else {
      prefix = name === "Object" ? (tag !== "" ? `Object [${tag}] ` : "")
        : prefixFor(name, tag, "Object");
      if (beyondDepth) return `[${name ?? "Object"}]`;
    }
  }

  ctx.seen.push(value);
  ctx.indentation += 2;
  const properties = propertyEntries(ctx, value, level, skip);
  ctx.indentation -= 2;
  ctx.seen.pop();

  if (entries === undefined) {
    if (base !== "") {
      if (properties.length === 0) return base;
      return reduceToSingleString(ctx, properties, `${base} `, braces);
    }
    entries = properties;
  } else {
    for (let i = 0; i < properties.length; ++i) ArrayPrototypePush(entries, properties[i]);
  }
  return reduceToSingleString(ctx, entries, prefix, braces);
}

// One line when everything fits within the break length and no entry spans lines; else one
// entry per line, indented two spaces past the current level.
function reduceToSingleString(ctx, entries, prefix, braces) {
  if (entries.length === 0) return `${prefix}${braces[0]}${braces[1]}`;
  let total = prefix.length + braces[0].length + ctx.indentation;
  let multiline = false;
  for (let i = 0; i < entries.length; ++i) {
    total += entries[i].length + 2;
    if (StringPrototypeIncludes(entries[i], "\n")) multiline = true;
  }
  if (!multiline && total + braces[1].length <= ctx.breakLength) {
    return `${prefix}${braces[0]} ${ArrayPrototypeJoin(entries, ", ")} ${braces[1]}`;
  }
  const indent = StringPrototypeRepeat(" ", ctx.indentation);
  const lines = braces[0] === "[" && !multiline ? groupShortEntries(ctx, entries) : entries;
  return `${prefix}${braces[0]}\n${indent}  ${ArrayPrototypeJoin(lines, `,\n${indent}  `)}\n${indent}${braces[1]}`;
}

// Long lists of short items go several to a line in aligned columns (numbers to the right),
// so that a big array does not print one item per line. A trailing "more items" note keeps
// its own line.
function groupShortEntries(ctx, entries) {
  let count = entries.length;
  if (count > 0 && StringPrototypeStartsWith(entries[count - 1], "... ")) --count;
  if (count <= 6) return entries;
  let width = 0;
  for (let i = 0; i < count; ++i) {
    if (entries[i].length > kGroupedEntryMax) return entries;
    width = MathMax(width, entries[i].length);
  }
  const columns = MathMax(1, MathMin(kGroupedColumnsMax,
    MathFloor((ctx.breakLength - ctx.indentation) / (width + 2))));
  if (columns === 1) return entries;
  const lines = [];
  for (let start = 0; start < count; start += columns) {
    const cells = [];
    for (let i = start; i < start + columns && i < count; ++i) {
      const entry = entries[i];
      ArrayPrototypePush(cells, RegExpPrototypeTest(kNumeric, entry)
        ? StringPrototypePadStart(entry, width, " ")
        : primordials.StringPrototypePadEnd(entry, width, " "));
    }
    // Only the line's own padding between cells; nothing trails the last one.
    ArrayPrototypePush(lines, primordials.StringPrototypeTrimEnd(ArrayPrototypeJoin(cells, ", ")));
  }
  for (let i = count; i < entries.length; ++i) ArrayPrototypePush(lines, entries[i]);
  return lines;
}

const kGroupedEntryMax = 16;
const kGroupedColumnsMax = 16;
const kNumeric = /^-?[0-9.e+\-]+n?$|^-?Infinity$|^NaN$/;

// ---- Kind checks through the built-ins' own receiver checks ----------------------------------

const tryCall = (fn, value) => {
  try {
    fn(value);
    return true;
  } catch {
    return false;
  }
};

const isMap = (v) => tryCall(MapPrototypeGetSize, v);
const isSet = (v) => tryCall(SetPrototypeGetSize, v);
const isDate = (v) => tryCall(DatePrototypeGetTime, v);
const isRegExp = (v) => ObjectPrototypeToString(v) === "[object RegExp]" &&
  tryCall(primordials.RegExpPrototypeGetSource, v);
const isArrayBuffer = (v) => tryCall(ArrayBufferPrototypeGetByteLength, v);
const isWeakCollection = (v) => tryCall(primordials.WeakMapPrototypeHas, v) ||
  tryCall(primordials.WeakSetPrototypeHas, v);

function isError(v) {
  // Native errors and objects that inherit from Error.prototype.
  return ObjectPrototypeToString(v) === "[object Error]" ||
    primordials.ObjectPrototypeIsPrototypeOf(primordials.Error.prototype, v);
}

const boxedKinds = [
  ["Number", NumberPrototypeValueOf, formatNumber],
  ["String", StringPrototypeValueOf, quoteString],
  ["Boolean", BooleanPrototypeValueOf, (b) => `${b}`],
  ["Symbol", SymbolPrototypeValueOf, SymbolPrototypeToString],
  ["BigInt", BigIntPrototypeValueOf, (b) => `${b}n`],
];

function isBoxed(v) {
  for (let i = 0; i < boxedKinds.length; ++i) {
    if (tryCall(boxedKinds[i][1], v)) return true;
  }
  return false;
}

function formatBoxed(v) {
  for (let i = 0; i < boxedKinds.length; ++i) {
    const [kind, valueOf, format] = boxedKinds[i];
    if (tryCall(valueOf, v)) return `[${kind}: ${format(valueOf(v))}]`;
  }
  return "";
}

// ---- Console ---------------------------------------------------------------------------------

// Formats console arguments: a leading string may hold %s %d %i %f %o %O %c %% directives;
// the remaining arguments follow, strings as they are and other values inspected.
function formatArgs(args) {
  let first = 0;
  let text = "";
  if (typeof args[0] === "string" && args.length > 1) {
    const format = args[0];
    let next = 1;
    let last = 0;
    for (let i = 0; i < format.length - 1; ++i) {
      if (format[i] !== "%") continue;
      const directive = format[i + 1];
      let replacement;
      if (directive === "%") {
        replacement = "%";
      } else if (next < args.length) {
        const arg = args[next];
        switch (directive) {
          case "s":
            replacement = typeof arg === "string" ? arg
              : typeof arg === "bigint" ? `${arg}n`
              : isObjectLike(arg) ? inspect(arg, { depth: 1 }) : String(arg);
            break;
          case "d":
          case "i": {
            if (typeof arg === "bigint") {
              replacement = `${arg}n`;
            } else if (typeof arg === "symbol") {
              replacement = "NaN";
            } else {
              replacement = formatNumber(directive === "d" ? +arg : NumberParseInt(arg));
            }
            break;
          }
          case "f":
            replacement = typeof arg === "symbol" ? "NaN" : formatNumber(NumberParseFloat(arg));
            break;
          case "o":
          case "O":
            replacement = inspect(arg);
            break;
          case "c":
            replacement = "";
            break;
          default:
            continue;
        }
        ++next;
      } else {
        continue;
      }
      text += StringPrototypeSlice(format, last, i) + replacement;
      last = i + 2;
      ++i;
    }
    text += StringPrototypeSlice(format, last);
    first = next;
    for (let i = first; i < args.length; ++i) text += ` ${formatArg(args[i])}`;
    return text;
  }
  for (let i = first; i < args.length; ++i) {
    text += (i === first ? "" : " ") + formatArg(args[i]);
  }
  return text;
}

const formatArg = (arg) => (typeof arg === "string" ? arg : inspect(arg));

function renderTable(header, rows) {
  const widths = header.map((h, i) =>
    MathMax(h.length, ...rows.map((row) => (row[i] ?? "").length)) + 2);
  const line = (left, mid, right) =>
    left + ArrayPrototypeJoin(widths.map((w) => StringPrototypeRepeat("─", w)), mid) + right;
  const cells = (row) =>
    "│" + ArrayPrototypeJoin(widths.map((w, i) => {
      const cell = row[i] ?? "";
      const space = w - cell.length;
      const left = space >> 1;
      return StringPrototypeRepeat(" ", left) + cell + StringPrototypeRepeat(" ", space - left);
    }), "│") + "│";
  const out = [line("┌", "┬", "┐"), cells(header), line("├", "┼", "┤")];
  for (const row of rows) ArrayPrototypePush(out, cells(row));
  ArrayPrototypePush(out, line("└", "┴", "┘"));
  return ArrayPrototypeJoin(out, "\n");
}

function tableOf(data, properties) {
  const cell = (v) => inspect(v, { depth: 1, breakLength: Infinity });
  const indexKeys = [];
  const rows = [];
  if (isMap(data)) {
    for (const [key, value] of MapPrototypeEntries(data)) {
      ArrayPrototypePush(indexKeys, cell(key));
      ArrayPrototypePush(rows, value);
    }
  } else if (isSet(data)) {
    let i = 0;
    for (const value of SetPrototypeValues(data)) {
      ArrayPrototypePush(indexKeys, `${i++}`);
      ArrayPrototypePush(rows, value);
    }
  } else {
    for (const key of ObjectKeys(data)) {
      ArrayPrototypePush(indexKeys, key);
      ArrayPrototypePush(rows, data[key]);
    }
  }
  const columns = [];
  let hasValues = false;
  for (const row of rows) {
    if (isObjectLike(row) && typeof row !== "function") {
      for (const key of ObjectKeys(row)) {
        if (!columns.includes(key) && (properties === undefined || properties.includes(key))) {
          ArrayPrototypePush(columns, key);
        }
      }
    } else {
      hasValues = true;
    }
  }
  if (properties !== undefined) {
    columns.length = 0;
    for (const key of properties) ArrayPrototypePush(columns, key);
  }
  const firstHeader = isSet(data) ? msg.kTableIterationIndex : msg.kTableIndex;
  const header = [firstHeader, ...columns];
  if (hasValues) ArrayPrototypePush(header, msg.kTableValues);
  const body = rows.map((row, r) => {
    const out = [indexKeys[r]];
    const isRowObject = isObjectLike(row) && typeof row !== "function";
    for (const key of columns) {
      out.push(isRowObject && ObjectPrototypeHasOwnProperty(row, key) ? cell(row[key]) : "");
    }
    if (hasValues) out.push(isRowObject ? "" : cell(row));
    return out;
  });
  return renderTable(header, body);
}

// The stack of the caller of a console method, without the method's own frames.
function callerStack() {
  const holder = {};
  primordials.ErrorCaptureStackTrace(holder, callerStack);
  const lines = StringPrototypeSplit(`${holder.stack}`, "\n");
  // Line 0 is the error line, line 1 the console method itself.
  return ArrayPrototypeJoin(lines.slice(2), "\n");
}

class Console {
  #printFunc;
  #indent = "";
  #timers = new Map();
  #counts = new Map();

  // `printFunc(text, isErr)` writes text to stdout, or to stderr when isErr is true.
  constructor(printFunc) {
    this.#printFunc = printFunc;
    // The methods work without a receiver (`const { log } = console`), as a console's do.
    const methods = {
      log: (...args) => this.#print(formatArgs(args), false),
      info: (...args) => this.#print(formatArgs(args), false),
      debug: (...args) => this.#print(formatArgs(args), false),
      dirxml: (...args) => this.#print(formatArgs(args), false),
      warn: (...args) => this.#print(formatArgs(args), true),
      error: (...args) => this.#print(formatArgs(args), true),
      dir: (value = undefined, options = {}) => this.#print(inspect(value, options), false),
      assert: (condition = false, ...args) => {
        if (condition) return;
        if (args.length === 0) {
          this.#print(msg.kAssertionFailed, true);
        } else if (typeof args[0] === "string") {
          args[0] = `${msg.kAssertionFailed}: ${args[0]}`;
          this.#print(formatArgs(args), true);
        } else {
          this.#print(formatArgs([`${msg.kAssertionFailed}:`, ...args]), true);
        }
      },
      trace: (...args) => {
        const message = formatArgs(args);
        const head = message === "" ? msg.kTrace : `${msg.kTrace}: ${message}`;
        this.#print(`${head}\n${callerStack()}`, true);
      },
      table: (data = undefined, properties = undefined) => {
        if (!isObjectLike(data)) {
          this.#print(formatArgs([data]), false);
          return;
        }
        this.#print(tableOf(data, properties), false);
      },
      time: (label = "default") => {
        label = `${label}`;
        if (MapPrototypeHas(this.#timers, label)) {
          this.#print(msg.timerExists(label), true);
          return;
        }
        MapPrototypeSet(this.#timers, label, op_console_now());
      },
      timeLog: (label = "default", ...args) => {
        label = `${label}`;
        if (!MapPrototypeHas(this.#timers, label)) {
          this.#print(msg.timerMissing(label), true);
          return;
        }
        const elapsed = msg.timerElapsed(label, elapsedText(MapPrototypeGet(this.#timers, label)));
        this.#print(args.length === 0 ? elapsed : `${elapsed} ${formatArgs(args)}`, false);
      },
      timeEnd: (label = "default") => {
        label = `${label}`;
        if (!MapPrototypeHas(this.#timers, label)) {
          this.#print(msg.timerMissing(label), true);
          return;
        }
        const start = MapPrototypeGet(this.#timers, label);
        this.#timers.delete(label);
        this.#print(msg.timerElapsed(label, elapsedText(start)), false);
      },
      count: (label = "default") => {
        label = `${label}`;
        const count = (MapPrototypeGet(this.#counts, label) ?? 0) + 1;
        MapPrototypeSet(this.#counts, label, count);
        this.#print(msg.counted(label, count), false);
      },
      countReset: (label = "default") => {
        label = `${label}`;
        if (!MapPrototypeHas(this.#counts, label)) {
          this.#print(msg.countMissing(label), true);
          return;
        }
        MapPrototypeSet(this.#counts, label, 0);
      },
      group: (...label) => {
        if (label.length > 0) this.#print(formatArgs(label), false);
        this.#indent += "  ";
      },
      groupCollapsed: (...label) => methods.group(...label),
      groupEnd: () => {
        this.#indent = StringPrototypeSlice(this.#indent, 2);
      },
      clear: () => {
        this.#indent = "";
      },
    };
    for (const key of ObjectKeys(methods)) {
      primordials.ObjectDefineProperty(this, key, {
        value: methods[key], writable: true, enumerable: true, configurable: true,
      });
    }
  }

  #print(text, isErr) {
    if (this.#indent !== "") {
      text = this.#indent +
        ArrayPrototypeJoin(StringPrototypeSplit(text, "\n"), `\n${this.#indent}`);
    }
    this.#printFunc(`${text}\n`, isErr);
  }

  get [SymbolToStringTag]() {
    return "console";
  }
}

function elapsedText(start) {
  const ms = op_console_now() - start;
  return `${+ms.toFixed(3)}`;
}

export { Console, createFilteredInspectProxy, formatArgs, inspect, privateCustomInspect };
