// The host bridge: the page's `host` object (version, safe-mode level, GPU description, crash
// reports, quitting, window modes). Runs in the page's own document after the init script assigned
// `__ZW_HOST`; talks to the host only through chrome.webview.
(() => {
  "use strict";
  const cfg = globalThis.__ZW_HOST;
  const webview = globalThis.chrome && globalThis.chrome.webview;
  try {
    delete globalThis.__ZW_HOST;
  } catch (e) {
    // A configuration that cannot be deleted stays visible; the bridge still works.
  }
  if (!cfg || !webview) return;

  const post = (message) => {
    try {
      webview.postMessage(Object.assign({ type: "host" }, message));
    } catch (e) {
      // The host is gone or the message could not be cloned: nothing to retry.
    }
  };

  const gpu = Object.freeze(Object.assign({}, cfg.gpu || {}));
  let lastState = null;
  const subscribers = new Set();
  const copyState = (s) => ({
    mode: s.mode,
    monitor: { w: s.monitor.w, h: s.monitor.h },
    modes: s.modes.map((m) => [m[0], m[1]]),
  });

  const existing = globalThis.host;
  const host = existing !== null && typeof existing === "object" ? existing : {};
  host.version = cfg.version ? String(cfg.version) : "";
  host.safeMode = cfg.safeMode | 0;
  host.gpu = () => Object.assign({}, gpu);
  host.crashes = Array.isArray(cfg.crashes) ? cfg.crashes.slice() : [];
  host.crashAck = (id) => {
    const at = host.crashes.findIndex((c) => c !== null && typeof c === "object" && c.id === id);
    if (at >= 0) host.crashes.splice(at, 1);
    post({ op: "crash-ack", id: String(id) });
  };
  host.quit = () => post({ op: "quit" });
  host.window = Object.freeze({
    state: () => (lastState === null ? null : copyState(lastState)),
    set: (o) => {
      if (o === null || typeof o !== "object") return;
      const mode = o.mode;
      if (mode !== "windowed" && mode !== "borderless" && mode !== "exclusive") return;
      const message = { op: "window", mode };
      if (o.w > 0 && o.h > 0) {
        message.w = o.w | 0;
        message.h = o.h | 0;
      }
      post(message);
    },
    onchange: (fn) => {
      if (typeof fn !== "function") return () => {};
      subscribers.add(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
  });
  if (globalThis.host !== host) {
    Object.defineProperty(globalThis, "host", {
      value: host,
      configurable: true,
      writable: true,
      enumerable: false,
    });
  }

  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (data === null || typeof data !== "object" || data.t !== "win") return;
    const monitor = data.monitor !== null && typeof data.monitor === "object" ? data.monitor : {};
    lastState = {
      mode: String(data.mode),
      monitor: { w: monitor.w | 0, h: monitor.h | 0 },
      modes: Array.isArray(data.modes)
        ? data.modes.filter((x) => Array.isArray(x)).map((x) => [x[0] | 0, x[1] | 0])
        : [],
    };
    for (const fn of Array.from(subscribers)) {
      try {
        fn(copyState(lastState));
      } catch (e) {
        console.error(e);
      }
    }
  });

  post({ op: "window-state" });

  if (cfg.frames === true) {
    const raf = globalThis.requestAnimationFrame.bind(globalThis);
    let frames = 0;
    const tick = () => {
      frames += 1;
      if (frames === 300) {
        post({ op: "frames", n: 300 });
        return;
      }
      raf(tick);
    };
    raf(tick);
  }
})();
