// TextEncoder (UTF-8) and TextDecoder (UTF-8, UTF-16LE, UTF-16BE) after the Encoding standard:
// BOM handling, fatal mode and streaming. UTF-8 runs in native ops; UTF-16 is decoded here.
import { primordials } from "ext:core/mod.js";
import { op_text_decode_utf8, op_text_encode, op_text_encode_into } from "ext:core/ops";
import * as webidl from "ext:webidl/00_webidl.js";
import { createFilteredInspectProxy, privateCustomInspect } from "ext:console/01_console.js";
import * as msg from "ext:web/messages.js";

const {
  ArrayBufferIsView,
  DataViewPrototypeGetBuffer,
  DataViewPrototypeGetByteLength,
  DataViewPrototypeGetByteOffset,
  ObjectPrototypeIsPrototypeOf,
  RangeError,
  StringFromCharCode,
  StringPrototypeReplace,
  StringPrototypeToLowerCase,
  TypeError,
  TypedArrayPrototypeGetBuffer,
  TypedArrayPrototypeGetByteLength,
  TypedArrayPrototypeGetByteOffset,
  TypedArrayPrototypeGetSymbolToStringTag,
  Uint8Array,
} = primordials;

const kLabels = {
  __proto__: null,
  "unicode-1-1-utf-8": "utf-8",
  "unicode11utf8": "utf-8",
  "unicode20utf8": "utf-8",
  "utf-8": "utf-8",
  "utf8": "utf-8",
  "x-unicode20utf8": "utf-8",
  "unicodefffe": "utf-16be",
  "utf-16be": "utf-16be",
  "csunicode": "utf-16le",
  "iso-10646-ucs-2": "utf-16le",
  "ucs-2": "utf-16le",
  "unicode": "utf-16le",
  "unicodefeff": "utf-16le",
  "utf-16": "utf-16le",
  "utf-16le": "utf-16le",
};

const kTrimAsciiWhitespace = /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g;

function encodingForLabel(label) {
  const key = StringPrototypeToLowerCase(StringPrototypeReplace(label, kTrimAsciiWhitespace, ""));
  return kLabels[key] ?? null;
}

// ---- TextEncoder -----------------------------------------------------------------------------

class TextEncoder {
  constructor() {
    this[webidl.brand] = webidl.brand;
  }

  get encoding() {
    webidl.assertBranded(this, TextEncoderPrototype);
    return "utf-8";
  }

  encode(input = "") {
    webidl.assertBranded(this, TextEncoderPrototype);
    // Lone surrogates become U+FFFD in the op, which is what USVString conversion asks.
    input = webidl.converters.DOMString(input, webidl.failedToExecute("encode", "TextEncoder"),
      webidl.argumentContext(1));
    return op_text_encode(input);
  }

  encodeInto(source, destination) {
    webidl.assertBranded(this, TextEncoderPrototype);
    const prefix = webidl.failedToExecute("encodeInto", "TextEncoder");
    webidl.requiredArguments(arguments.length, 2, prefix);
    source = webidl.converters.DOMString(source, prefix, webidl.argumentContext(1));
    destination = webidl.converters.Uint8Array(destination, prefix, webidl.argumentContext(2),
      { allowShared: true });
    const [read, written] = op_text_encode_into(source, destination);
    return { read, written };
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(TextEncoderPrototype, this),
      keys: ["encoding"],
    }), options);
  }
}
webidl.configureInterface(TextEncoder);
const TextEncoderPrototype = TextEncoder.prototype;

// ---- TextDecoder -----------------------------------------------------------------------------

const convertDecoderOptions = webidl.createDictionaryConverter("TextDecoderOptions", [
  { key: "fatal", converter: webidl.converters.boolean, defaultValue: false },
  { key: "ignoreBOM", converter: webidl.converters.boolean, defaultValue: false },
]);
const convertDecodeOptions = webidl.createDictionaryConverter("TextDecodeOptions", [
  { key: "stream", converter: webidl.converters.boolean, defaultValue: false },
]);

// A Uint8Array over the bytes of an AllowSharedBufferSource.
function bytesOf(input) {
  if (!ArrayBufferIsView(input)) return new Uint8Array(input);
  if (TypedArrayPrototypeGetSymbolToStringTag(input) !== undefined) {
    return new Uint8Array(TypedArrayPrototypeGetBuffer(input),
      TypedArrayPrototypeGetByteOffset(input), TypedArrayPrototypeGetByteLength(input));
  }
  return new Uint8Array(DataViewPrototypeGetBuffer(input), DataViewPrototypeGetByteOffset(input),
    DataViewPrototypeGetByteLength(input));
}

function concatBytes(a, b) {
  if (a.length === 0) return b;
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

// Decodes UTF-16 code units from `bytes`; returns [text, bytesConsumed]. Without `flush`, an
// odd byte or a high surrogate at the end waits for the next chunk.
function decodeUtf16(bytes, bigEndian, fatal, flush) {
  let out = "";
  let i = 0;
  const unitAt = (k) => (bigEndian ? (bytes[k] << 8) | bytes[k + 1] : bytes[k] | (bytes[k + 1] << 8));
  while (i + 1 < bytes.length) {
    const unit = unitAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      if (i + 3 < bytes.length) {
        const next = unitAt(i + 2);
        if (next >= 0xdc00 && next <= 0xdfff) {
          out += StringFromCharCode(unit, next);
          i += 4;
          continue;
        }
      } else if (!flush) {
        break;  // its low surrogate may be in the next chunk
      }
      if (fatal) throw new TypeError(msg.kEncodedDataInvalid);
      out += "\uFFFD";
      i += 2;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      if (fatal) throw new TypeError(msg.kEncodedDataInvalid);
      out += "\uFFFD";
      i += 2;
    } else {
      out += StringFromCharCode(unit);
      i += 2;
    }
  }
  if (flush && i < bytes.length) {
    if (fatal) throw new TypeError(msg.kEncodedDataInvalid);
    out += "\uFFFD";
    i = bytes.length;
  }
  return [out, i];
}

class TextDecoder {
  #encoding;
  #fatal;
  #ignoreBOM;
  #pending = new Uint8Array(0);
  #bomSeen = false;

  constructor(label = "utf-8", options = undefined) {
    const prefix = webidl.failedToConstruct("TextDecoder");
    label = webidl.converters.DOMString(label, prefix, webidl.argumentContext(1));
    const settings = convertDecoderOptions(options, prefix, webidl.argumentContext(2));
    const encoding = encodingForLabel(label);
    if (encoding === null) throw new RangeError(msg.invalidEncodingLabel(label));
    this.#encoding = encoding;
    this.#fatal = settings.fatal;
    this.#ignoreBOM = settings.ignoreBOM;
    this[webidl.brand] = webidl.brand;
  }

  get encoding() {
    webidl.assertBranded(this, TextDecoderPrototype);
    return this.#encoding;
  }

  get fatal() {
    webidl.assertBranded(this, TextDecoderPrototype);
    return this.#fatal;
  }

  get ignoreBOM() {
    webidl.assertBranded(this, TextDecoderPrototype);
    return this.#ignoreBOM;
  }

  decode(input = undefined, options = undefined) {
    webidl.assertBranded(this, TextDecoderPrototype);
    const prefix = webidl.failedToExecute("decode", "TextDecoder");
    if (input !== undefined) {
      input = webidl.converters.BufferSource(input, prefix, webidl.argumentContext(1),
        { allowShared: true });
    }
    const { stream } = convertDecodeOptions(options, prefix, webidl.argumentContext(2));
    const bytes = concatBytes(this.#pending, input === undefined ? new Uint8Array(0)
      : bytesOf(input));
    let text;
    let consumed;
    try {
      if (this.#encoding === "utf-8") {
        const decoded = op_text_decode_utf8(bytes, this.#fatal, !stream);
        if (decoded === null) throw new TypeError(msg.kEncodedDataInvalid);
        [text, consumed] = decoded;
      } else {
        [text, consumed] = decodeUtf16(bytes, this.#encoding === "utf-16be", this.#fatal, !stream);
      }
    } catch (error) {
      // A fatal error ends the stream: the next decode starts afresh.
      this.#reset();
      throw error;
    }
    // The pending bytes are copied, since the caller may reuse its buffer for the next chunk.
    this.#pending = consumed < bytes.length ? bytes.slice(consumed) : new Uint8Array(0);
    if (!this.#ignoreBOM && !this.#bomSeen && text.length > 0) {
      this.#bomSeen = true;
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    if (!stream) this.#reset();
    return text;
  }

  #reset() {
    this.#pending = new Uint8Array(0);
    this.#bomSeen = false;
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(TextDecoderPrototype, this),
      keys: ["encoding", "fatal", "ignoreBOM"],
    }), options);
  }
}
webidl.configureInterface(TextDecoder);
const TextDecoderPrototype = TextDecoder.prototype;

export { TextDecoder, TextEncoder };
