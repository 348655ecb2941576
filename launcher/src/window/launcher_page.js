// window.host.launcher for the launcher page. The host calls this function with the allowed
// origin, the version and three flags, so the origin gate is the first thing that runs: other
// origins and frames below the top-level document get nothing.
(allowedOrigin, version, fullscreen, nc, boot) => {
  if (location.origin !== allowedOrigin || window.top !== window) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  let latest = {state: 'checking'};
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (data && data.type === 'update') latest = data;
  });
  const post = (message) => {
    webview.postMessage(message);
  };
  window.host = window.host || {};
  window.host.launcher = {
    version,
    fullscreen,
    nc,
    boot,
    update: () => Promise.resolve(latest),
    recheck: () => {
      post({op: 'recheck'});
    },
    // Members left undefined stay out of the message: play() sends neither mode nor safe.
    play: (options) => {
      const message = {op: 'play'};
      if (options !== undefined && options !== null) {
        message.mode = options.mode;
        message.safe = options.safe;
      }
      post(message);
    },
    minimize: () => {
      post({op: 'min'});
    },
    close: () => {
      post({op: 'close'});
    },
    openLogs: () => {
      post({op: 'logs'});
    },
    drag: () => {
      post({op: 'drag'});
    },
    openExternal: (url) => {
      post({op: 'open', url});
    },
  };
}
