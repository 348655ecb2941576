// Small shared algorithms of the web modules: forgiving base64, ASCII whitespace, and the
// file path behind a `file:` URL.
import { primordials } from "ext:core/mod.js";
import { percentDecodeString, URLPrototype, urlRecordOf } from "ext:url/00_url.js";
import * as msg from "ext:web/messages.js";

const {
  ArrayPrototypeJoin,
  ObjectPrototypeIsPrototypeOf,
  StringFromCharCode,
  StringPrototypeCharCodeAt,
  StringPrototypeReplace,
  TypeError,
  Uint8Array,
} = primordials;

const ASCII_WHITESPACE = /[\t\n\f\r ]/g;

const kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const kBase64Values = new Uint8Array(128).fill(255);
for (let i = 0; i < kBase64Alphabet.length; ++i) {
  kBase64Values[StringPrototypeCharCodeAt(kBase64Alphabet, i)] = i;
}

// Base64 of the bytes.
function forgivingBase64Encode(bytes) {
  const out = [];
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push(kBase64Alphabet[n >> 18], kBase64Alphabet[(n >> 12) & 63],
      kBase64Alphabet[(n >> 6) & 63], kBase64Alphabet[n & 63]);
  }
  if (i + 1 === bytes.length) {
    const n = bytes[i] << 16;
    out.push(kBase64Alphabet[n >> 18], kBase64Alphabet[(n >> 12) & 63], "==");
  } else if (i + 2 === bytes.length) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push(kBase64Alphabet[n >> 18], kBase64Alphabet[(n >> 12) & 63],
      kBase64Alphabet[(n >> 6) & 63], "=");
  }
  return ArrayPrototypeJoin(out, "");
}

// The bytes of forgiving-base64 text, or null when it is not valid base64.
function forgivingBase64Decode(text) {
  let data = StringPrototypeReplace(text, ASCII_WHITESPACE, "");
  if (data.length % 4 === 0) {
    if (data.endsWith("==")) data = data.slice(0, -2);
    else if (data.endsWith("=")) data = data.slice(0, -1);
  }
  if (data.length % 4 === 1) return null;
  const bytes = new Uint8Array((data.length * 3) >> 2);
  let buffer = 0;
  let bits = 0;
  let written = 0;
  for (let i = 0; i < data.length; ++i) {
    const code = StringPrototypeCharCodeAt(data, i);
    const value = code < 128 ? kBase64Values[code] : 255;
    if (value === 255) return null;
    buffer = (buffer << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[written++] = (buffer >> bits) & 0xff;
    }
  }
  return bytes;
}

// A string of code units 0-255, one per byte.
function bytesToBinaryString(bytes) {
  let out = "";
  const chunk = 0x2000;
  for (let i = 0; i < bytes.length; i += chunk) {
    out += StringFromCharCode(...bytes.subarray(i, i + chunk));
  }
  return out;
}

// The local path of a `file:` URL object; any other value passes unchanged (a path string).
function pathFromURL(pathOrUrl) {
  if (!ObjectPrototypeIsPrototypeOf(URLPrototype, pathOrUrl)) return pathOrUrl;
  const record = urlRecordOf(pathOrUrl);
  if (record.scheme !== "file") throw new TypeError(msg.kMustBeFileUrl);
  // A host names a share on another machine, which local paths here cannot address.
  if (record.host !== "" && record.host !== null) throw new TypeError(msg.kHostMustBeEmpty);
  let path = "";
  for (const segment of record.path) path += `/${segment}`;
  return percentDecodeString(path);
}

export {
  ASCII_WHITESPACE,
  bytesToBinaryString,
  forgivingBase64Decode,
  forgivingBase64Encode,
  pathFromURL,
};
