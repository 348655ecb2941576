// The page's chrome.webview: postMessage to the host and "message" events from it. Runs first in
// every document. It keeps the protocol binding in its closure and removes the global, so page
// scripts cannot reach the binding except through postMessage; it captures the JSON functions
// before any page script can replace them.
(() => {
  const post = globalThis.__ZW_BINDING__;
  const titleChanged = globalThis.__ZW_TITLE__;
  if (typeof post !== 'function') return;
  delete globalThis.__ZW_BINDING__;
  delete globalThis.__ZW_TITLE__;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const events = new EventTarget();
  // While a shared buffer's transport worker runs, messages both ways ride its socket behind the
  // buffer's traffic.
  let transport = null;
  const webview = Object.freeze({
    postMessage(message) {
      const text = String(stringify(message));
      if (transport) transport.postMessage({text});
      else post(text);
    },
    addEventListener: (type, listener, options) => events.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) =>
        events.removeEventListener(type, listener, options),
  });
  // The host delivers messages as a JSON text in a string literal: never as code.
  Object.defineProperty(globalThis, '__ZW_DELIVER__', {
    value: (text) => {
      events.dispatchEvent(new MessageEvent('message', {data: parse(text)}));
    },
  });
  Object.defineProperty(globalThis, '__ZW_SHARED__', {value: startSharedBuffer});
  // The host's post of a shared buffer: allocate it, and start its transport worker unless one
  // runs already (then the buffer is only announced). The answer is '' or the allocation's error.
  function startSharedBuffer(bytes, workerUrl, additionalText) {
    let buffer;
    try {
      buffer = new SharedArrayBuffer(bytes);
    } catch (e) {
      return String(e && e.message ? e.message : e);
    }
    const additionalData = parse(additionalText);
    const announce = () => {
      const event = new Event('sharedbufferreceived');
      Object.defineProperty(event, 'additionalData', {value: additionalData});
      Object.defineProperty(event, 'getBuffer', {value: () => buffer});
      events.dispatchEvent(event);
    };
    if (transport || !workerUrl) {
      setTimeout(announce, 0);
      return '';
    }
    const worker = new Worker(workerUrl);
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.ready) {
        transport = worker;
        announce();
      } else if (typeof m.text === 'string') {
        events.dispatchEvent(new MessageEvent('message', {data: parse(m.text)}));
      } else if (m.closed && transport === worker) {
        transport = null;
      }
    };
    worker.postMessage({buffer});
    return '';
  }
  // The browser reports no title set after the document has committed: watch the head.
  if (typeof titleChanged === 'function' && typeof document === 'object' && window === window.top) {
    let last = null;
    const check = () => {
      const title = document.title;
      if (title !== last) {
        last = title;
        titleChanged(title);
      }
    };
    const watch = () => {
      if (document.head) {
        new MutationObserver(check).observe(document.head,
            {subtree: true, childList: true, characterData: true});
      }
      check();
    };
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', watch, {once: true});
    } else {
      watch();
    }
  }
  if (typeof globalThis.chrome !== 'object' || globalThis.chrome === null) globalThis.chrome = {};
  Object.defineProperty(globalThis.chrome, 'webview', {value: webview, enumerable: true});
})();
