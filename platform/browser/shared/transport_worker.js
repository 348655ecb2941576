// The page's transport worker: keeps the page's SharedArrayBuffer equal to the host's mirror over
// a loopback WebSocket, or over the DevTools protocol when the socket cannot be had. The host sets
// the socket's address (with its token) in this worker's own global before this script runs; the
// page's realm never holds it. Records: kind, argument, length (u32 each, little-endian), payload
// padded to whole words. Only the way messages travel differs between the two channels.
(() => {
  const config = self.__ZW_TRANSPORT__;
  if (!config) return;
  // The host may switch this worker to the DevTools channel at any point, even between two
  // statements here: until the inbound function exists it deletes the config's socket address.
  let switchWanted = false;
  let binding = null;
  let words = null;
  Object.defineProperty(self, config.inbound, {
    value: (text) => {
      if (text === null) {
        if (!binding && words) useDevTools();
        switchWanted = !words;
      } else if (binding) {
        apply(fromBase64(text));
      }
    },
  });
  delete self.__ZW_TRANSPORT__;
  const BYTES = 1, WORD = 2, TEXT = 3, HEADER = 4, RING = 5;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  // The channel: sendBytes(ArrayBuffer) once connected.
  let socket = null;
  let sendBytes = null;
  let u8 = null;
  let ready = false;
  // Page -> host: the page's running word total and the ring position this side keeps itself
  // (the total modulo the ring length is the position only until the total wraps).
  let sentTotal = 0;
  let ringPos = config.ringBegin;
  const lastOwned = new Map();

  function recordSize(length) {
    return 12 + Math.ceil(length / 4) * 4;
  }
  function putRecord(view, at, kind, argument, payload) {
    view.setUint32(at, kind, true);
    view.setUint32(at + 4, argument >>> 0, true);
    view.setUint32(at + 8, payload.byteLength, true);
    new Uint8Array(view.buffer, at + 12, payload.byteLength).set(payload);
    return at + recordSize(payload.byteLength);
  }

  // Words the page owns that changed since they were last sent.
  function ownedChanges() {
    const out = [];
    for (const index of config.pageWords) {
      const value = Atomics.load(words, index) >>> 0;
      if (lastOwned.get(index) !== value) {
        lastOwned.set(index, value);
        out.push([index, value]);
      }
    }
    return out;
  }

  // One frame: owned words first, then the ring words up to `total` and the message.
  function send(text) {
    const owned = ownedChanges();
    let ring = null;
    let total = null;
    if (!sendBytes) return;
    // A flush that ends a frame flags it in the fraction (n.25, n.5): the words are still n's.
    if (text !== null && /^[0-9]+(\.[0-9]+)?$/.test(text)) {
      total = Math.trunc(Number(text)) >>> 0;
      const count = (total - sentTotal) >>> 0;
      ring = new Uint32Array(count);
      for (let i = 0; i < count; ++i) {
        ring[i] = Atomics.load(words, ringPos);
        if (++ringPos === config.ringEnd) ringPos = config.ringBegin;
      }
    }
    const textBytes = text === null ? null : encoder.encode(text);
    let size = owned.length * recordSize(4);
    if (ring && ring.length) size += recordSize(ring.byteLength);
    if (textBytes) size += recordSize(textBytes.byteLength);
    if (size === 0) return;
    const view = new DataView(new ArrayBuffer(size));
    let at = 0;
    for (const [index, value] of owned) {
      at = putRecord(view, at, WORD, index, new Uint8Array(new Uint32Array([value]).buffer));
    }
    if (ring && ring.length) {
      at = putRecord(view, at, RING, sentTotal, new Uint8Array(ring.buffer));
    }
    if (total !== null) sentTotal = total;
    if (textBytes) putRecord(view, at, TEXT, 0, textBytes);
    sendBytes(view.buffer);
  }

  // No polling: the page notifies after each store of a word it owns.
  function watch(index) {
    const result = Atomics.waitAsync(words, index, Atomics.load(words, index));
    const again = () => {
      send(null);
      watch(index);
    };
    if (result.async) result.value.then(again);
    else Promise.resolve().then(again);
  }

  function apply(data) {
    const view = new DataView(data);
    const stored = [];
    let header = false;
    const notify = () => {
      for (const index of stored) Atomics.notify(words, index);
      stored.length = 0;
    };
    for (let at = 0; at + 12 <= data.byteLength;) {
      const kind = view.getUint32(at, true);
      const argument = view.getUint32(at + 4, true);
      const length = view.getUint32(at + 8, true);
      const payload = at + 12;
      if (kind === BYTES) {
        u8.set(new Uint8Array(data, payload, length), argument);
      } else if (kind === WORD) {
        Atomics.store(words, argument, view.getUint32(payload, true) | 0);
        stored.push(argument);
      } else if (kind === HEADER) {
        for (let i = 0; i < length / 4; ++i) {
          if (config.pageWords.includes(i)) continue;
          Atomics.store(words, i, view.getUint32(payload + i * 4, true) | 0);
          stored.push(i);
        }
        header = true;
      } else if (kind === TEXT) {
        notify();
        self.postMessage({text: decoder.decode(new Uint8Array(data, payload, length))});
      }
      at = payload + Math.ceil(length / 4) * 4;
    }
    notify();
    if (header && !ready) {
      ready = true;
      for (const index of config.pageWords) {
        lastOwned.set(index, Atomics.load(words, index) >>> 0);
        watch(index);
      }
      self.postMessage({ready: true});
    }
  }

  function useSocket() {
    socket = new WebSocket(config.url);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      sendBytes = (bytes) => socket.send(bytes);
    };
    socket.onmessage = (e) => apply(e.data);
    // A socket that never opened leaves the worker to the host's switch.
    socket.onclose = () => {
      if (sendBytes) self.postMessage({closed: true});
    };
  }

  // The DevTools channel: out through the binding the host added to this worker's target, in
  // through the function below, both carrying base64. An empty call says the buffer is held.
  function useDevTools() {
    if (socket) {
      socket.onclose = null;
      socket.onmessage = null;
      socket.close();
      socket = null;
    }
    binding = self[config.binding];
    delete self[config.binding];
    if (typeof binding !== 'function') return;
    sendBytes = (bytes) => binding(toBase64(new Uint8Array(bytes)));
    binding('');
  }
  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function fromBase64(text) {
    const chars = atob(text);
    const bytes = new Uint8Array(chars.length);
    for (let i = 0; i < chars.length; ++i) bytes[i] = chars.charCodeAt(i);
    return bytes.buffer;
  }
  self.onmessage = (event) => {
    const message = event.data;
    if (message.buffer && !words) {
      words = new Int32Array(message.buffer);
      u8 = new Uint8Array(message.buffer);
      if (switchWanted || !config.url) useDevTools();
      else useSocket();
    } else if (typeof message.text === 'string' && ready) {
      send(message.text);
    }
  };
})();
