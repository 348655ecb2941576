// URL and URLSearchParams after the URL standard: the basic URL parser as a state machine
// (special schemes, IPv4 and IPv6 hosts, opaque hosts and paths, Windows drive letters in
// file: URLs, relative resolution), the serializer, the setters, and the
// application/x-www-form-urlencoded parser and serializer.
//
// Domains with non-ASCII labels are mapped with Unicode normalisation (NFKC), lower-casing
// and Punycode; the full mapping table of UTS #46 is not carried, so rare code points that it
// maps or forbids differently are taken as they come.
import { primordials } from "ext:core/mod.js";
import * as webidl from "ext:webidl/00_webidl.js";
import { createFilteredInspectProxy, privateCustomInspect } from "ext:console/01_console.js";
import * as msg from "ext:url/messages.js";

const {
  ArrayFrom,
  ArrayPrototypeJoin,
  ArrayPrototypePush,
  ArrayPrototypeSlice,
  ArrayPrototypeSplice,
  MathFloor,
  NumberParseInt,
  ObjectPrototypeIsPrototypeOf,
  RegExpPrototypeTest,
  String,
  StringFromCharCode,
  StringFromCodePoint,
  StringPrototypeCharCodeAt,
  StringPrototypeCodePointAt,
  StringPrototypeIndexOf,
  StringPrototypeNormalize,
  StringPrototypeReplace,
  StringPrototypeSlice,
  StringPrototypeSplit,
  StringPrototypeStartsWith,
  StringPrototypeToLowerCase,
  StringPrototypeToUpperCase,
  TypeError,
} = primordials;

// ---- Code point classes ----------------------------------------------------------------------

const isASCIIDigit = (c) => c >= "0" && c <= "9";
const isASCIIHexDigit = (c) => isASCIIDigit(c) || (c >= "a" && c <= "f") || (c >= "A" && c <= "F");
const isASCIIAlpha = (c) => (c >= "a" && c <= "z") || (c >= "A" && c <= "Z");
const isASCIIAlphanumeric = (c) => isASCIIAlpha(c) || isASCIIDigit(c);

const kSpecialPorts = { __proto__: null, "ftp": 21, "file": null, "http": 80, "https": 443,
  "ws": 80, "wss": 443 };
const isSpecialScheme = (scheme) => scheme in kSpecialPorts;
const isSpecial = (url) => isSpecialScheme(url.scheme);
const defaultPort = (scheme) => (scheme in kSpecialPorts ? kSpecialPorts[scheme] : null);

// ---- Percent-encoding ------------------------------------------------------------------------

// A set holds the code points below 0x80 it encodes; C0 controls and everything above 0x7E are
// always encoded.
function makeSet(extra, base = undefined) {
  const set = base === undefined ? new Array(128).fill(false) : ArrayPrototypeSlice(base);
  for (let i = 0; i < 0x20; ++i) set[i] = true;
  set[0x7f] = true;
  for (let i = 0; i < extra.length; ++i) set[StringPrototypeCharCodeAt(extra, i)] = true;
  return set;
}
const c0ControlSet = makeSet("");
const fragmentSet = makeSet(" \"<>`");
const querySet = makeSet(" \"#<>");
const specialQuerySet = makeSet("'", querySet);
const pathSet = makeSet("?^`{}", querySet);
const userinfoSet = makeSet("/:;=@[\\]^|", pathSet);
const componentSet = makeSet("$%&+,", userinfoSet);
const formSet = makeSet("!'()~", componentSet);

function utf8Encode(string) {
  const bytes = [];
  for (let i = 0; i < string.length; ++i) {
    let cp = StringPrototypeCodePointAt(string, i);
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;  // lone surrogate
    if (cp > 0xffff) ++i;
    if (cp < 0x80) {
      ArrayPrototypePush(bytes, cp);
    } else if (cp < 0x800) {
      ArrayPrototypePush(bytes, 0xc0 | (cp >> 6), 0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      ArrayPrototypePush(bytes, 0xe0 | (cp >> 12), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f));
    } else {
      ArrayPrototypePush(bytes, 0xf0 | (cp >> 18), 0x80 | ((cp >> 12) & 0x3f),
        0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f));
    }
  }
  return bytes;
}

// UTF-8 decode without BOM handling: each maximal invalid subsequence becomes U+FFFD.
function utf8Decode(bytes) {
  let out = "";
  let i = 0;
  while (i < bytes.length) {
    const b0 = bytes[i];
    if (b0 < 0x80) {
      out += StringFromCharCode(b0);
      ++i;
      continue;
    }
    let need = 0;
    let cp = 0;
    let lower = 0x80;
    let upper = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
      need = 1;
      cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      need = 2;
      cp = b0 & 0x0f;
      if (b0 === 0xe0) lower = 0xa0;
      if (b0 === 0xed) upper = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 === 0xf0) lower = 0x90;
      if (b0 === 0xf4) upper = 0x8f;
    } else {
      out += "\uFFFD";
      ++i;
      continue;
    }
    let j = i + 1;
    let ok = true;
    for (let k = 0; k < need; ++k, ++j) {
      const b = bytes[j];
      if (b === undefined || b < lower || b > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xbf;
      cp = (cp << 6) | (b & 0x3f);
    }
    if (ok) {
      out += StringFromCodePoint(cp);
      i = j;
    } else {
      out += "\uFFFD";
      i = j;  // the bytes before the failing one form the maximal subpart
    }
  }
  return out;
}

const hexByte = (b) => `%${b < 16 ? "0" : ""}${StringPrototypeToUpperCase(b.toString(16))}`;

function percentEncode(c, set, spaceAsPlus = false) {
  const cp = StringPrototypeCodePointAt(c, 0);
  if (cp < 0x80 && !set[cp]) return c;
  if (spaceAsPlus && c === " ") return "+";
  const bytes = utf8Encode(c);
  let out = "";
  for (let i = 0; i < bytes.length; ++i) out += hexByte(bytes[i]);
  return out;
}

function percentEncodeString(input, set, spaceAsPlus = false) {
  let out = "";
  for (const c of input) out += percentEncode(c, set, spaceAsPlus);
  return out;
}

function hexValue(b) {
  if (b >= 0x30 && b <= 0x39) return b - 0x30;
  if (b >= 0x41 && b <= 0x46) return b - 0x37;
  if (b >= 0x61 && b <= 0x66) return b - 0x57;
  return -1;
}

function percentDecodeBytes(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 0x25 && i + 2 < bytes.length && hexValue(bytes[i + 1]) >= 0 &&
        hexValue(bytes[i + 2]) >= 0) {
      ArrayPrototypePush(out, hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
      i += 2;
    } else {
      ArrayPrototypePush(out, b);
    }
  }
  return out;
}

const percentDecodeString = (input) => utf8Decode(percentDecodeBytes(utf8Encode(input)));

// ---- Punycode (RFC 3492) ---------------------------------------------------------------------

const kBase = 36;
const kTMin = 1;
const kTMax = 26;
const kSkew = 38;
const kDamp = 700;
const kInitialBias = 72;
const kInitialN = 128;

function adapt(delta, numPoints, firstTime) {
  delta = firstTime ? MathFloor(delta / kDamp) : delta >> 1;
  delta += MathFloor(delta / numPoints);
  let k = 0;
  while (delta > ((kBase - kTMin) * kTMax) >> 1) {
    delta = MathFloor(delta / (kBase - kTMin));
    k += kBase;
  }
  return k + MathFloor(((kBase - kTMin + 1) * delta) / (delta + kSkew));
}

const digitChar = (d) => StringFromCharCode(d < 26 ? d + 97 : d + 22);

function punycodeEncode(input) {
  const codePoints = ArrayFrom(input, (c) => StringPrototypeCodePointAt(c, 0));
  let output = "";
  for (const cp of codePoints) if (cp < 0x80) output += StringFromCharCode(cp);
  const basicLength = output.length;
  let handled = basicLength;
  if (basicLength > 0) output += "-";
  let n = kInitialN;
  let delta = 0;
  let bias = kInitialBias;
  while (handled < codePoints.length) {
    let m = 0x7fffffff;
    for (const cp of codePoints) if (cp >= n && cp < m) m = cp;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const cp of codePoints) {
      if (cp < n) ++delta;
      if (cp === n) {
        let q = delta;
        for (let k = kBase; ; k += kBase) {
          const t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
          if (q < t) break;
          output += digitChar(t + ((q - t) % (kBase - t)));
          q = MathFloor((q - t) / (kBase - t));
        }
        output += digitChar(q);
        bias = adapt(delta, handled + 1, handled === basicLength);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return output;
}

// The decoded label, or null for invalid Punycode.
function punycodeDecode(input) {
  const output = [];
  const last = input.lastIndexOf("-");
  const basic = last < 0 ? 0 : last;
  for (let j = 0; j < basic; ++j) {
    const cp = StringPrototypeCharCodeAt(input, j);
    if (cp >= 0x80) return null;
    ArrayPrototypePush(output, cp);
  }
  let n = kInitialN;
  let bias = kInitialBias;
  let i = 0;
  for (let index = basic > 0 ? basic + 1 : 0; index < input.length;) {
    const oldi = i;
    let w = 1;
    for (let k = kBase; ; k += kBase) {
      if (index >= input.length) return null;
      const c = StringPrototypeCharCodeAt(input, index++);
      const digit = c - 48 < 10 ? c - 22 : c - 65 < 26 ? c - 65 : c - 97 < 26 ? c - 97 : kBase;
      if (digit >= kBase) return null;
      i += digit * w;
      const t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (digit < t) break;
      w *= kBase - t;
      if (i > 0x10ffff * 8) return null;
    }
    bias = adapt(i - oldi, output.length + 1, oldi === 0);
    n += MathFloor(i / (output.length + 1));
    i %= output.length + 1;
    if (n > 0x10ffff) return null;
    ArrayPrototypeSplice(output, i++, 0, n);
  }
  return StringFromCodePoint(...output);
}

// ---- Hosts -----------------------------------------------------------------------------------

const kForbiddenHost = /[\x00\t\n\r #/:<>?@[\\\]^|]/;
const kForbiddenDomain = /[\x00-\x20#/:<>?@[\\\]^|%\x7f]/;
const kNonASCII = /[^\x00-\x7f]/;
// Code points that domain mapping removes, and the full stops it turns into ".".
const kIgnoredInDomains = /[\u00ad\u200b\u2060\ufeff]/g;
const kIdeographicStops = /[\u3002\uff0e\uff61]/g;

// The UTS #46 mapping as far as this parser carries it (see the top of the file).
function mapDomain(domain) {
  if (!RegExpPrototypeTest(kNonASCII, domain)) return StringPrototypeToLowerCase(domain);
  let mapped = StringPrototypeReplace(domain, kIgnoredInDomains, "");
  mapped = StringPrototypeNormalize(mapped, "NFKC");
  mapped = StringPrototypeReplace(mapped, kIdeographicStops, ".");
  return StringPrototypeNormalize(StringPrototypeToLowerCase(mapped), "NFC");
}

function domainToASCII(domain) {
  const labels = StringPrototypeSplit(mapDomain(domain), ".");
  for (let i = 0; i < labels.length; ++i) {
    const label = labels[i];
    if (StringPrototypeStartsWith(label, "xn--")) {
      // A Punycode label must decode to a non-ASCII label that the mapping leaves as it is.
      const decoded = punycodeDecode(StringPrototypeSlice(label, 4));
      if (decoded === null || decoded === "" || !RegExpPrototypeTest(kNonASCII, decoded) ||
          mapDomain(decoded) !== decoded) {
        return null;
      }
    } else if (RegExpPrototypeTest(kNonASCII, label)) {
      labels[i] = `xn--${punycodeEncode(label)}`;
    }
  }
  const result = ArrayPrototypeJoin(labels, ".");
  return result === "" ? null : result;
}

// The number of an IPv4 part, or null.
function parseIPv4Number(input) {
  if (input === "") return null;
  let radix = 10;
  if (input.length >= 2 && (StringPrototypeStartsWith(input, "0x") ||
      StringPrototypeStartsWith(input, "0X"))) {
    input = StringPrototypeSlice(input, 2);
    radix = 16;
  } else if (input.length >= 2 && input[0] === "0") {
    input = StringPrototypeSlice(input, 1);
    radix = 8;
  }
  if (input === "") return 0;
  const valid = radix === 10 ? /^[0-9]+$/ : radix === 16 ? /^[0-9a-fA-F]+$/ : /^[0-7]+$/;
  if (!RegExpPrototypeTest(valid, input)) return null;
  return NumberParseInt(input, radix);
}

function endsInANumber(input) {
  const parts = StringPrototypeSplit(input, ".");
  if (parts[parts.length - 1] === "") {
    if (parts.length === 1) return false;
    parts.length -= 1;
  }
  const last = parts[parts.length - 1];
  if (last !== "" && RegExpPrototypeTest(/^[0-9]+$/, last)) return true;
  return parseIPv4Number(last) !== null;
}

// The serialized IPv4 address, or null.
function parseIPv4(input) {
  const parts = StringPrototypeSplit(input, ".");
  if (parts[parts.length - 1] === "" && parts.length > 1) parts.length -= 1;
  if (parts.length > 4) return null;
  const numbers = [];
  for (const part of parts) {
    const n = parseIPv4Number(part);
    if (n === null) return null;
    ArrayPrototypePush(numbers, n);
  }
  for (let i = 0; i < numbers.length - 1; ++i) if (numbers[i] > 255) return null;
  const last = numbers[numbers.length - 1];
  if (last >= 256 ** (5 - numbers.length)) return null;
  let ipv4 = last;
  for (let i = 0; i < numbers.length - 1; ++i) ipv4 += numbers[i] * 256 ** (3 - i);
  const octets = [];
  for (let i = 0; i < 4; ++i) {
    octets[3 - i] = ipv4 % 256;
    ipv4 = MathFloor(ipv4 / 256);
  }
  return ArrayPrototypeJoin(octets, ".");
}

// The eight pieces of an IPv6 address, or null.
function parseIPv6(input) {
  const address = [0, 0, 0, 0, 0, 0, 0, 0];
  let pieceIndex = 0;
  let compress = null;
  let pointer = 0;
  const cps = ArrayFrom(input);
  const c = () => cps[pointer];
  if (c() === ":") {
    if (cps[pointer + 1] !== ":") return null;
    pointer += 2;
    ++pieceIndex;
    compress = pieceIndex;
  }
  while (c() !== undefined) {
    if (pieceIndex === 8) return null;
    if (c() === ":") {
      if (compress !== null) return null;
      ++pointer;
      ++pieceIndex;
      compress = pieceIndex;
      continue;
    }
    let value = 0;
    let length = 0;
    while (length < 4 && c() !== undefined && isASCIIHexDigit(c())) {
      value = value * 0x10 + NumberParseInt(c(), 16);
      ++pointer;
      ++length;
    }
    if (c() === ".") {
      if (length === 0) return null;
      pointer -= length;
      if (pieceIndex > 6) return null;
      let numbersSeen = 0;
      while (c() !== undefined) {
        let ipv4Piece = null;
        if (numbersSeen > 0) {
          if (c() === "." && numbersSeen < 4) ++pointer;
          else return null;
        }
        if (c() === undefined || !isASCIIDigit(c())) return null;
        while (c() !== undefined && isASCIIDigit(c())) {
          const number = NumberParseInt(c(), 10);
          if (ipv4Piece === null) ipv4Piece = number;
          else if (ipv4Piece === 0) return null;
          else ipv4Piece = ipv4Piece * 10 + number;
          if (ipv4Piece > 255) return null;
          ++pointer;
        }
        address[pieceIndex] = address[pieceIndex] * 0x100 + ipv4Piece;
        ++numbersSeen;
        if (numbersSeen === 2 || numbersSeen === 4) ++pieceIndex;
      }
      if (numbersSeen !== 4) return null;
      break;
    } else if (c() === ":") {
      ++pointer;
      if (c() === undefined) return null;
    } else if (c() !== undefined) {
      return null;
    }
    address[pieceIndex] = value;
    ++pieceIndex;
  }
  if (compress !== null) {
    let swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex !== 0 && swaps > 0) {
      const tmp = address[compress + swaps - 1];
      address[compress + swaps - 1] = address[pieceIndex];
      address[pieceIndex] = tmp;
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex !== 8) {
    return null;
  }
  return address;
}

function serializeIPv6(address) {
  // The first longest run of two or more zero pieces is compressed.
  let compress = null;
  let bestLength = 1;
  for (let i = 0; i < 8;) {
    if (address[i] !== 0) {
      ++i;
      continue;
    }
    let j = i;
    while (j < 8 && address[j] === 0) ++j;
    if (j - i > bestLength) {
      bestLength = j - i;
      compress = i;
    }
    i = j;
  }
  let output = "";
  let ignore0 = false;
  for (let i = 0; i < 8; ++i) {
    if (ignore0 && address[i] === 0) continue;
    ignore0 = false;
    if (compress === i) {
      output += i === 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    output += address[i].toString(16);
    if (i !== 7) output += ":";
  }
  return `[${output}]`;
}

// The serialized host, or null for failure.
function parseHost(input, isOpaque) {
  if (StringPrototypeStartsWith(input, "[")) {
    if (input[input.length - 1] !== "]") return null;
    const address = parseIPv6(StringPrototypeSlice(input, 1, -1));
    return address === null ? null : serializeIPv6(address);
  }
  if (isOpaque) {
    if (RegExpPrototypeTest(kForbiddenHost, input)) return null;
    return percentEncodeString(input, c0ControlSet);
  }
  const domain = percentDecodeString(input);
  const asciiDomain = domainToASCII(domain);
  if (asciiDomain === null || RegExpPrototypeTest(kForbiddenDomain, asciiDomain)) return null;
  if (endsInANumber(asciiDomain)) return parseIPv4(asciiDomain);
  return asciiDomain;
}

// ---- URL records, parser and serializer ------------------------------------------------------

const FAILURE = null;

const SCHEME_START = 1;
const SCHEME = 2;
const NO_SCHEME = 3;
const SPECIAL_RELATIVE_OR_AUTHORITY = 4;
const PATH_OR_AUTHORITY = 5;
const RELATIVE = 6;
const RELATIVE_SLASH = 7;
const SPECIAL_AUTHORITY_SLASHES = 8;
const SPECIAL_AUTHORITY_IGNORE_SLASHES = 9;
const AUTHORITY = 10;
const HOST = 11;
const HOSTNAME = 12;
const PORT = 13;
const FILE = 14;
const FILE_SLASH = 15;
const FILE_HOST = 16;
const PATH_START = 17;
const PATH = 18;
const OPAQUE_PATH = 19;
const QUERY = 20;
const FRAGMENT = 21;

// host: null, or the serialized host ("" for the empty host). path: an array of segments, or a
// string for an opaque path.
const newRecord = () => ({
  scheme: "",
  username: "",
  password: "",
  host: null,
  port: null,
  path: [],
  query: null,
  fragment: null,
});

const hasOpaquePath = (url) => typeof url.path === "string";
const includesCredentials = (url) => url.username !== "" || url.password !== "";
const cannotHaveUsernamePasswordPort = (url) =>
  url.host === null || url.host === "" || url.scheme === "file";

const isWindowsDriveLetter = (s) => {
  const cps = ArrayFrom(s);
  return cps.length === 2 && isASCIIAlpha(cps[0]) && (cps[1] === ":" || cps[1] === "|");
};
const isNormalizedWindowsDriveLetter = (s) =>
  s !== undefined && isWindowsDriveLetter(s) && s[1] === ":";
function startsWithWindowsDriveLetter(cps, pointer) {
  if (cps.length - pointer < 2) return false;
  if (!isASCIIAlpha(cps[pointer]) || (cps[pointer + 1] !== ":" && cps[pointer + 1] !== "|")) {
    return false;
  }
  if (cps.length - pointer === 2) return true;
  const third = cps[pointer + 2];
  return third === "/" || third === "\\" || third === "?" || third === "#";
}

const kSingleDot = /^(\.|%2e)$/i;
const kDoubleDot = /^(\.|%2e)(\.|%2e)$/i;

function shortenPath(url) {
  const path = url.path;
  if (url.scheme === "file" && path.length === 1 && isNormalizedWindowsDriveLetter(path[0])) {
    return;
  }
  if (path.length > 0) path.length -= 1;
}

const kTrimControlAndSpace = /^[\x00-\x20]+|[\x00-\x20]+$/g;
const kTabOrNewline = /[\t\n\r]/g;

// The URL standard's basic URL parser. Without `url` it makes a new record and returns it (or
// FAILURE); with `url` and `stateOverride` (the setters) it changes `url` in place.
function basicParse(input, base = null, url = null, stateOverride = 0) {
  if (url === null) {
    url = newRecord();
    input = StringPrototypeReplace(input, kTrimControlAndSpace, "");
  }
  input = StringPrototypeReplace(input, kTabOrNewline, "");
  let state = stateOverride || SCHEME_START;
  let buffer = "";
  let atSignSeen = false;
  let insideBrackets = false;
  let passwordTokenSeen = false;
  const cps = ArrayFrom(input);

  for (let pointer = 0; pointer <= cps.length; ++pointer) {
    const c = cps[pointer];  // undefined past the end
    const special = isSpecial(url);
    switch (state) {
      case SCHEME_START:
        if (c !== undefined && isASCIIAlpha(c)) {
          buffer += StringPrototypeToLowerCase(c);
          state = SCHEME;
        } else if (!stateOverride) {
          state = NO_SCHEME;
          --pointer;
        } else {
          return FAILURE;
        }
        break;

      case SCHEME:
        if (c !== undefined && (isASCIIAlphanumeric(c) || c === "+" || c === "-" || c === ".")) {
          buffer += StringPrototypeToLowerCase(c);
        } else if (c === ":") {
          if (stateOverride) {
            if (isSpecialScheme(url.scheme) !== isSpecialScheme(buffer)) return url;
            if ((includesCredentials(url) || url.port !== null) && buffer === "file") return url;
            if (url.scheme === "file" && url.host === "") return url;
          }
          url.scheme = buffer;
          if (stateOverride) {
            if (url.port === defaultPort(url.scheme)) url.port = null;
            return url;
          }
          buffer = "";
          if (url.scheme === "file") {
            state = FILE;
          } else if (isSpecial(url) && base !== null && base.scheme === url.scheme) {
            state = SPECIAL_RELATIVE_OR_AUTHORITY;
          } else if (isSpecial(url)) {
            state = SPECIAL_AUTHORITY_SLASHES;
          } else if (cps[pointer + 1] === "/") {
            state = PATH_OR_AUTHORITY;
            ++pointer;
          } else {
            url.path = "";
            state = OPAQUE_PATH;
          }
        } else if (!stateOverride) {
          buffer = "";
          state = NO_SCHEME;
          pointer = -1;
        } else {
          return FAILURE;
        }
        break;

      case NO_SCHEME:
        if (base === null || (hasOpaquePath(base) && c !== "#")) return FAILURE;
        if (hasOpaquePath(base) && c === "#") {
          url.scheme = base.scheme;
          url.path = base.path;
          url.query = base.query;
          url.fragment = "";
          state = FRAGMENT;
        } else if (base.scheme !== "file") {
          state = RELATIVE;
          --pointer;
        } else {
          state = FILE;
          --pointer;
        }
        break;

      case SPECIAL_RELATIVE_OR_AUTHORITY:
        if (c === "/" && cps[pointer + 1] === "/") {
          state = SPECIAL_AUTHORITY_IGNORE_SLASHES;
          ++pointer;
        } else {
          state = RELATIVE;
          --pointer;
        }
        break;

      case PATH_OR_AUTHORITY:
        if (c === "/") {
          state = AUTHORITY;
        } else {
          state = PATH;
          --pointer;
        }
        break;

      case RELATIVE:
        url.scheme = base.scheme;
        if (c === "/" || (isSpecial(url) && c === "\\")) {
          state = RELATIVE_SLASH;
        } else {
          url.username = base.username;
          url.password = base.password;
          url.host = base.host;
          url.port = base.port;
          url.path = ArrayPrototypeSlice(base.path);
          url.query = base.query;
          if (c === "?") {
            url.query = "";
            state = QUERY;
          } else if (c === "#") {
            url.fragment = "";
            state = FRAGMENT;
          } else if (c !== undefined) {
            url.query = null;
            shortenPath(url);
            state = PATH;
            --pointer;
          }
        }
        break;

      case RELATIVE_SLASH:
        if (special && (c === "/" || c === "\\")) {
          state = SPECIAL_AUTHORITY_IGNORE_SLASHES;
        } else if (c === "/") {
          state = AUTHORITY;
        } else {
          url.username = base.username;
          url.password = base.password;
          url.host = base.host;
          url.port = base.port;
          state = PATH;
          --pointer;
        }
        break;

      case SPECIAL_AUTHORITY_SLASHES:
        state = SPECIAL_AUTHORITY_IGNORE_SLASHES;
        if (c === "/" && cps[pointer + 1] === "/") ++pointer;
        else --pointer;
        break;

      case SPECIAL_AUTHORITY_IGNORE_SLASHES:
        if (c !== "/" && c !== "\\") {
          state = AUTHORITY;
          --pointer;
        }
        break;

      case AUTHORITY:
        if (c === "@") {
          if (atSignSeen) buffer = `%40${buffer}`;
          atSignSeen = true;
          for (const cp of buffer) {
            if (cp === ":" && !passwordTokenSeen) {
              passwordTokenSeen = true;
              continue;
            }
            const encoded = percentEncode(cp, userinfoSet);
            if (passwordTokenSeen) url.password += encoded;
            else url.username += encoded;
          }
          buffer = "";
        } else if (c === undefined || c === "/" || c === "?" || c === "#" ||
                   (special && c === "\\")) {
          if (atSignSeen && buffer === "") return FAILURE;
          pointer -= ArrayFrom(buffer).length + 1;
          buffer = "";
          state = HOST;
        } else {
          buffer += c;
        }
        break;

      case HOST:
      case HOSTNAME:
        if (stateOverride && url.scheme === "file") {
          --pointer;
          state = FILE_HOST;
        } else if (c === ":" && !insideBrackets) {
          if (buffer === "") return FAILURE;
          if (stateOverride === HOSTNAME) return FAILURE;
          const host = parseHost(buffer, !special);
          if (host === null) return FAILURE;
          url.host = host;
          buffer = "";
          state = PORT;
        } else if (c === undefined || c === "/" || c === "?" || c === "#" ||
                   (special && c === "\\")) {
          --pointer;
          if (special && buffer === "") return FAILURE;
          if (stateOverride && buffer === "" &&
              (includesCredentials(url) || url.port !== null)) {
            return FAILURE;
          }
          const host = parseHost(buffer, !special);
          if (host === null) return FAILURE;
          url.host = host;
          buffer = "";
          state = PATH_START;
          if (stateOverride) return url;
        } else {
          if (c === "[") insideBrackets = true;
          if (c === "]") insideBrackets = false;
          buffer += c;
        }
        break;

      case PORT:
        if (c !== undefined && isASCIIDigit(c)) {
          buffer += c;
        } else if (c === undefined || c === "/" || c === "?" || c === "#" ||
                   (special && c === "\\") || stateOverride) {
          if (buffer !== "") {
            const port = NumberParseInt(buffer, 10);
            if (port > 65535) return FAILURE;
            url.port = port === defaultPort(url.scheme) ? null : port;
            buffer = "";
          }
          if (stateOverride) return url;
          state = PATH_START;
          --pointer;
        } else {
          return FAILURE;
        }
        break;

      case FILE:
        url.scheme = "file";
        url.host = "";
        if (c === "/" || c === "\\") {
          state = FILE_SLASH;
        } else if (base !== null && base.scheme === "file") {
          url.host = base.host;
          url.path = ArrayPrototypeSlice(base.path);
          url.query = base.query;
          if (c === "?") {
            url.query = "";
            state = QUERY;
          } else if (c === "#") {
            url.fragment = "";
            state = FRAGMENT;
          } else if (c !== undefined) {
            url.query = null;
            if (!startsWithWindowsDriveLetter(cps, pointer)) shortenPath(url);
            else url.path = [];
            state = PATH;
            --pointer;
          }
        } else {
          state = PATH;
          --pointer;
        }
        break;

      case FILE_SLASH:
        if (c === "/" || c === "\\") {
          state = FILE_HOST;
        } else {
          if (base !== null && base.scheme === "file") {
            url.host = base.host;
            if (!startsWithWindowsDriveLetter(cps, pointer) &&
                isNormalizedWindowsDriveLetter(base.path[0])) {
              ArrayPrototypePush(url.path, base.path[0]);
            }
          }
          state = PATH;
          --pointer;
        }
        break;

      case FILE_HOST:
        if (c === undefined || c === "/" || c === "\\" || c === "?" || c === "#") {
          --pointer;
          if (!stateOverride && isWindowsDriveLetter(buffer)) {
            state = PATH;
          } else if (buffer === "") {
            url.host = "";
            if (stateOverride) return url;
            state = PATH_START;
          } else {
            let host = parseHost(buffer, !special);
            if (host === null) return FAILURE;
            if (host === "localhost") host = "";
            url.host = host;
            if (stateOverride) return url;
            buffer = "";
            state = PATH_START;
          }
        } else {
          buffer += c;
        }
        break;

      case PATH_START:
        if (special) {
          state = PATH;
          if (c !== "/" && c !== "\\") --pointer;
        } else if (!stateOverride && c === "?") {
          url.query = "";
          state = QUERY;
        } else if (!stateOverride && c === "#") {
          url.fragment = "";
          state = FRAGMENT;
        } else if (c !== undefined) {
          state = PATH;
          if (c !== "/") --pointer;
        } else if (stateOverride && url.host === null) {
          ArrayPrototypePush(url.path, "");
        }
        break;

      case PATH: {
        const slash = c === "/" || (special && c === "\\");
        if (c === undefined || slash || (!stateOverride && (c === "?" || c === "#"))) {
          if (RegExpPrototypeTest(kDoubleDot, buffer)) {
            shortenPath(url);
            if (!slash) ArrayPrototypePush(url.path, "");
          } else if (RegExpPrototypeTest(kSingleDot, buffer)) {
            if (!slash) ArrayPrototypePush(url.path, "");
          } else {
            if (url.scheme === "file" && url.path.length === 0 && isWindowsDriveLetter(buffer)) {
              buffer = `${buffer[0]}:`;
            }
            ArrayPrototypePush(url.path, buffer);
          }
          buffer = "";
          if (c === "?") {
            url.query = "";
            state = QUERY;
          } else if (c === "#") {
            url.fragment = "";
            state = FRAGMENT;
          }
        } else {
          buffer += percentEncode(c, pathSet);
        }
        break;
      }

      case OPAQUE_PATH:
        if (c === "?") {
          url.query = "";
          state = QUERY;
        } else if (c === "#") {
          url.fragment = "";
          state = FRAGMENT;
        } else if (c !== undefined) {
          url.path += percentEncode(c, c0ControlSet);
        }
        break;

      case QUERY:
        if ((!stateOverride && c === "#") || c === undefined) {
          url.query += percentEncodeString(buffer, special ? specialQuerySet : querySet);
          buffer = "";
          if (c === "#") {
            url.fragment = "";
            state = FRAGMENT;
          }
        } else {
          buffer += c;
        }
        break;

      case FRAGMENT:
        if (c !== undefined) url.fragment += percentEncode(c, fragmentSet);
        break;
    }
  }
  return url;
}

function serializePath(url) {
  if (hasOpaquePath(url)) return url.path;
  let output = "";
  for (const segment of url.path) output += `/${segment}`;
  return output;
}

function serializeUrl(url, excludeFragment = false) {
  let output = `${url.scheme}:`;
  if (url.host !== null) {
    output += "//";
    if (includesCredentials(url)) {
      output += url.username;
      if (url.password !== "") output += `:${url.password}`;
      output += "@";
    }
    output += url.host;
    if (url.port !== null) output += `:${url.port}`;
  } else if (!hasOpaquePath(url) && url.path.length > 1 && url.path[0] === "") {
    output += "/.";
  }
  output += serializePath(url);
  if (url.query !== null) output += `?${url.query}`;
  if (!excludeFragment && url.fragment !== null) output += `#${url.fragment}`;
  return output;
}

function serializeOrigin(url) {
  switch (url.scheme) {
    case "blob": {
      if (hasOpaquePath(url)) {
        const inner = basicParse(url.path);
        if (inner !== FAILURE && (inner.scheme === "http" || inner.scheme === "https")) {
          return serializeOrigin(inner);
        }
      }
      return "null";
    }
    case "ftp":
    case "http":
    case "https":
    case "ws":
    case "wss":
      return `${url.scheme}://${url.host}${url.port === null ? "" : `:${url.port}`}`;
    default:
      return "null";
  }
}

// An opaque path loses its trailing spaces once nothing follows it, so that the serialization
// parses back to the same URL.
function stripTrailingSpacesFromOpaquePath(url) {
  if (!hasOpaquePath(url) || url.fragment !== null || url.query !== null) return;
  url.path = StringPrototypeReplace(url.path, / +$/, "");
}

// ---- application/x-www-form-urlencoded ---------------------------------------------------

function parseUrlencoded(input) {
  const list = [];
  for (const sequence of StringPrototypeSplit(input, "&")) {
    if (sequence === "") continue;
    const eq = StringPrototypeIndexOf(sequence, "=");
    const name = eq < 0 ? sequence : StringPrototypeSlice(sequence, 0, eq);
    const value = eq < 0 ? "" : StringPrototypeSlice(sequence, eq + 1);
    ArrayPrototypePush(list, [
      percentDecodeString(StringPrototypeReplace(name, /\+/g, " ")),
      percentDecodeString(StringPrototypeReplace(value, /\+/g, " ")),
    ]);
  }
  return list;
}

function serializeUrlencoded(list) {
  let output = "";
  for (let i = 0; i < list.length; ++i) {
    if (i > 0) output += "&";
    output += `${percentEncodeString(list[i][0], formSet, true)}=` +
      percentEncodeString(list[i][1], formSet, true);
  }
  return output;
}

// ---- URLSearchParams -------------------------------------------------------------------------

const _list = Symbol("list");
const _urlObject = Symbol("url object");
const _updateUrl = Symbol("update url");

const searchParamsPrefix = (method) => webidl.failedToExecute(method, "URLSearchParams");
const kSearchParamsConstruct = webidl.failedToConstruct("URLSearchParams");

const convertPairs = webidl.createSequenceConverter(
  webidl.createSequenceConverter(webidl.converters.USVString));
const convertRecord = webidl.createRecordConverter(webidl.converters.USVString,
  webidl.converters.USVString);

class URLSearchParams {
  [_list];
  [_urlObject] = null;

  constructor(init = "") {
    this[webidl.brand] = webidl.brand;
    const context = webidl.argumentContext(1);
    if (init !== null && typeof init === "object" || typeof init === "function") {
      if (typeof init[Symbol.iterator] === "function") {
        const pairs = convertPairs(init, kSearchParamsConstruct, context);
        this[_list] = [];
        for (const pair of pairs) {
          if (pair.length !== 2) throw new TypeError(msg.kPairNotTwoElements);
          ArrayPrototypePush(this[_list], [pair[0], pair[1]]);
        }
      } else {
        const record = convertRecord(init, kSearchParamsConstruct, context);
        this[_list] = [];
        for (const key of Reflect.ownKeys(record)) {
          ArrayPrototypePush(this[_list], [key, record[key]]);
        }
      }
    } else {
      init = webidl.converters.USVString(init, kSearchParamsConstruct, context);
      if (StringPrototypeStartsWith(init, "?")) init = StringPrototypeSlice(init, 1);
      this[_list] = parseUrlencoded(init);
    }
  }

  [_updateUrl]() {
    const url = this[_urlObject];
    if (url === null) return;
    const serialized = serializeUrlencoded(this[_list]);
    const record = url[_record];
    record.query = serialized === "" ? null : serialized;
    if (serialized === "") stripTrailingSpacesFromOpaquePath(record);
  }

  get size() {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    return this[_list].length;
  }

  append(name, value) {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    const prefix = searchParamsPrefix("append");
    webidl.requiredArguments(arguments.length, 2, prefix);
    name = webidl.converters.USVString(name, prefix, webidl.argumentContext(1));
    value = webidl.converters.USVString(value, prefix, webidl.argumentContext(2));
    ArrayPrototypePush(this[_list], [name, value]);
    this[_updateUrl]();
  }

  delete(name, value = undefined) {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    const prefix = searchParamsPrefix("delete");
    webidl.requiredArguments(arguments.length, 1, prefix);
    name = webidl.converters.USVString(name, prefix, webidl.argumentContext(1));
    const list = this[_list];
    if (value === undefined) {
      this[_list] = list.filter((pair) => pair[0] !== name);
    } else {
      value = webidl.converters.USVString(value, prefix, webidl.argumentContext(2));
      this[_list] = list.filter((pair) => pair[0] !== name || pair[1] !== value);
    }
    this[_updateUrl]();
  }

  get(name) {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    const prefix = searchParamsPrefix("get");
    webidl.requiredArguments(arguments.length, 1, prefix);
    name = webidl.converters.USVString(name, prefix, webidl.argumentContext(1));
    for (const pair of this[_list]) if (pair[0] === name) return pair[1];
    return null;
  }

  getAll(name) {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    const prefix = searchParamsPrefix("getAll");
    webidl.requiredArguments(arguments.length, 1, prefix);
    name = webidl.converters.USVString(name, prefix, webidl.argumentContext(1));
    const values = [];
    for (const pair of this[_list]) if (pair[0] === name) ArrayPrototypePush(values, pair[1]);
    return values;
  }

  has(name, value = undefined) {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    const prefix = searchParamsPrefix("has");
    webidl.requiredArguments(arguments.length, 1, prefix);
    name = webidl.converters.USVString(name, prefix, webidl.argumentContext(1));
    if (value === undefined) return this[_list].some((pair) => pair[0] === name);
    value = webidl.converters.USVString(value, prefix, webidl.argumentContext(2));
    return this[_list].some((pair) => pair[0] === name && pair[1] === value);
  }

  set(name, value) {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    const prefix = searchParamsPrefix("set");
    webidl.requiredArguments(arguments.length, 2, prefix);
    name = webidl.converters.USVString(name, prefix, webidl.argumentContext(1));
    value = webidl.converters.USVString(value, prefix, webidl.argumentContext(2));
    const list = this[_list];
    let found = false;
    const kept = [];
    for (const pair of list) {
      if (pair[0] !== name) {
        ArrayPrototypePush(kept, pair);
      } else if (!found) {
        found = true;
        pair[1] = value;
        ArrayPrototypePush(kept, pair);
      }
    }
    if (!found) ArrayPrototypePush(kept, [name, value]);
    this[_list] = kept;
    this[_updateUrl]();
  }

  // A stable sort by name in code-unit order.
  sort() {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    const list = this[_list];
    const indexed = list.map((pair, index) => [pair, index]);
    indexed.sort((a, b) => {
      if (a[0][0] === b[0][0]) return a[1] - b[1];
      return a[0][0] < b[0][0] ? -1 : 1;
    });
    this[_list] = indexed.map((entry) => entry[0]);
    this[_updateUrl]();
  }

  toString() {
    webidl.assertBranded(this, URLSearchParamsPrototype);
    return serializeUrlencoded(this[_list]);
  }

  [privateCustomInspect](inspect, options) {
    const entries = ObjectPrototypeIsPrototypeOf(URLSearchParamsPrototype, this)
      ? this[_list].map((pair) => `${inspect(pair[0], options)} => ${inspect(pair[1], options)}`)
      : [];
    return `URLSearchParams {${entries.length === 0 ? "" : ` ${entries.join(", ")} `}}`;
  }
}

webidl.mixinPairIterable("URLSearchParams", URLSearchParams, _list, 0, 1);
webidl.configureInterface(URLSearchParams);
const URLSearchParamsPrototype = URLSearchParams.prototype;

// ---- URL -------------------------------------------------------------------------------------

const _record = Symbol("url record");
const _searchParams = Symbol("search params");
const kUrlConstruct = webidl.failedToConstruct("URL");

function attachSearchParams(url) {
  const params = new URLSearchParams(url[_record].query ?? "");
  params[_urlObject] = url;
  url[_searchParams] = params;
}

function convertSetterValue(url, attribute, value) {
  webidl.assertBranded(url, URLPrototype);
  return webidl.converters.USVString(value, webidl.failedToSet(attribute, "URL"),
    webidl.argumentContext(1));
}

// Parses `url` against `base` (both strings; base may be undefined); the record or FAILURE.
function parseWithBase(url, base) {
  let baseRecord = null;
  if (base !== undefined) {
    baseRecord = basicParse(base);
    if (baseRecord === FAILURE) return FAILURE;
  }
  return basicParse(url, baseRecord);
}

class URL {
  [_record];
  [_searchParams];

  constructor(url, base = undefined) {
    webidl.requiredArguments(arguments.length, 1, kUrlConstruct);
    url = webidl.converters.USVString(url, kUrlConstruct, webidl.argumentContext(1));
    if (base !== undefined) {
      base = webidl.converters.USVString(base, kUrlConstruct, webidl.argumentContext(2));
    }
    const record = parseWithBase(url, base);
    if (record === FAILURE) {
      throw new TypeError(base === undefined ? msg.invalidUrl(url)
        : msg.invalidUrlWithBase(url, base));
    }
    this[webidl.brand] = webidl.brand;
    this[_record] = record;
    attachSearchParams(this);
  }

  static canParse(url, base = undefined) {
    const prefix = webidl.failedToExecute("canParse", "URL");
    webidl.requiredArguments(arguments.length, 1, prefix);
    url = webidl.converters.USVString(url, prefix, webidl.argumentContext(1));
    if (base !== undefined) {
      base = webidl.converters.USVString(base, prefix, webidl.argumentContext(2));
    }
    return parseWithBase(url, base) !== FAILURE;
  }

  static parse(url, base = undefined) {
    const prefix = webidl.failedToExecute("parse", "URL");
    webidl.requiredArguments(arguments.length, 1, prefix);
    url = webidl.converters.USVString(url, prefix, webidl.argumentContext(1));
    if (base !== undefined) {
      base = webidl.converters.USVString(base, prefix, webidl.argumentContext(2));
    }
    const record = parseWithBase(url, base);
    if (record === FAILURE) return null;
    const result = webidl.createBranded(URL);
    result[_record] = record;
    attachSearchParams(result);
    return result;
  }

  get href() {
    webidl.assertBranded(this, URLPrototype);
    return serializeUrl(this[_record]);
  }
  set href(value) {
    value = convertSetterValue(this, "href", value);
    const record = basicParse(value);
    if (record === FAILURE) throw new TypeError(msg.invalidUrl(value));
    this[_record] = record;
    this[_searchParams][_list] = parseUrlencoded(record.query ?? "");
  }

  get origin() {
    webidl.assertBranded(this, URLPrototype);
    return serializeOrigin(this[_record]);
  }

  get protocol() {
    webidl.assertBranded(this, URLPrototype);
    return `${this[_record].scheme}:`;
  }
  set protocol(value) {
    value = convertSetterValue(this, "protocol", value);
    basicParse(`${value}:`, null, this[_record], SCHEME_START);
  }

  get username() {
    webidl.assertBranded(this, URLPrototype);
    return this[_record].username;
  }
  set username(value) {
    value = convertSetterValue(this, "username", value);
    const record = this[_record];
    if (cannotHaveUsernamePasswordPort(record)) return;
    record.username = percentEncodeString(value, userinfoSet);
  }

  get password() {
    webidl.assertBranded(this, URLPrototype);
    return this[_record].password;
  }
  set password(value) {
    value = convertSetterValue(this, "password", value);
    const record = this[_record];
    if (cannotHaveUsernamePasswordPort(record)) return;
    record.password = percentEncodeString(value, userinfoSet);
  }

  get host() {
    webidl.assertBranded(this, URLPrototype);
    const record = this[_record];
    if (record.host === null) return "";
    return record.port === null ? record.host : `${record.host}:${record.port}`;
  }
  set host(value) {
    value = convertSetterValue(this, "host", value);
    const record = this[_record];
    if (hasOpaquePath(record)) return;
    basicParse(value, null, record, HOST);
  }

  get hostname() {
    webidl.assertBranded(this, URLPrototype);
    return this[_record].host ?? "";
  }
  set hostname(value) {
    value = convertSetterValue(this, "hostname", value);
    const record = this[_record];
    if (hasOpaquePath(record)) return;
    basicParse(value, null, record, HOSTNAME);
  }

  get port() {
    webidl.assertBranded(this, URLPrototype);
    const port = this[_record].port;
    return port === null ? "" : String(port);
  }
  set port(value) {
    value = convertSetterValue(this, "port", value);
    const record = this[_record];
    if (cannotHaveUsernamePasswordPort(record)) return;
    if (value === "") record.port = null;
    else basicParse(value, null, record, PORT);
  }

  get pathname() {
    webidl.assertBranded(this, URLPrototype);
    return serializePath(this[_record]);
  }
  set pathname(value) {
    value = convertSetterValue(this, "pathname", value);
    const record = this[_record];
    if (hasOpaquePath(record)) return;
    record.path = [];
    basicParse(value, null, record, PATH_START);
  }

  get search() {
    webidl.assertBranded(this, URLPrototype);
    const query = this[_record].query;
    return query === null || query === "" ? "" : `?${query}`;
  }
  set search(value) {
    value = convertSetterValue(this, "search", value);
    const record = this[_record];
    if (value === "") {
      record.query = null;
      this[_searchParams][_list] = [];
      stripTrailingSpacesFromOpaquePath(record);
      return;
    }
    const input = value[0] === "?" ? StringPrototypeSlice(value, 1) : value;
    record.query = "";
    basicParse(input, null, record, QUERY);
    this[_searchParams][_list] = parseUrlencoded(input);
  }

  get searchParams() {
    webidl.assertBranded(this, URLPrototype);
    return this[_searchParams];
  }

  get hash() {
    webidl.assertBranded(this, URLPrototype);
    const fragment = this[_record].fragment;
    return fragment === null || fragment === "" ? "" : `#${fragment}`;
  }
  set hash(value) {
    value = convertSetterValue(this, "hash", value);
    const record = this[_record];
    if (value === "") {
      record.fragment = null;
      stripTrailingSpacesFromOpaquePath(record);
      return;
    }
    const input = value[0] === "#" ? StringPrototypeSlice(value, 1) : value;
    record.fragment = "";
    basicParse(input, null, record, FRAGMENT);
  }

  toString() {
    webidl.assertBranded(this, URLPrototype);
    return serializeUrl(this[_record]);
  }

  toJSON() {
    webidl.assertBranded(this, URLPrototype);
    return serializeUrl(this[_record]);
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(URLPrototype, this),
      keys: ["href", "origin", "protocol", "username", "password", "host", "hostname", "port",
        "pathname", "hash", "search"],
    }), options);
  }
}

webidl.configureInterface(URL);
const URLPrototype = URL.prototype;

// For the file-path helpers of the web extension: the record behind a URL object.
function urlRecordOf(url) {
  webidl.assertBranded(url, URLPrototype);
  return url[_record];
}

export {
  parseUrlencoded,
  percentDecodeString,
  serializeUrl,
  URL,
  urlRecordOf,
  URLPrototype,
  URLSearchParams,
  URLSearchParamsPrototype,
};
