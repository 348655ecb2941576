// WebIDL conversions and interface helpers shared by the built-in modules: the type
// converters, the builders of enumeration, dictionary, sequence, record, nullable and interface
// converters, branding, and the set-like and pair-iterable mixins.
//
// A converter is called as `converter(value, prefix, context, options)`: `prefix` names the
// failing call ("Failed to construct 'ImageData'"), `context` the value ("Argument 1"), and
// `options` carries the extended attributes ({ enforceRange, clamp, allowShared }). A failure
// is a TypeError "<prefix>: <context> <kind text>".
import { primordials } from "ext:core/mod.js";
import * as msg from "ext:webidl/messages.js";

const {
  ArrayBufferIsView,
  ArrayBufferPrototypeGetByteLength,
  ArrayPrototypePush,
  ArrayPrototypeSort,
  BigInt,
  BigIntAsIntN,
  BigIntAsUintN,
  DataViewPrototypeGetBuffer,
  Error,
  FunctionPrototypeCall,
  MathFloor,
  MathFround,
  MathMax,
  MathMin,
  MathTrunc,
  Number,
  NumberIsFinite,
  NumberIsNaN,
  ObjectCreate,
  ObjectDefineProperties,
  ObjectDefineProperty,
  ObjectGetOwnPropertyDescriptor,
  ObjectGetPrototypeOf,
  ObjectPrototypeIsPrototypeOf,
  ReflectHas,
  ReflectOwnKeys,
  RegExpPrototypeTest,
  SetPrototypeAdd,
  SetPrototypeClear,
  SetPrototypeDelete,
  SetPrototypeEntries,
  SetPrototypeGetSize,
  SetPrototypeHas,
  SetPrototypeValues,
  String,
  StringPrototypeCharCodeAt,
  StringPrototypeReplace,
  SymbolIterator,
  SymbolToStringTag,
  TypeError,
  TypedArrayPrototypeGetBuffer,
  TypedArrayPrototypeGetSymbolToStringTag,
} = primordials;

const SharedArrayBufferPrototypeGetByteLength = primordials.SharedArrayBufferPrototypeGetByteLength;

// ---- Errors and argument checks -------------------------------------------------------------

function makeException(ErrorType, kindText, prefix, context) {
  const where = context ? context : msg.kDefaultContext;
  return new ErrorType(`${prefix ? `${prefix}: ` : ""}${where} ${kindText}`);
}

function illegalConstructor() {
  throw new TypeError(msg.kIllegalConstructor);
}

// Throws the argument-count TypeError when fewer than `required` arguments were passed.
function requiredArguments(length, required, prefix) {
  if (length < required) {
    const text = msg.requiredArguments(required, length);
    throw new TypeError(prefix ? `${prefix}: ${text}` : text);
  }
}

// The WebIDL type of a script value.
function type(V) {
  if (V === null) return "Null";
  switch (typeof V) {
    case "undefined": return "Undefined";
    case "boolean": return "Boolean";
    case "number": return "Number";
    case "string": return "String";
    case "symbol": return "Symbol";
    case "bigint": return "BigInt";
    case "object":
    case "function":
    default:
      // Some engine-made objects report other typeof values; they are objects all the same.
      return "Object";
  }
}

const isObject = (V) => V !== null && (typeof V === "object" || typeof V === "function");

// ---- Branding -------------------------------------------------------------------------------

// Objects that an interface made itself carry this symbol as a property keyed by itself.
const brand = Symbol("[[webidl.brand]]");

function createBranded(Type) {
  const object = ObjectCreate(Type.prototype);
  object[brand] = brand;
  return object;
}

function assertBranded(self, prototype) {
  if (!ObjectPrototypeIsPrototypeOf(prototype, self) || self[brand] !== brand) {
    throw new TypeError(msg.kIllegalInvocation);
  }
}

// ---- Primitive types ------------------------------------------------------------------------

function toNumber(V, prefix, context) {
  if (typeof V === "bigint") throw makeException(TypeError, msg.kBigIntToNumber, prefix, context);
  return +V;
}

const censorNegativeZero = (x) => (x === 0 ? 0 : x);

// Rounds to the nearest integer, ties to even.
function evenRound(x) {
  const floor = MathFloor(x);
  const fraction = x - floor;
  if (fraction < 0.5) return censorNegativeZero(floor);
  if (fraction > 0.5) return censorNegativeZero(floor + 1);
  return censorNegativeZero(floor % 2 === 0 ? floor : floor + 1);
}

function createIntegerConversion(bitLength, signed) {
  let lowerBound;
  let upperBound;
  if (bitLength === 64) {
    upperBound = 2 ** 53 - 1;
    lowerBound = signed ? -(2 ** 53 - 1) : 0;
  } else if (signed) {
    lowerBound = -(2 ** (bitLength - 1));
    upperBound = 2 ** (bitLength - 1) - 1;
  } else {
    lowerBound = 0;
    upperBound = 2 ** bitLength - 1;
  }
  const twoToTheBitLength = 2 ** bitLength;
  const twoToOneLessThanTheBitLength = 2 ** (bitLength - 1);

  return (V, prefix, context, opts) => {
    let x = censorNegativeZero(toNumber(V, prefix, context));

    if (opts?.enforceRange) {
      if (!NumberIsFinite(x)) throw makeException(TypeError, msg.kNotFiniteNumber, prefix, context);
      x = censorNegativeZero(MathTrunc(x));
      if (x < lowerBound || x > upperBound) {
        throw makeException(TypeError, msg.outsideRange(lowerBound, upperBound), prefix, context);
      }
      return x;
    }

    if (!NumberIsNaN(x) && opts?.clamp) {
      return evenRound(MathMin(MathMax(x, lowerBound), upperBound));
    }

    if (!NumberIsFinite(x) || x === 0) return 0;
    x = MathTrunc(x);
    // Values the engine's integers hold exactly need no modulo.
    if (x >= lowerBound && x <= upperBound) return x;

    if (bitLength === 64) {
      // 2^64 is past the doubles' exact integers; BigInt does the modulo exactly.
      const wrapped = signed ? BigIntAsIntN(64, BigInt(x)) : BigIntAsUintN(64, BigInt(x));
      return Number(wrapped);
    }
    x %= twoToTheBitLength;
    if (x < 0) x += twoToTheBitLength;
    if (signed && x >= twoToOneLessThanTheBitLength) return x - twoToTheBitLength;
    return x;
  };
}

function convertDOMString(V, prefix, context, opts) {
  if (typeof V === "string") return V;
  if (opts?.treatNullAsEmptyString && V === null) return "";
  if (typeof V === "symbol") throw makeException(TypeError, msg.kSymbolToString, prefix, context);
  return String(V);
}

// A lone surrogate: a high one not followed by a low one, or a low one not preceded by a high one.
const kLoneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const kHasSurrogate = /[\uD800-\uDFFF]/;

function toUSVString(S) {
  if (!RegExpPrototypeTest(kHasSurrogate, S)) return S;
  return StringPrototypeReplace(S, kLoneSurrogate, "\uFFFD");
}

function isArrayBuffer(V) {
  if (!isObject(V)) return false;
  try {
    ArrayBufferPrototypeGetByteLength(V);
    return true;
  } catch {
    return false;
  }
}

function isSharedArrayBuffer(V) {
  if (!isObject(V) || SharedArrayBufferPrototypeGetByteLength === undefined) return false;
  try {
    SharedArrayBufferPrototypeGetByteLength(V);
    return true;
  } catch {
    return false;
  }
}

function isDataView(V) {
  if (!ArrayBufferIsView(V) || TypedArrayPrototypeGetSymbolToStringTag(V) !== undefined) {
    return false;
  }
  try {
    DataViewPrototypeGetBuffer(V);
    return true;
  } catch {
    return false;
  }
}

function viewBuffer(V) {
  return TypedArrayPrototypeGetSymbolToStringTag(V) !== undefined
    ? TypedArrayPrototypeGetBuffer(V)
    : DataViewPrototypeGetBuffer(V);
}

function checkNotShared(V, prefix, context, opts) {
  if (!opts?.allowShared && isSharedArrayBuffer(viewBuffer(V))) {
    throw makeException(TypeError, msg.kSharedBuffer, prefix, context);
  }
  return V;
}

const converters = ObjectCreate(null);

converters.any = (V) => V;
converters.undefined = () => undefined;
converters.boolean = (V) => !!V;

converters.byte = createIntegerConversion(8, true);
converters.octet = createIntegerConversion(8, false);
converters.short = createIntegerConversion(16, true);
converters["unsigned short"] = createIntegerConversion(16, false);
converters.long = createIntegerConversion(32, true);
converters["unsigned long"] = createIntegerConversion(32, false);
converters["long long"] = createIntegerConversion(64, true);
converters["unsigned long long"] = createIntegerConversion(64, false);

converters.float = (V, prefix, context) => {
  const x = toNumber(V, prefix, context);
  if (!NumberIsFinite(x)) throw makeException(TypeError, msg.kNotFiniteFloat, prefix, context);
  const y = MathFround(x);
  if (!NumberIsFinite(y)) throw makeException(TypeError, msg.kFloatRange, prefix, context);
  return y;
};
converters["unrestricted float"] = (V, prefix, context) =>
  MathFround(toNumber(V, prefix, context));
converters.double = (V, prefix, context) => {
  const x = toNumber(V, prefix, context);
  if (!NumberIsFinite(x)) throw makeException(TypeError, msg.kNotFiniteFloat, prefix, context);
  return x;
};
converters["unrestricted double"] = (V, prefix, context) => toNumber(V, prefix, context);

converters.DOMString = convertDOMString;
converters.ByteString = (V, prefix, context, opts) => {
  const S = convertDOMString(V, prefix, context, opts);
  for (let i = 0; i < S.length; ++i) {
    if (StringPrototypeCharCodeAt(S, i) > 255) {
      throw makeException(TypeError, msg.kNotByteString, prefix, context);
    }
  }
  return S;
};
converters.USVString = (V, prefix, context, opts) =>
  toUSVString(convertDOMString(V, prefix, context, opts));

converters.object = (V, prefix, context) => {
  if (!isObject(V)) throw makeException(TypeError, msg.notOfType("Object"), prefix, context);
  return V;
};

converters.Function = (V, prefix, context) => {
  if (typeof V !== "function") {
    throw makeException(TypeError, msg.notOfType("Function"), prefix, context);
  }
  return V;
};

converters.ArrayBuffer = (V, prefix, context, opts) => {
  if (isArrayBuffer(V)) return V;
  if (opts?.allowShared && isSharedArrayBuffer(V)) return V;
  throw makeException(TypeError, msg.notOfType("ArrayBuffer"), prefix, context);
};

converters.DataView = (V, prefix, context, opts) => {
  if (!isDataView(V)) throw makeException(TypeError, msg.notOfType("DataView"), prefix, context);
  return checkNotShared(V, prefix, context, opts);
};

for (const name of [
  "Int8Array", "Int16Array", "Int32Array", "Uint8Array", "Uint16Array", "Uint32Array",
  "Uint8ClampedArray", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array",
]) {
  converters[name] = (V, prefix, context, opts) => {
    if (!ArrayBufferIsView(V) || TypedArrayPrototypeGetSymbolToStringTag(V) !== name) {
      throw makeException(TypeError, msg.notOfType(name), prefix, context);
    }
    return checkNotShared(V, prefix, context, opts);
  };
}

converters.ArrayBufferView = (V, prefix, context, opts) => {
  if (!ArrayBufferIsView(V)) {
    throw makeException(TypeError, msg.notOfType("ArrayBufferView"), prefix, context);
  }
  return checkNotShared(V, prefix, context, opts);
};

converters.BufferSource = (V, prefix, context, opts) => {
  if (ArrayBufferIsView(V)) return checkNotShared(V, prefix, context, opts);
  if (isArrayBuffer(V)) return V;
  if (opts?.allowShared && isSharedArrayBuffer(V)) return V;
  throw makeException(TypeError, msg.notOfType("BufferSource"), prefix, context);
};

converters.DOMTimeStamp = converters["unsigned long long"];
converters.DOMHighResTimeStamp = converters.double;

// ---- Converter builders ---------------------------------------------------------------------

function createEnumConverter(name, values) {
  const allowed = new Set(values);
  return (V, prefix, context) => {
    const S = convertDOMString(V, prefix, context);
    if (!SetPrototypeHas(allowed, S)) {
      throw makeException(TypeError, msg.badEnumValue(name, S), prefix, context);
    }
    return S;
  };
}

// A fresh copy of a member's default, so that converted dictionaries never share an array or
// object default with each other.
function copyDefault(value) {
  if (!isObject(value)) return value;
  if (Array.isArray(value)) return [...value];
  return { ...value };
}

// `dictionaries` go from the least to the most derived; each is an array of members
// { key, converter, defaultValue?, required?, converterOpts? }. Members are read per dictionary
// in code-unit order of their keys, the inherited dictionaries first; each key once.
function createDictionaryConverter(name, ...dictionaries) {
  const members = [];
  for (const dictionary of dictionaries) {
    const sorted = ArrayPrototypeSort([...dictionary], (a, b) =>
      a.key === b.key ? 0 : a.key < b.key ? -1 : 1);
    for (const member of sorted) ArrayPrototypePush(members, member);
  }

  return function (V, prefix, context, opts) {
    const isMissing = V === undefined || V === null;
    if (!isMissing && !isObject(V)) {
      throw makeException(TypeError, msg.kNotDictionary, prefix, context);
    }
    const result = ObjectCreate(null);
    for (let i = 0; i < members.length; ++i) {
      const member = members[i];
      const key = member.key;
      const value = isMissing ? undefined : V[key];
      if (value !== undefined) {
        const memberContext = msg.memberContext(key, name, context);
        const memberOpts = member.converterOpts === undefined
          ? opts
          : { ...opts, ...member.converterOpts };
        result[key] = member.converter(value, prefix, memberContext, memberOpts);
      } else if (ReflectHas(member, "defaultValue")) {
        result[key] = copyDefault(member.defaultValue);
      } else if (member.required) {
        throw makeException(TypeError, msg.missingMember(name, key), prefix, context);
      }
    }
    return result;
  };
}

function createSequenceConverter(converter) {
  return function (V, prefix, context, opts) {
    if (!isObject(V)) throw makeException(TypeError, msg.kNotSequence, prefix, context);
    const method = V[SymbolIterator];
    if (typeof method !== "function") {
      throw makeException(TypeError, msg.kNotSequence, prefix, context);
    }
    const iterator = FunctionPrototypeCall(method, V);
    if (!isObject(iterator)) throw makeException(TypeError, msg.kNotSequence, prefix, context);
    const next = iterator.next;
    if (typeof next !== "function") {
      throw makeException(TypeError, msg.kNotSequence, prefix, context);
    }
    const array = [];
    for (let index = 0; ; ++index) {
      const step = FunctionPrototypeCall(next, iterator);
      if (!isObject(step)) throw makeException(TypeError, msg.kNotSequence, prefix, context);
      if (step.done) break;
      ArrayPrototypePush(array,
        converter(step.value, prefix, msg.elementContext(context ?? msg.kDefaultContext, index),
          opts));
    }
    return array;
  };
}

function createRecordConverter(keyConverter, valueConverter) {
  return (V, prefix, context, opts) => {
    if (!isObject(V)) throw makeException(TypeError, msg.kNotRecord, prefix, context);
    const where = context ?? msg.kDefaultContext;
    const result = ObjectCreate(null);
    const keys = ReflectOwnKeys(V);
    for (let i = 0; i < keys.length; ++i) {
      const key = keys[i];
      const desc = ObjectGetOwnPropertyDescriptor(V, key);
      if (desc === undefined || !desc.enumerable) continue;
      const typedKey = keyConverter(key, prefix, msg.recordKeyContext(where), opts);
      const typedValue = valueConverter(V[key], prefix, msg.recordValueContext(where, typedKey),
        opts);
      result[typedKey] = typedValue;
    }
    return result;
  };
}

function createNullableConverter(converter) {
  return (V, prefix, context, opts) =>
    V === null || V === undefined ? null : converter(V, prefix, context, opts);
}

// Accepts objects whose prototype chain holds `prototype`; engine-made (native) instances count,
// since they carry no brand.
function createInterfaceConverter(name, prototype) {
  return (V, prefix, context) => {
    if (!ObjectPrototypeIsPrototypeOf(prototype, V)) {
      throw makeException(TypeError, msg.notOfType(name), prefix, context);
    }
    return V;
  };
}

converters["sequence<DOMString>"] = createSequenceConverter(converters.DOMString);
converters["sequence<object>"] = createSequenceConverter(converters.object);
converters["DOMString?"] = createNullableConverter(converters.DOMString);
converters["object?"] = createNullableConverter(converters.object);

// ---- Interface shapes -----------------------------------------------------------------------

// Operations and attributes are enumerable, and the prototype names its interface.
function configureInterface(interface_) {
  configureProperties(interface_);
  configureProperties(interface_.prototype);
  ObjectDefineProperty(interface_.prototype, SymbolToStringTag, {
    value: interface_.name,
    enumerable: false,
    configurable: true,
    writable: false,
  });
}

function configureProperties(object) {
  const keys = ReflectOwnKeys(object);
  for (let i = 0; i < keys.length; ++i) {
    const key = keys[i];
    if (typeof key !== "string" || key === "constructor" || key === "prototype" ||
        key === "length" || key === "name") {
      continue;
    }
    const desc = ObjectGetOwnPropertyDescriptor(object, key);
    if (desc.enumerable) continue;
    if (typeof desc.value === "function" || desc.get !== undefined || desc.set !== undefined) {
      ObjectDefineProperty(object, key, { enumerable: true });
    }
  }
}

// The registered symbol under which a set-like object finds its inner Set by default.
const setlikeInner = Symbol.for("setlike_set");

// Makes `obj` (usually a prototype) a set-like over a Set that `getSet(self)` returns: size,
// has, entries, keys, values, forEach and iteration; add, delete and clear unless `readonly`.
// Receivers outside `objPrototype`'s chain throw "Illegal invocation".
function setlike(obj, objPrototype, readonly, getSet = (self) => self[setlikeInner]) {
  const inner = (self) => {
    if (!ObjectPrototypeIsPrototypeOf(objPrototype, self)) {
      throw new TypeError(msg.kIllegalInvocation);
    }
    return getSet(self);
  };
  const values = {
    values() {
      return SetPrototypeValues(inner(this));
    },
  }.values;
  ObjectDefineProperties(obj, {
    size: {
      configurable: true,
      enumerable: true,
      get() {
        return SetPrototypeGetSize(inner(this));
      },
    },
    [SymbolIterator]: { configurable: true, enumerable: false, writable: true, value: values },
    entries: {
      configurable: true,
      enumerable: true,
      writable: true,
      value: function entries() {
        return SetPrototypeEntries(inner(this));
      },
    },
    keys: { configurable: true, enumerable: true, writable: true, value: values },
    values: { configurable: true, enumerable: true, writable: true, value: values },
    forEach: {
      configurable: true,
      enumerable: true,
      writable: true,
      value: function forEach(callbackfn, thisArg = undefined) {
        const set = inner(this);
        for (const value of [...SetPrototypeValues(set)]) {
          FunctionPrototypeCall(callbackfn, thisArg, value, value, this);
        }
      },
    },
    has: {
      configurable: true,
      enumerable: true,
      writable: true,
      value: function has(value) {
        return SetPrototypeHas(inner(this), value);
      },
    },
  });
  if (readonly) return;
  ObjectDefineProperties(obj, {
    add: {
      configurable: true,
      enumerable: true,
      writable: true,
      value: function add(value) {
        SetPrototypeAdd(inner(this), value);
        return this;
      },
    },
    delete: {
      configurable: true,
      enumerable: true,
      writable: true,
      value: function (value) {
        return SetPrototypeDelete(inner(this), value);
      },
    },
    clear: {
      configurable: true,
      enumerable: true,
      writable: true,
      value: function clear() {
        SetPrototypeClear(inner(this));
      },
    },
  });
}

const iteratorPrototype = ObjectGetPrototypeOf(ObjectGetPrototypeOf([][SymbolIterator]()));
const iteratorState = Symbol("[[iteratorState]]");

// Adds the pair-iterable operations (entries, keys, values, forEach, iteration) to `Class`:
// the pairs are the array `this[dataSymbol]`, each pair holding its key at `keyKey` and its
// value at `valueKey`.
function mixinPairIterable(name, Class, dataSymbol, keyKey, valueKey) {
  const prototype = Class.prototype;
  const pairIteratorPrototype = ObjectCreate(iteratorPrototype, {
    [SymbolToStringTag]: { configurable: true, value: `${name} Iterator` },
  });
  ObjectDefineProperty(pairIteratorPrototype, "next", {
    configurable: true,
    enumerable: true,
    writable: true,
    value: function next() {
      const state = isObject(this) ? this[iteratorState] : undefined;
      if (state === undefined) throw new TypeError(msg.notAnIterator(name));
      const pairs = state.target[dataSymbol];
      if (state.index >= pairs.length) return { value: undefined, done: true };
      const pair = pairs[state.index++];
      switch (state.kind) {
        case "key":
          return { value: pair[keyKey], done: false };
        case "value":
          return { value: pair[valueKey], done: false };
        case "key+value":
          return { value: [pair[keyKey], pair[valueKey]], done: false };
      }
      throw new Error("unreachable");
    },
  });
  const makeIterator = (target, kind) => {
    const iterator = ObjectCreate(pairIteratorPrototype);
    ObjectDefineProperty(iterator, iteratorState, { value: { target, kind, index: 0 } });
    return iterator;
  };
  const entries = {
    entries() {
      assertBranded(this, prototype);
      return makeIterator(this, "key+value");
    },
  }.entries;
  const methods = {
    keys() {
      assertBranded(this, prototype);
      return makeIterator(this, "key");
    },
    values() {
      assertBranded(this, prototype);
      return makeIterator(this, "value");
    },
    forEach(callback, thisArg = undefined) {
      assertBranded(this, prototype);
      const prefix = msg.failedToExecute("forEach", name);
      requiredArguments(arguments.length, 1, prefix);
      callback = converters.Function(callback, prefix, msg.argumentContext(1));
      const pairs = this[dataSymbol];
      for (let i = 0; i < pairs.length; ++i) {
        const pair = pairs[i];
        FunctionPrototypeCall(callback, thisArg, pair[valueKey], pair[keyKey], this);
      }
    },
  };
  const define = (key, value, enumerable) =>
    ObjectDefineProperty(prototype, key, { configurable: true, enumerable, writable: true, value });
  define(SymbolIterator, entries, false);
  define("entries", entries, true);
  define("keys", methods.keys, true);
  define("values", methods.values, true);
  define("forEach", methods.forEach, true);
}

const { argumentContext, failedToConstruct, failedToExecute, failedToSet } = msg;

export {
  argumentContext,
  assertBranded,
  brand,
  configureInterface,
  converters,
  createBranded,
  createDictionaryConverter,
  createEnumConverter,
  createInterfaceConverter,
  createNullableConverter,
  createRecordConverter,
  createSequenceConverter,
  failedToConstruct,
  failedToExecute,
  failedToSet,
  illegalConstructor,
  isArrayBuffer,
  isSharedArrayBuffer,
  makeException,
  mixinPairIterable,
  requiredArguments,
  setlike,
  setlikeInner,
  type,
};
