// The browser surface the page script touches, for the in-process page: events that travel
// window -> document -> element and back, a small DOM (canvas, elements, the document), the
// navigator, animation frames, 2D contexts and image bitmaps, and `chrome.webview` as the browser
// layer's shim offers it once the shared buffer is there ("message" with `data`,
// "sharedbufferreceived" with `getBuffer()` and `additionalData`).
//
// Runs as a classic script after the harness's entry module put `__pageNative` (post, print,
// uncaught, exit) and the web globals (DOMException, console, performance) in place. Its
// completion value is the harness's handle on the page: functions the native side calls.
(() => {
  "use strict";
  const native = globalThis.__pageNative;
  delete globalThis.__pageNative;
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  function reportError(error) {
    const text = error instanceof Error || (error && error.stack) ? String(error.stack) : String(error);
    native.uncaught(text);
  }

  // ---- events ----------------------------------------------------------------------------------
  const STATE = Symbol("event");
  const LISTENERS = Symbol("listeners");
  const PARENT = Symbol("parent");

  class Event {
    constructor(type, init) {
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Event': 1 argument required, but only 0 present.");
      }
      const i = init == null ? {} : init;
      Object.defineProperty(this, STATE, {
        value: {
          type: String(type), bubbles: !!i.bubbles, cancelable: !!i.cancelable,
          composed: !!i.composed, target: null, currentTarget: null, phase: 0, stop: false,
          stopNow: false, canceled: false, passive: false, trusted: false, dispatching: false,
          timeStamp: performance.now(),
        },
      });
    }
    get type() { return this[STATE].type; }
    get bubbles() { return this[STATE].bubbles; }
    get cancelable() { return this[STATE].cancelable; }
    get composed() { return this[STATE].composed; }
    get target() { return this[STATE].target; }
    get srcElement() { return this[STATE].target; }
    get currentTarget() { return this[STATE].currentTarget; }
    get eventPhase() { return this[STATE].phase; }
    get defaultPrevented() { return this[STATE].canceled; }
    get isTrusted() { return this[STATE].trusted; }
    get timeStamp() { return this[STATE].timeStamp; }
    stopPropagation() { this[STATE].stop = true; }
    stopImmediatePropagation() {
      this[STATE].stop = true;
      this[STATE].stopNow = true;
    }
    preventDefault() {
      const s = this[STATE];
      if (s.cancelable && !s.passive) s.canceled = true;
    }
    composedPath() {
      const s = this[STATE];
      if (!s.dispatching) return [];
      const path = [];
      for (let t = s.target; t != null; t = t[PARENT]) path.push(t);
      return path;
    }
  }
  Object.assign(Event, { NONE: 0, CAPTURING_PHASE: 1, AT_TARGET: 2, BUBBLING_PHASE: 3 });

  function invoke(node, event, capture) {
    const s = event[STATE];
    const all = node[LISTENERS].get(s.type);
    if (all === undefined) return;
    s.currentTarget = node;
    for (const l of all.slice()) {
      if (l.removed || l.capture !== capture) continue;
      if (l.once) removeListener(all, l);
      s.passive = l.passive;
      try {
        if (typeof l.callback === "function") l.callback.call(node, event);
        else l.callback.handleEvent(event);
      } catch (e) {
        reportError(e);
      }
      s.passive = false;
      if (s.stopNow) return;
    }
  }

  function removeListener(all, l) {
    l.removed = true;
    all.splice(all.indexOf(l), 1);
  }

  // Capture from the window down, the target, then bubbling back up when the event bubbles.
  function dispatch(target, event) {
    const s = event[STATE];
    if (s.dispatching) throw new DOMException("The event is already being dispatched.", "InvalidStateError");
    s.dispatching = true;
    s.target = target;
    const path = [];
    for (let t = target; t != null; t = t[PARENT]) path.push(t);
    for (let i = path.length - 1; i >= 1 && !s.stop; i--) {
      s.phase = 1;
      invoke(path[i], event, true);
    }
    if (!s.stop) {
      s.phase = 2;
      invoke(target, event, true);
      if (!s.stop) invoke(target, event, false);
    }
    for (let i = 1; s.bubbles && i < path.length && !s.stop; i++) {
      s.phase = 3;
      invoke(path[i], event, false);
    }
    s.phase = 0;
    s.currentTarget = null;
    s.dispatching = false;
    s.stop = false;
    s.stopNow = false;
    return !s.canceled;
  }

  function listenerOptions(options) {
    if (options === null || typeof options !== "object") {
      return { capture: !!options, once: false, passive: false };
    }
    return { capture: !!options.capture, once: !!options.once, passive: !!options.passive };
  }

  function initTarget(t) {
    Object.defineProperty(t, LISTENERS, { value: new Map() });
  }

  class EventTarget {
    constructor() { initTarget(this); }
    addEventListener(type, callback, options) {
      if (callback == null) return;
      const o = listenerOptions(options);
      const key = String(type);
      let all = this[LISTENERS].get(key);
      if (all === undefined) this[LISTENERS].set(key, (all = []));
      if (all.some((l) => l.callback === callback && l.capture === o.capture)) return;
      all.push({ callback, capture: o.capture, once: o.once, passive: o.passive, removed: false });
    }
    removeEventListener(type, callback, options) {
      const all = this[LISTENERS].get(String(type));
      if (all === undefined) return;
      const capture = listenerOptions(options).capture;
      const l = all.find((x) => x.callback === callback && x.capture === capture);
      if (l !== undefined) removeListener(all, l);
    }
    dispatchEvent(event) {
      if (!(event instanceof Event)) {
        throw new TypeError("Failed to execute 'dispatchEvent' on 'EventTarget': parameter 1 is not of type 'Event'.");
      }
      event[STATE].trusted = false;
      return dispatch(this, event);
    }
  }

  const pick = (init, name, fallback) => (init != null && init[name] !== undefined ? init[name] : fallback);

  class MessageEvent extends Event {
    constructor(type, init) {
      super(type, init);
      this.data = pick(init, "data", null);
      this.origin = pick(init, "origin", "");
      this.lastEventId = pick(init, "lastEventId", "");
      this.source = pick(init, "source", null);
      this.ports = pick(init, "ports", []);
    }
  }

  class UIEvent extends Event {
    constructor(type, init) {
      super(type, init);
      this.view = pick(init, "view", null);
      this.detail = pick(init, "detail", 0);
    }
  }

  const MOUSE = {
    screenX: 0, screenY: 0, clientX: 0, clientY: 0, ctrlKey: false, shiftKey: false,
    altKey: false, metaKey: false, button: 0, buttons: 0, movementX: 0, movementY: 0,
    relatedTarget: null,
  };
  class MouseEvent extends UIEvent {
    constructor(type, init) {
      super(type, init);
      for (const name of Object.keys(MOUSE)) this[name] = pick(init, name, MOUSE[name]);
    }
    get x() { return this.clientX; }
    get y() { return this.clientY; }
  }

  const POINTER = {
    pointerId: 0, width: 1, height: 1, pressure: 0, tangentialPressure: 0, tiltX: 0, tiltY: 0,
    twist: 0, pointerType: "", isPrimary: false,
  };
  class PointerEvent extends MouseEvent {
    constructor(type, init) {
      super(type, init);
      for (const name of Object.keys(POINTER)) this[name] = pick(init, name, POINTER[name]);
    }
  }

  class WheelEvent extends MouseEvent {
    constructor(type, init) {
      super(type, init);
      this.deltaX = pick(init, "deltaX", 0);
      this.deltaY = pick(init, "deltaY", 0);
      this.deltaZ = pick(init, "deltaZ", 0);
      this.deltaMode = pick(init, "deltaMode", 0);
    }
  }

  const KEY = {
    key: "", code: "", location: 0, repeat: false, isComposing: false, ctrlKey: false,
    shiftKey: false, altKey: false, metaKey: false,
  };
  class KeyboardEvent extends UIEvent {
    constructor(type, init) {
      super(type, init);
      for (const name of Object.keys(KEY)) this[name] = pick(init, name, KEY[name]);
    }
  }

  // ---- the DOM ---------------------------------------------------------------------------------
  class Node extends EventTarget {
    constructor() {
      super();
      Object.defineProperty(this, PARENT, { value: null, writable: true });
      this.childNodes = [];
    }
    get parentNode() { return this[PARENT]; }
    appendChild(child) {
      if (child[PARENT] != null) child[PARENT].removeChild(child);
      child[PARENT] = this;
      this.childNodes.push(child);
      return child;
    }
    removeChild(child) {
      const at = this.childNodes.indexOf(child);
      if (at >= 0) this.childNodes.splice(at, 1);
      child[PARENT] = null;
      return child;
    }
  }

  class Element extends Node {
    constructor(tagName) {
      super();
      this.tagName = String(tagName).toUpperCase();
      this.id = "";
    }
    requestPointerLock() {
      return Promise.reject(new DOMException("pointer lock is not available", "NotSupportedError"));
    }
  }
  class HTMLElement extends Element {}

  // ---- 2D contexts that keep their pixels ------------------------------------------------------
  // Enough of a 2D context for readbacks: the canvas's RGBA pixels, put and read as ImageData,
  // and unscaled drawImage of a canvas or an image bitmap that keeps pixels. Other sources draw
  // nothing.
  const PIXELS = Symbol("pixels");

  function pixelsOf(owner) {
    const size = owner.width * owner.height * 4;
    let px = owner[PIXELS];
    if (px === undefined || px.length !== size) {
      px = new Uint8ClampedArray(size);
      Object.defineProperty(owner, PIXELS, { value: px, configurable: true, writable: true });
    }
    return px;
  }

  // Copies a w x h block of RGBA rows from (sx, sy) of `from` (fw wide) to (dx, dy) of `to` (tw
  // wide, th high), clipped to both.
  function blit(from, fw, fh, sx, sy, w, h, to, tw, th, dx, dy) {
    for (let y = 0; y < h; y++) {
      const fy = sy + y;
      const ty = dy + y;
      if (fy < 0 || fy >= fh || ty < 0 || ty >= th) continue;
      for (let x = 0; x < w; x++) {
        const fx = sx + x;
        const tx = dx + x;
        if (fx < 0 || fx >= fw || tx < 0 || tx >= tw) continue;
        const a = (fy * fw + fx) * 4;
        const b = (ty * tw + tx) * 4;
        to[b] = from[a];
        to[b + 1] = from[a + 1];
        to[b + 2] = from[a + 2];
        to[b + 3] = from[a + 3];
      }
    }
  }

  class CanvasRenderingContext2D {
    constructor(canvas) { this.canvas = canvas; }
    putImageData(image, dx, dy) {
      const c = this.canvas;
      blit(image.data, image.width, image.height, 0, 0, image.width, image.height, pixelsOf(c),
           c.width, c.height, dx | 0, dy | 0);
    }
    getImageData(sx, sy, sw, sh) {
      const c = this.canvas;
      const out = new ImageData(sw, sh);
      blit(pixelsOf(c), c.width, c.height, sx | 0, sy | 0, sw, sh, out.data, sw, sh, 0, 0);
      return out;
    }
    drawImage(source, dx, dy) {
      if (source == null || source[PIXELS] === undefined) return;
      const c = this.canvas;
      blit(pixelsOf(source), source.width, source.height, 0, 0, source.width, source.height,
           pixelsOf(c), c.width, c.height, (dx || 0) | 0, (dy || 0) | 0);
    }
  }
  class OffscreenCanvasRenderingContext2D extends CanvasRenderingContext2D {}

  class OffscreenCanvas extends EventTarget {
    constructor(width, height) {
      super();
      this.width = width >>> 0;
      this.height = height >>> 0;
      this.context2d = null;
      pixelsOf(this);
    }
    getContext(type) {
      if (type !== "2d") return null;
      if (this.context2d === null) this.context2d = new OffscreenCanvasRenderingContext2D(this);
      return this.context2d;
    }
  }

  // A task of its own for each message, after the task that posted it.
  class MessagePort extends EventTarget {
    constructor() {
      super();
      this.onmessage = null;
      Object.defineProperty(this, "other", { value: null, writable: true });
    }
    postMessage(data) {
      const target = this.other;
      native.queueTask(() => {
        const event = new MessageEvent("message", { data });
        if (typeof target.onmessage === "function") {
          try {
            target.onmessage.call(target, event);
          } catch (e) {
            reportError(e);
          }
        }
        trustedAt(target, event);
      });
    }
    start() {}
    close() {}
  }
  class MessageChannel {
    constructor() {
      this.port1 = new MessagePort();
      this.port2 = new MessagePort();
      this.port1.other = this.port2;
      this.port2.other = this.port1;
    }
  }

  class HTMLCanvasElement extends HTMLElement {
    constructor() {
      super("canvas");
      this.width = 300;
      this.height = 150;
      this.context2d = null;
    }
    getContext(type) {
      if (type !== "2d") return null;
      if (this.context2d === null) this.context2d = new CanvasRenderingContext2D(this);
      return this.context2d;
    }
  }

  class ImageBitmap {
    constructor(width, height, pixels) {
      this.width = width;
      this.height = height;
      if (pixels !== undefined) {
        Object.defineProperty(this, PIXELS, { value: pixels, configurable: true, writable: true });
      }
    }
    close() {}
  }

  // RGBA8 texels a page made itself: (data, width[, height]) or (width, height).
  class ImageData {
    constructor(a, b, c) {
      if (typeof a === "number") {
        this.width = a;
        this.height = b;
        this.data = new Uint8ClampedArray(a * b * 4);
      } else {
        this.data = a;
        this.width = b;
        this.height = c === undefined ? a.length / 4 / b : c;
      }
    }
  }

  // Bitmaps of ImageData, of canvases that keep pixels and of bitmaps keep a copy of the
  // pixels; any other source gives a bitmap of its size only.
  function createImageBitmap(source) {
    if (source instanceof ImageData) {
      return Promise.resolve(
          new ImageBitmap(source.width, source.height, new Uint8ClampedArray(source.data)));
    }
    if (source != null && source[PIXELS] !== undefined) {
      return Promise.resolve(new ImageBitmap(source.width, source.height,
                                             new Uint8ClampedArray(pixelsOf(source))));
    }
    return Promise.resolve(new ImageBitmap(source && source.width || 0, source && source.height || 0));
  }

  class Document extends Node {
    constructor() {
      super();
      this.documentElement = this.appendChild(new HTMLElement("html"));
      this.body = this.documentElement.appendChild(new HTMLElement("body"));
    }
    createElement(tagName) {
      return String(tagName).toLowerCase() === "canvas" ? new HTMLCanvasElement() : new HTMLElement(tagName);
    }
    getElementById(id) {
      const walk = (node) => {
        if (node.id === id) return node;
        for (const child of node.childNodes) {
          const found = walk(child);
          if (found) return found;
        }
        return null;
      };
      return walk(this.documentElement);
    }
    get pointerLockElement() { return null; }
    exitPointerLock() {}
  }

  class Navigator {}
  class Window extends EventTarget {}

  // ---- globals ---------------------------------------------------------------------------------
  const hidden = (value) => ({ value, configurable: true, writable: true, enumerable: false });
  Object.setPrototypeOf(globalThis, Window.prototype);
  initTarget(globalThis);
  const document = new Document();
  document[PARENT] = globalThis;
  const navigator = new Navigator();

  const frames = new Map();
  let nextFrame = 1;
  function requestAnimationFrame(callback) {
    const id = nextFrame++;
    frames.set(id, callback);
    return id;
  }
  function cancelAnimationFrame(id) {
    frames.delete(id);
  }

  Object.defineProperties(globalThis, {
    Event: hidden(Event), EventTarget: hidden(EventTarget), MessageEvent: hidden(MessageEvent),
    UIEvent: hidden(UIEvent), MouseEvent: hidden(MouseEvent), PointerEvent: hidden(PointerEvent),
    WheelEvent: hidden(WheelEvent), KeyboardEvent: hidden(KeyboardEvent), Node: hidden(Node),
    Element: hidden(Element), HTMLElement: hidden(HTMLElement),
    HTMLCanvasElement: hidden(HTMLCanvasElement), Document: hidden(Document),
    Navigator: hidden(Navigator), Window: hidden(Window),
    CanvasRenderingContext2D: hidden(CanvasRenderingContext2D), ImageBitmap: hidden(ImageBitmap),
    ImageData: hidden(ImageData),
    window: { value: globalThis, configurable: false, enumerable: true },
    self: { value: globalThis, configurable: true, enumerable: true },
    document: { value: document, configurable: false, enumerable: true },
    navigator: { get: () => navigator, configurable: true, enumerable: true },
    location: { value: { href: "https://page.test/index.html", origin: "https://page.test" },
                configurable: true, enumerable: true },
    innerWidth: { value: 1280, configurable: true, writable: true, enumerable: true },
    innerHeight: { value: 720, configurable: true, writable: true, enumerable: true },
    requestAnimationFrame: hidden(requestAnimationFrame),
    cancelAnimationFrame: hidden(cancelAnimationFrame),
    createImageBitmap: hidden(createImageBitmap),
    OffscreenCanvas: hidden(OffscreenCanvas),
    OffscreenCanvasRenderingContext2D: hidden(OffscreenCanvasRenderingContext2D),
    MessageChannel: hidden(MessageChannel), MessagePort: hidden(MessagePort),
    reportError: hidden(reportError),
  });

  // ---- chrome.webview --------------------------------------------------------------------------
  const webviewEvents = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      native.post(String(stringify(message)));
    },
    addEventListener: (type, listener, options) =>
        webviewEvents.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) =>
        webviewEvents.removeEventListener(type, listener, options),
  });
  globalThis.chrome = {};
  Object.defineProperty(globalThis.chrome, "webview", { value: webview, enumerable: true });

  // ---- the test's side -------------------------------------------------------------------------
  Object.defineProperty(globalThis, "__harness", hidden(Object.freeze({
    exit(code) {
      native.exit(code === undefined ? 0 : Number(code));
    },
    // Dispatches an input event as the browser would: trusted.
    dispatch(target, event) {
      event[STATE].trusted = true;
      return dispatch(target, event);
    },
  })));

  function trustedAt(target, event) {
    event[STATE].trusted = true;
    return dispatch(target, event);
  }

  // What the native side calls.
  return {
    deliverMessage(text) {
      trustedAt(webviewEvents, new MessageEvent("message", { data: parse(text) }));
    },
    deliverBuffer(buffer, additionalDataText) {
      const event = new Event("sharedbufferreceived");
      event.getBuffer = () => buffer;
      event.additionalData = parse(additionalDataText);
      trustedAt(webviewEvents, event);
    },
    // Runs the animation-frame callbacks queued before this frame.
    runFrame() {
      const now = performance.now();
      const due = Array.from(frames.values());
      frames.clear();
      for (const callback of due) {
        try {
          callback(now);
        } catch (e) {
          reportError(e);
        }
      }
    },
    framesPending() {
      return frames.size > 0;
    },
    reportError,
  };
})();
