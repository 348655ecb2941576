// atob and btoa over forgiving base64, on strings of code units 0-255.
import { primordials } from "ext:core/mod.js";
import * as webidl from "ext:webidl/00_webidl.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import {
  bytesToBinaryString,
  forgivingBase64Decode,
  forgivingBase64Encode,
} from "ext:web/00_infra.js";
import * as msg from "ext:web/messages.js";

const { StringPrototypeCharCodeAt, Uint8Array } = primordials;

function atob(data) {
  const prefix = webidl.failedToExecute("atob", "Window");
  webidl.requiredArguments(arguments.length, 1, prefix);
  data = webidl.converters.DOMString(data, prefix, webidl.argumentContext(1));
  const bytes = forgivingBase64Decode(data);
  if (bytes === null) throw new DOMException(msg.kBase64DecodeFailed, "InvalidCharacterError");
  return bytesToBinaryString(bytes);
}

function btoa(data) {
  const prefix = webidl.failedToExecute("btoa", "Window");
  webidl.requiredArguments(arguments.length, 1, prefix);
  data = webidl.converters.DOMString(data, prefix, webidl.argumentContext(1));
  const bytes = new Uint8Array(data.length);
  for (let i = 0; i < data.length; ++i) {
    const unit = StringPrototypeCharCodeAt(data, i);
    if (unit > 0xff) throw new DOMException(msg.kBase64OutsideLatin1, "InvalidCharacterError");
    bytes[i] = unit;
  }
  return forgivingBase64Encode(bytes);
}

export { atob, btoa };
