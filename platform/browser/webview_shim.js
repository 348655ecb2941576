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
  const webview = Object.freeze({
    postMessage(message) {
      post(String(stringify(message)));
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
