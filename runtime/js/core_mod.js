// The runtime core as built-in modules see it: "ext:core/mod.js". Scripts never reach it.
import {
  op_load_lazy_module,
  op_print,
  op_register_error_builder,
  op_register_error_class,
} from "ext:core/ops";

// Untouchable copies of the built-ins, taken before any script runs: a static `X.f` becomes
// `XF`, a prototype method `X.prototype.f` becomes `XPrototypeF(self, ...args)`, a prototype
// getter becomes `XPrototypeGetF(self)`, and the constructor itself stays `X`.
const primordials = { __proto__: null };
{
  const { apply, bind, call } = Function.prototype;
  const uncurryThis = bind.bind(call);
  const applyBind = bind.bind(apply);
  const capitalise = (key) => key[0].toUpperCase() + key.slice(1);

  const copyStatics = (source, prefix) => {
    for (const key of Reflect.ownKeys(source)) {
      if (typeof key !== "string" || key === "prototype" || key === "length" ||
          key === "name" || key === "caller" || key === "arguments") {
        continue;
      }
      const desc = Reflect.getOwnPropertyDescriptor(source, key);
      if (!("value" in desc)) continue;
      const value = desc.value;
      primordials[`${prefix}${capitalise(key)}`] =
        typeof value === "function" ? bind.call(value, source) : value;
    }
  };
  const copyPrototype = (proto, prefix) => {
    for (const key of Reflect.ownKeys(proto)) {
      if (key === "constructor") continue;
      const name = typeof key === "symbol"
        ? `Symbol${capitalise(key.description.replace(/^Symbol\./, ""))}`
        : capitalise(key);
      const desc = Reflect.getOwnPropertyDescriptor(proto, key);
      if ("value" in desc) {
        if (typeof desc.value === "function") {
          primordials[`${prefix}${name}`] = uncurryThis(desc.value);
          primordials[`${prefix}${name}Apply`] = applyBind(desc.value);
        }
      } else {
        if (desc.get) primordials[`${prefix}Get${name}`] = uncurryThis(desc.get);
        if (desc.set) primordials[`${prefix}Set${name}`] = uncurryThis(desc.set);
      }
    }
  };

  for (const name of ["JSON", "Math", "Reflect", "Atomics"]) {
    if (globalThis[name] !== undefined) copyStatics(globalThis[name], name);
  }
  for (const name of [
    "AggregateError", "Array", "ArrayBuffer", "BigInt", "BigInt64Array", "BigUint64Array",
    "Boolean", "DataView", "Date", "Error", "EvalError", "FinalizationRegistry",
    "Float32Array", "Float64Array", "Function", "Int16Array", "Int32Array", "Int8Array", "Map",
    "Number", "Object", "Promise", "Proxy", "RangeError", "ReferenceError", "RegExp", "Set",
    "SharedArrayBuffer", "String", "Symbol", "SyntaxError", "TypeError", "URIError",
    "Uint16Array", "Uint32Array", "Uint8Array", "Uint8ClampedArray", "WeakMap", "WeakRef",
    "WeakSet",
  ]) {
    const ctor = globalThis[name];
    if (ctor === undefined) continue;
    primordials[name] = ctor;
    copyStatics(ctor, name);
    if (ctor.prototype) copyPrototype(ctor.prototype, `${name}Prototype`);
  }
  const TypedArray = Reflect.getPrototypeOf(Uint8Array);
  primordials.TypedArray = TypedArray;
  copyStatics(TypedArray, "TypedArray");
  copyPrototype(TypedArray.prototype, "TypedArrayPrototype");
  for (const name of ["decodeURI", "decodeURIComponent", "encodeURI", "encodeURIComponent",
                      "isFinite", "isNaN", "parseFloat", "parseInt"]) {
    primordials[name] = globalThis[name];
  }
  primordials.globalThis = globalThis;
  Object.freeze(primordials);
}

// The text V8 itself would give an error's stack: its string form, then one line per frame.
function prepareStackTrace(error, callSites) {
  let text;
  try {
    text = Error.prototype.toString.call(error);
  } catch {
    text = "<error>";
  }
  for (const site of callSites) text += `\n    at ${site}`;
  return text;
}

const core = Object.freeze({
  __proto__: null,
  // Writes `text` to stdout, or to stderr when `isErr` is true.
  print(text, isErr = false) {
    op_print(String(text), !!isErr);
  },
  // An operation error of class `name` is thrown as `new ctor(message)`.
  registerErrorClass(name, ctor) {
    op_register_error_class(String(name), ctor);
  },
  // An operation error of class `name` is thrown as `builder(message)`.
  registerErrorBuilder(name, builder) {
    op_register_error_builder(String(name), builder);
  },
  // Evaluates a built-in module on first use and returns its namespace.
  loadLazyModule(specifier) {
    return op_load_lazy_module(String(specifier));
  },
  // The descriptor of a writable, configurable, non-enumerable data property.
  propNonEnumerable(value) {
    return { value, writable: true, enumerable: false, configurable: true };
  },
  prepareStackTrace,
});

export { core, primordials };
