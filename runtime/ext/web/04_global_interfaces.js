// The interface of the global object: `Window`, an event target that scripts cannot construct.
// The bootstrap installs it with `windowConstructorDescriptor` and makes Window.prototype the
// global object's prototype.
import { primordials } from "ext:core/mod.js";
import * as webidl from "ext:webidl/00_webidl.js";
import { EventTarget } from "ext:web/02_event.js";

const { Symbol, SymbolToStringTag } = primordials;

const illegalConstructorKey = Symbol("illegalConstructorKey");

class Window extends EventTarget {
  constructor(key = undefined) {
    if (key !== illegalConstructorKey) webidl.illegalConstructor();
    super();
  }

  get [SymbolToStringTag]() {
    return "Window";
  }
}

const windowConstructorDescriptor = {
  value: Window,
  enumerable: false,
  configurable: true,
  writable: true,
};

export { Window, windowConstructorDescriptor };
