// Console forwarding: the page's console lines and uncaught errors go to the host as
// {"t":"log","m":...}, at most 3000 lines per document, each cut at 600 UTF-16 code units.
(() => {
  "use strict";
  const webview = globalThis.chrome && globalThis.chrome.webview;
  if (!webview) return;

  const kMaxChars = 600;
  let linesLeft = 3000;

  const convert = (x) => {
    if (typeof x === "string") return x;
    if (x instanceof Error) return x.stack ? x.stack : String(x);
    try {
      return JSON.stringify(x);
    } catch (e) {
      return String(x);
    }
  };

  const send = (prefix, args) => {
    if (linesLeft <= 0) return;
    linesLeft -= 1;
    if (linesLeft === 0) args = ["(console cap reached: no more lines)"];
    let text = Array.prototype.map.call(args, convert).join(" ");
    if (text.length > kMaxChars) text = text.slice(0, kMaxChars) + "...";
    try {
      webview.postMessage({ t: "log", m: prefix + text });
    } catch (e) {
      // Nothing to retry: the line is lost.
    }
  };

  const wrap = (name, prefix) => {
    const original = console[name];
    console[name] = function (...args) {
      send(prefix, args);
      return original.apply(this, args);
    };
  };
  wrap("log", "");
  wrap("info", "");
  wrap("warn", "W ");
  wrap("error", "E ");

  globalThis.addEventListener("error", (e) => {
    send("E uncaught ", [e.message, e.filename + ":" + e.lineno]);
  });
  globalThis.addEventListener("unhandledrejection", (e) => {
    send("E rejection ", [e.reason]);
  });
})();
