// The page's WebGPU over the host's wire. Injected into every document of the game page before
// the page's own scripts, after "globalThis.__ZW_CFG = {...};". Inside the host it replaces the
// page's WebGPU with wrapper objects whose methods write records of 32-bit words into the ring of
// the buffer the host shares with the page; the host decodes them, runs them on its own device
// and answers with web messages and through the buffer's reply and snapshot areas.
//
// One function expression, run once per document; all state is local. Nothing but `navigator.gpu`,
// the WebGPU constants, pointer lock, `host` and `__zwire` becomes visible to the page.
//
// Layout: each later part of the wire adds its methods in its own section below (marked
// "---- <what>"), with `methods(Class, {...})`, so that parts never edit one another's code.
(() => {
  "use strict";

  // ---- install guard ---------------------------------------------------------------------------
  const cfg = globalThis.__ZW_CFG;
  const webview = globalThis.chrome != null ? globalThis.chrome.webview : undefined;
  // A normal browser keeps its own WebGPU; a second injection into one document does nothing.
  if (cfg == null || typeof cfg !== "object" || webview == null || globalThis.__zwire !== undefined) {
    return;
  }

  // ---- constants -------------------------------------------------------------------------------
  const OP = {
    WRAP: 1, SELECT: 2, SET_PIPELINE: 3, SET_BG: 4, SET_VB: 5, SET_IB: 6, DRAW: 7, DRAW_IDX: 8,
    VIEWPORT: 9, SCISSOR: 10, BLEND: 11, STENCIL: 12, END_PASS: 13, DRAW_IND: 14,
    DRAW_IDX_IND: 15, DISPATCH: 16, DISPATCH_IND: 17, EXEC_BUNDLES: 18, ENCODER: 20,
    BEGIN_RP: 21, BEGIN_CP: 22, FINISH: 23, COPY_B2B: 24, COPY_JSON: 25, CLEAR_BUF: 26,
    BUNDLE_FINISH: 27, RESOLVE_QS: 28, BUILD_AS: 29, WRITE_BUF: 30, WRITE_TEX: 31, SUBMIT: 32,
    ON_DONE: 33, MAP: 40, UNMAP: 41, DESTROY: 42, UNMAP_RANGE: 43, MAP_PULL: 44, CREATE: 50,
    VIEW_DEF: 51, GET_BGL: 52, DROP: 53, PUSH_SCOPE: 54, POP_SCOPE: 55, DEVICE_DESTROY: 56,
    COMP_INFO: 57, CONFIGURE: 60, CUR_TEX: 61, PRESENT: 62, FRAME_END: 63, MARK: 64, SNAP: 65,
    UP: 70, UP_EVAL: 71, FG_PREP: 72,
  };
  const K = {
    buffer: 1, texture: 2, view: 3, sampler: 4, bgl: 5, pl: 6, bg: 7, shader: 8, rpipe: 9,
    cpipe: 10, qs: 11, bundleEnc: 12, blas: 13, tlas: 14,
  };
  const CHUNK = 4 << 20;
  const ID_DEVICE = 1;
  const ID_QUEUE = 2;
  const H_DONE = 2;
  const H_SNAP = 3;
  const H_TICK = 8;
  const H_SNAP_ACK = 9;
  const H_SNAP_PART = 10;
  const H_VBLANK = 11;
  // Map replies carrying "n" that this document has copied out: the host holds their ranges of
  // the reply area until they are counted here.
  const H_REPLY_ACK = 12;
  const WRAP_WORD = OP.WRAP | (1 << 8);
  // A record's length has 24 bits.
  const MAX_RECORD_WORDS = 0xffffff;
  const NONE = 0xffffffff;
  const LOAD = { load: 1, clear: 2 };
  const STORE = { store: 1, discard: 2 };

  const constants = {
    GPUBufferUsage: {
      MAP_READ: 1, MAP_WRITE: 2, COPY_SRC: 4, COPY_DST: 8, INDEX: 16, VERTEX: 32, UNIFORM: 64,
      STORAGE: 128, INDIRECT: 256, QUERY_RESOLVE: 512, BLAS_INPUT: 0x400, TLAS_INPUT: 0x800,
    },
    GPUTextureUsage: {
      COPY_SRC: 1, COPY_DST: 2, TEXTURE_BINDING: 4, STORAGE_BINDING: 8, RENDER_ATTACHMENT: 16,
    },
    GPUShaderStage: { VERTEX: 1, FRAGMENT: 2, COMPUTE: 4 },
    GPUMapMode: { READ: 1, WRITE: 2 },
    GPUColorWrite: { RED: 1, GREEN: 2, BLUE: 4, ALPHA: 8, ALL: 15 },
    GPUAccelerationStructureFlags: {
      ALLOW_UPDATE: 1, ALLOW_COMPACTION: 2, PREFER_FAST_TRACE: 4, PREFER_FAST_BUILD: 8,
      LOW_MEMORY: 16,
    },
    GPUAccelerationStructureGeometryFlags: { OPAQUE: 1, NO_DUPLICATE_ANY_HIT_INVOCATION: 2 },
  };
  for (const name of Object.keys(constants)) {
    const present = globalThis[name];
    // A browser with WebGPU on but its adapter off keeps its own usage flags, without ours.
    const replace = present === undefined ||
        (name === "GPUBufferUsage" && present !== null && present.BLAS_INPUT === undefined);
    if (replace) {
      Object.defineProperty(globalThis, name, {
        value: Object.freeze(constants[name]), configurable: true, writable: true,
      });
    }
  }

  // Adds methods to a class's prototype (not enumerable, as class methods are).
  function methods(cls, table) {
    for (const name of Object.keys(table)) {
      Object.defineProperty(cls.prototype, name, {
        value: table[name], configurable: true, writable: true,
      });
    }
  }

  const post = (message) => webview.postMessage(message);
  const resolved = Promise.resolve();

  // ---- error classes ---------------------------------------------------------------------------
  class GPUErrorW extends Error {}
  class GPUValidationErrorW extends GPUErrorW {}
  class GPUOutOfMemoryErrorW extends GPUErrorW {}
  class GPUInternalErrorW extends GPUErrorW {}
  // In the order of the wire's error classes 0, 1, 2.
  const ERR = [GPUValidationErrorW, GPUOutOfMemoryErrorW, GPUInternalErrorW];
  const errorOfClass = (c, message) => new (ERR[c] || ERR[0])(message);
  class GPUPipelineErrorW extends DOMException {
    constructor(message, reason) {
      super(message, "OperationError");
      this.reason = reason || "validation";
    }
  }

  // ---- ring writer -----------------------------------------------------------------------------
  // Views of the shared buffer (null until attached); I32 exists for Atomics.notify, which only
  // takes signed views.
  let U = null;
  let F = null;
  let U8 = null;
  let I32 = null;
  let BASE = 0;
  let END = 0;
  let RING = 0;
  // P: write position; LIM: the highest position the fast path may reach (BASE before the first
  // write, so that it takes the slow path); T0: running total at BASE in this lap; FP: P at the
  // last flush, FT the total then.
  let P = 0;
  let LIM = 0;
  let T0 = 0;
  let FP = 0;
  let FT = 0;  // the running total at the last flush
  let REPLY = 0;
  let CUR = null;
  let SCHED = false;
  let replyAcks = 0;

  const stats = {
    flushes: 0, flushMs: 0, overruns: 0, waitMs: 0, maxUnflushed: 0, wraps: 0, imageMs: 0,
    images: 0, errorsLogged: 0,
  };

  let connect;
  const connected = new Promise((resolve) => { connect = resolve; });

  // A store to a header word the page owns: the host's transport waits on it.
  function storeOwnWord(index, value) {
    Atomics.store(I32, index, value | 0);
    Atomics.notify(I32, index);
  }

  // Data bytes one upload record with `header` bytes before its data may carry: CHUNK, less on a
  // ring that cannot hold two such records, so that the host takes one while the page writes the
  // next. Whole words, so that pieces of an aligned write stay aligned. Tests lower `pieceCap`.
  let pieceCap = CHUNK;
  function pieceLimit(header) {
    return Math.max(4, Math.min(pieceCap, Math.floor((RING * 2 - header) / 4) * 4));
  }

  const writtenTotal = () => (T0 + P - BASE) >>> 0;

  function freeWords() {
    const used = (writtenTotal() - Atomics.load(U, H_DONE)) >>> 0;
    return RING - used - 2;  // two words stay free, so a WRAP word always fits
  }

  // Reserves n words at P and returns the position; wraps first when the record would reach the
  // ring's last word, waits while the host has not consumed enough.
  function slow(n) {
    if (U === null) {
      throw new Error("gpu-wire: not connected (await navigator.gpu.requestAdapter() first)");
    }
    // Even an empty ring keeps two words free: waiting for more would only end in the time-out.
    if (n > RING - 2) {
      throw new Error(`gpu-wire: record of ${n} words does not fit the ring of ${RING} words`);
    }
    if (P + n + 1 > END) {
      U[P] = WRAP_WORD;
      P = BASE;
      T0 = (T0 + RING) >>> 0;
      stats.wraps++;
    }
    let free = freeWords();
    if (n > free) {
      // The wait starts before the flush that lets the host catch up: once the host has the
      // flush, the page is already counting.
      const start = performance.now();
      stats.overruns++;
      flush();
      while (n > free) {
        if (performance.now() - start >= 20000) {
          stats.waitMs += performance.now() - start;
          throw new Error(`gpu-wire: ring full for 20 s (${n} words wanted, ${free} free)`);
        }
        free = freeWords();
      }
      stats.waitMs += performance.now() - start;
    }
    LIM = Math.min(END - 1, P + free);
    return P;
  }

  // Whether anything is new is decided by the running total, not by the position: a ring
  // filled and wrapped since the last flush brings P back to FP, and a flush that posted nothing
  // then would leave the host idle while the page waits for it.
  function flush(fe) {
    if (U === null) return;
    const total = writtenTotal();
    if (total === FT) return;
    const start = performance.now();
    const words = (total - FT) >>> 0;
    if (words > stats.maxUnflushed) stats.maxUnflushed = words;
    FP = P;
    FT = total;
    post(fe ? total + fe : total);
    stats.flushes++;
    stats.flushMs += performance.now() - start;
  }

  function runScheduled() {
    SCHED = false;
    flush();
  }

  // One flush at the end of the current task, however many calls ask for it.
  function sched() {
    if (SCHED) return;
    SCHED = true;
    resolved.then(runScheduled);
  }

  function rec0(op) {
    let p = P;
    if (p + 1 > LIM) p = slow(1);
    U[p] = op | (1 << 8);
    P = p + 1;
  }

  function rec1(op, a) {
    let p = P;
    if (p + 2 > LIM) p = slow(2);
    U[p] = op | (2 << 8);
    U[p + 1] = a;
    P = p + 2;
  }

  function rec2(op, a, b) {
    let p = P;
    if (p + 3 > LIM) p = slow(3);
    U[p] = op | (3 << 8);
    U[p + 1] = a;
    U[p + 2] = b;
    P = p + 3;
  }

  // A record of op, then the words of `list` after a count word: SUBMIT, EXEC_BUNDLES.
  function recList(op, ids) {
    const n = ids.length;
    const len = 2 + n;
    let p = P;
    if (p + len > LIM) p = slow(len);
    U[p] = op | (len << 8);
    U[p + 1] = n;
    for (let i = 0; i < n; i++) U[p + 2 + i] = ids[i];
    P = p + len;
  }

  // Wrappers stand for their ids in JSON texts.
  function rep(key, value) {
    return value !== null && typeof value === "object" && value._id !== undefined ? value._id : value;
  }

  function utf8Length(s) {
    let bytes = 0;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length &&
               (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        bytes += 4;
        i++;
      } else bytes += 3;
    }
    return bytes;
  }

  // Encodes s as UTF-8 at byte offset `at` of the buffer (a lone surrogate becomes U+FFFD);
  // returns the bytes written.
  function utf8Into(s, at) {
    const u8 = U8;
    let o = at;
    for (let i = 0; i < s.length; i++) {
      let c = s.charCodeAt(i);
      if (c < 0x80) {
        u8[o++] = c;
        continue;
      }
      if (c < 0x800) {
        u8[o++] = 0xc0 | (c >> 6);
        u8[o++] = 0x80 | (c & 0x3f);
        continue;
      }
      if (c >= 0xd800 && c < 0xe000) {
        const d = i + 1 < s.length ? s.charCodeAt(i + 1) : 0;
        if (c < 0xdc00 && (d & 0xfc00) === 0xdc00) {
          const cp = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
          u8[o++] = 0xf0 | (cp >> 18);
          u8[o++] = 0x80 | ((cp >> 12) & 0x3f);
          u8[o++] = 0x80 | ((cp >> 6) & 0x3f);
          u8[o++] = 0x80 | (cp & 0x3f);
          i++;
          continue;
        }
        c = 0xfffd;
      }
      u8[o++] = 0xe0 | (c >> 12);
      u8[o++] = 0x80 | ((c >> 6) & 0x3f);
      u8[o++] = 0x80 | (c & 0x3f);
    }
    return o - at;
  }

  // A JSON record: header, a, b, the text's byte count, the UTF-8 text written straight into the
  // ring. Space for the longest encoding (3 bytes per UTF-16 unit) is reserved, the header
  // carries the real length.
  function jsonRec(op, a, b, obj) {
    let s = typeof obj === "string" ? obj : JSON.stringify(obj, rep);
    if (s === undefined) s = "null";
    let reserve = 4 + Math.ceil((3 * s.length) / 4);
    if (reserve > MAX_RECORD_WORDS || reserve > RING / 2) {
      // The 24-bit length would wrap and the host would read the rest of the text as records;
      // on a small ring the worst case may not fit where the real text does.
      const exact = 4 + Math.ceil(utf8Length(s) / 4);
      if (exact > MAX_RECORD_WORDS) {
        throw new Error(`gpu-wire: record of ${exact} words is longer than ${MAX_RECORD_WORDS}`);
      }
      reserve = exact;
    }
    let p = P;
    if (p + reserve > LIM) p = slow(reserve);
    const bytes = utf8Into(s, (p + 4) * 4);
    const len = 4 + ((bytes + 3) >>> 2);
    U[p] = op | (len << 8);
    U[p + 1] = a;
    U[p + 2] = b;
    U[p + 3] = bytes;
    P = p + len;
  }

  // Copies `len` bytes of `buffer` from `offset` into the ring at word position `at`.
  function putBytes(buffer, offset, len, at) {
    U8.set(new Uint8Array(buffer, offset, len), at * 4);
  }

  // The bytes of an ArrayBuffer, typed array or DataView: offset and size count elements of a
  // typed array, bytes otherwise.
  function bytesOf(data, offset, size) {
    if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer === "function" &&
                                        data instanceof SharedArrayBuffer)) {
      const off = offset || 0;
      const len = size === undefined ? data.byteLength - off : size;
      return { buffer: data, offset: off, length: Math.max(0, len) };
    }
    const unit = data.BYTES_PER_ELEMENT || 1;
    const off = offset || 0;
    const n = size === undefined ? data.byteLength / unit - off : size;
    return { buffer: data.buffer, offset: data.byteOffset + off * unit, length: Math.max(0, n * unit) };
  }

  // ---- client ids ------------------------------------------------------------------------------
  // 1 is the device, 2 its queue, 3 to 15 are never given; freed ids are reused last in, first out.
  const FREE = [];
  let nextId = 16;
  function alloc() {
    return FREE.length > 0 ? FREE.pop() : nextId++;
  }
  // An object the host freed by itself (a pass at end(), an encoder at finish(), a command buffer
  // at submit): its id goes back once, and the wrapper names nothing from then on, so a second
  // end(), finish() or submit reaches the host as id 0 and fails there instead of acting on
  // whichever object took the id over.
  function giveBack(o) {
    const id = o._id;
    if (id !== 0) {
      FREE.push(id);
      o._id = 0;
    }
    return id;
  }

  const collected = new FinalizationRegistry((id) => {
    if (U === null) return;
    rec1(OP.DROP, id);
    FREE.push(id);
    sched();
  });
  function tracked(o) {
    collected.register(o, o._id);
    return o;
  }

  class Obj {
    constructor(id, label) {
      this._id = id;
      this.label = label == null ? "" : label;
    }
  }

  // ---- replies ---------------------------------------------------------------------------------
  let TOK = 1;
  const pending = new Map();
  function promise() {
    const k = TOK++;
    let entry;
    const p = new Promise((resolve, reject) => { entry = { resolve, reject }; });
    pending.set(k, entry);
    return [k, p];
  }
  function take(k) {
    const entry = pending.get(k);
    if (entry !== undefined) pending.delete(k);
    return entry;
  }
  function settle(k, value) {
    const entry = take(k);
    if (entry !== undefined) entry.resolve(value);
  }

  // A map reply: the bytes sit in the reply area until this handler copies them out and counts
  // the reply in H_REPLY_ACK; larger ranges come through the snapshot area.
  function onMap(m) {
    const entry = take(m.k);
    if (m.e !== undefined) {
      if (entry) entry.reject(new DOMException(m.e, "OperationError"));
      return;
    }
    if (m.big !== undefined) {
      if (entry === undefined) return;
      const pulled = pullMap(m.k, m.big);
      if (pulled === null) {
        entry.reject(new DOMException(`gpu-wire: map readback of ${m.big} B failed`, "OperationError"));
      } else {
        entry.resolve(pulled);
      }
      return;
    }
    if (U === null) return;
    const n = m.n >>> 0;
    const start = REPLY + (m.o >>> 0);
    const bytes = new ArrayBuffer(n);
    new Uint8Array(bytes).set(U8.subarray(start, start + n));
    replyAcks = (replyAcks + 1) >>> 0;
    storeOwnWord(H_REPLY_ACK, replyAcks);
    if (entry) entry.resolve(bytes);
  }

  // ---- map pulls (the snapshot area) -----------------------------------------------------------
  // A mapped range larger than the reply area: the pull through the snapshot area returns its
  // bytes as an ArrayBuffer, or null when it failed.
  function pullMap(k, big) {
    return mapPull(k, big);
  }

  stats.snaps = 0;
  stats.snapMs = 0;
  stats.mapPulls = 0;
  stats.mapPullMs = 0;
  // The sequence number of the last snapshot or map pull; never 0.
  let snapSeq = 0;
  const SNAP_FAILED = 0xffffffff;
  // What a transfer ends with besides its bytes.
  const SNAP_TIMEOUT = 1;
  const SNAP_NONE = 2;

  function spinUntil(index, value, ms) {
    const start = performance.now();
    while (Atomics.load(U, index) !== value) {
      if (performance.now() - start >= ms) return false;
    }
    return true;
  }

  // One transfer through the snapshot area: writes the record `op` [a, sequence], flushes, and
  // copies the parts the host makes ready into the array `alloc(word6, word7)` gives at the
  // first part, acknowledging each one. The filled array, SNAP_NONE when the host failed (or
  // sent a part that does not fit), or SNAP_TIMEOUT after a warning. The host waits for the
  // acknowledgement of every part before it writes the next one or ends.
  function snapTransfer(op, a, firstMs, firstWarn, partWarn, alloc) {
    snapSeq = (snapSeq + 1) >>> 0 || 1;
    const seq = snapSeq;
    storeOwnWord(H_SNAP_ACK, 0);
    rec2(op, a, seq);
    flush();
    if (!spinUntil(H_SNAP, seq, firstMs)) {
      console.warn(firstWarn);
      return SNAP_TIMEOUT;
    }
    let out = null;
    let pos = 0;
    for (let part = 1; ; part++) {
      const offset = Atomics.load(U, H_SNAP + 1);
      const n = Atomics.load(U, H_SNAP + 2);
      if (out === null && n !== SNAP_FAILED && n !== 0) {
        out = alloc(Atomics.load(U, H_SNAP + 3), Atomics.load(U, H_SNAP + 4));
      }
      if (n === SNAP_FAILED || n === 0 || out === null || pos + n > out.length) return SNAP_NONE;
      const start = REPLY + offset;
      out.set(U8.subarray(start, start + n), pos);
      pos += n;
      storeOwnWord(H_SNAP_ACK, pos);
      if (pos === out.length) return out;
      if (!spinUntil(H_SNAP_PART, part + 1, 5000)) {
        console.warn(partWarn);
        return SNAP_TIMEOUT;
      }
    }
  }

  // The `total` bytes of the mapping the host keeps under token k, or null.
  function mapPull(k, total) {
    if (U === null) return null;
    const start = performance.now();
    const bytes = new ArrayBuffer(total);
    const got = snapTransfer(OP.MAP_PULL, k, 20000, "gpu-wire: map pull timed out",
        "gpu-wire: map pull part timed out", () => new Uint8Array(bytes));
    if (got === SNAP_TIMEOUT || got === SNAP_NONE) return null;
    stats.mapPulls++;
    stats.mapPullMs += performance.now() - start;
    return bytes;
  }

  function onScope(m) {
    settle(m.k, m.m == null ? null : errorOfClass(m.c === undefined ? 0 : m.c, m.m));
  }

  function onUncaptured(m) {
    if (device === null) return;
    const event = new Event("uncapturederror", { cancelable: true });
    event.error = errorOfClass(m.c === undefined ? 0 : m.c, m.m);
    device.dispatchEvent(event);
    if (typeof device.onuncapturederror === "function") device.onuncapturederror(event);
    if (!event.defaultPrevented && stats.errorsLogged < 10) {
      stats.errorsLogged++;
      console.warn("[gpu-wire]", m.m);
    }
  }

  // ---- frame clock (host ticks) ----------------------------------------------------------------
  // One {"t":"raf"} tick of the host: a tick this page uses.
  function onRaf(m) {
    taken = (taken + 1) >>> 0;
    hostTick();
  }

  // ---- the host's messages ---------------------------------------------------------------------
  webview.addEventListener("message", (event) => {
    const m = event.data;
    if (m === null || typeof m !== "object") return;
    switch (m.t) {
      case "done": settle(m.k, undefined); break;
      case "map": onMap(m); break;
      case "scope": onScope(m); break;
      case "err": onUncaptured(m); break;
      case "raf": onRaf(m); break;
      case "lost":
        if (device !== null) device._setLost(m.reason == null ? "unknown" : m.reason, m.m == null ? "" : m.m);
        break;
      case "mm": onHostMove(m); break;
      case "lock": onLockMessage(m); break;
      case "adapter": case "device": case "pong": case "cinfo": case "up":
        settle(m.k, m);
        break;
      default:
        if (typeof globalThis.__zwireOnMessage === "function") globalThis.__zwireOnMessage(m);
    }
  });

  // ---- attaching the shared buffer -------------------------------------------------------------
  webview.addEventListener("sharedbufferreceived", (event) => {
    let data = event.additionalData;
    if (typeof data === "string") {
      try {
        data = JSON.parse(data);
      } catch {
        return;
      }
    }
    if (data === null || typeof data !== "object" || data.wire !== 1) return;
    const buffer = event.getBuffer();
    U = new Uint32Array(buffer);
    F = new Float32Array(buffer);
    U8 = new Uint8Array(buffer);
    I32 = new Int32Array(buffer);
    BASE = data.ring / 4;
    RING = data.ringBytes / 4;
    END = BASE + RING;
    REPLY = data.reply;
    P = FP = BASE;
    FT = 0;
    LIM = BASE;
    T0 = 0;
    replyAcks = 0;
    storeOwnWord(H_REPLY_ACK, 0);
    connect(data);
  });

  // ---- passes and bundles ----------------------------------------------------------------------
  function selectPass(pass) {
    rec1(OP.SELECT, pass._id);
    CUR = pass;
  }

  function color4(c) {
    if (c == null) return [0, 0, 0, 0];
    if (Array.isArray(c)) return c;
    return [c.r, c.g, c.b, c.a];
  }

  function tsWords(tw) {
    if (tw == null) return [0, NONE, NONE];
    return [tw.querySet._id, tw.beginningOfPassWriteIndex ?? NONE, tw.endOfPassWriteIndex ?? NONE];
  }

  // What render passes, compute passes and bundle encoders share.
  class PassW extends Obj {
    setPipeline(pipeline) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 2 > LIM) p = slow(2);
      U[p] = OP.SET_PIPELINE | (2 << 8);
      U[p + 1] = pipeline._id;
      P = p + 2;
    }
    setBindGroup(index, group, offsets, start, length) {
      if (CUR !== this) selectPass(this);
      const n = offsets == null ? 0 : start === undefined ? offsets.length : length;
      const from = start === undefined ? 0 : start;
      const len = 4 + n;
      let p = P;
      if (p + len > LIM) p = slow(len);
      U[p] = OP.SET_BG | (len << 8);
      U[p + 1] = index;
      U[p + 2] = group == null ? 0 : group._id;
      U[p + 3] = n;
      for (let i = 0; i < n; i++) U[p + 4 + i] = offsets[from + i];
      P = p + len;
    }
    pushDebugGroup() {}
    popDebugGroup() {}
    insertDebugMarker() {}
  }

  // Draw commands of render passes and bundle encoders.
  const drawCommands = {
    setVertexBuffer(slot, buffer, offset, size) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 5 > LIM) p = slow(5);
      U[p] = OP.SET_VB | (5 << 8);
      U[p + 1] = slot;
      U[p + 2] = buffer == null ? 0 : buffer._id;
      U[p + 3] = offset === undefined ? 0 : offset;
      U[p + 4] = size === undefined ? NONE : size;
      P = p + 5;
    },
    setIndexBuffer(buffer, format, offset, size) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 5 > LIM) p = slow(5);
      U[p] = OP.SET_IB | (5 << 8);
      U[p + 1] = buffer._id;
      U[p + 2] = format === "uint32" ? 1 : 0;
      U[p + 3] = offset === undefined ? 0 : offset;
      U[p + 4] = size === undefined ? NONE : size;
      P = p + 5;
    },
    draw(vertexCount, instanceCount, firstVertex, firstInstance) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 5 > LIM) p = slow(5);
      U[p] = OP.DRAW | (5 << 8);
      U[p + 1] = vertexCount;
      U[p + 2] = instanceCount === undefined ? 1 : instanceCount;
      U[p + 3] = firstVertex === undefined ? 0 : firstVertex;
      U[p + 4] = firstInstance === undefined ? 0 : firstInstance;
      P = p + 5;
    },
    drawIndexed(indexCount, instanceCount, firstIndex, baseVertex, firstInstance) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 6 > LIM) p = slow(6);
      U[p] = OP.DRAW_IDX | (6 << 8);
      U[p + 1] = indexCount;
      U[p + 2] = instanceCount === undefined ? 1 : instanceCount;
      U[p + 3] = firstIndex === undefined ? 0 : firstIndex;
      U[p + 4] = baseVertex === undefined ? 0 : baseVertex;
      U[p + 5] = firstInstance === undefined ? 0 : firstInstance;
      P = p + 6;
    },
    drawIndirect(buffer, offset) {
      if (CUR !== this) selectPass(this);
      rec2(OP.DRAW_IND, buffer._id, offset);
    },
    drawIndexedIndirect(buffer, offset) {
      if (CUR !== this) selectPass(this);
      rec2(OP.DRAW_IDX_IND, buffer._id, offset);
    },
  };

  // END_PASS ends whichever pass the host has selected, so the pass selects itself first.
  function endPass() {
    if (CUR !== this) selectPass(this);
    rec0(OP.END_PASS);
    CUR = null;
    giveBack(this);
  }

  class GPURenderPassEncoderW extends PassW {
    setViewport(x, y, width, height, minDepth, maxDepth) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 7 > LIM) p = slow(7);
      U[p] = OP.VIEWPORT | (7 << 8);
      F[p + 1] = x;
      F[p + 2] = y;
      F[p + 3] = width;
      F[p + 4] = height;
      F[p + 5] = minDepth;
      F[p + 6] = maxDepth;
      P = p + 7;
    }
    setScissorRect(x, y, width, height) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 5 > LIM) p = slow(5);
      U[p] = OP.SCISSOR | (5 << 8);
      U[p + 1] = x;
      U[p + 2] = y;
      U[p + 3] = width;
      U[p + 4] = height;
      P = p + 5;
    }
    setBlendConstant(color) {
      if (CUR !== this) selectPass(this);
      const c = color4(color);
      let p = P;
      if (p + 5 > LIM) p = slow(5);
      U[p] = OP.BLEND | (5 << 8);
      F[p + 1] = c[0];
      F[p + 2] = c[1];
      F[p + 3] = c[2];
      F[p + 4] = c[3];
      P = p + 5;
    }
    setStencilReference(reference) {
      if (CUR !== this) selectPass(this);
      rec1(OP.STENCIL, reference);
    }
    executeBundles(bundles) {
      if (CUR !== this) selectPass(this);
      const ids = [];
      for (const b of bundles) ids.push(b._id);
      recList(OP.EXEC_BUNDLES, ids);
    }
    beginOcclusionQuery() {
      throw new DOMException("gpu-wire: occlusion queries are not on the wire", "OperationError");
    }
  }
  methods(GPURenderPassEncoderW, drawCommands);
  methods(GPURenderPassEncoderW, { end: endPass });

  class GPUComputePassEncoderW extends PassW {
    dispatchWorkgroups(x, y, z) {
      if (CUR !== this) selectPass(this);
      let p = P;
      if (p + 4 > LIM) p = slow(4);
      U[p] = OP.DISPATCH | (4 << 8);
      U[p + 1] = x;
      U[p + 2] = y === undefined ? 1 : y;
      U[p + 3] = z === undefined ? 1 : z;
      P = p + 4;
    }
    dispatchWorkgroupsIndirect(buffer, offset) {
      if (CUR !== this) selectPass(this);
      rec2(OP.DISPATCH_IND, buffer._id, offset);
    }
  }
  methods(GPUComputePassEncoderW, { end: endPass });

  // Made by the device's createRenderBundleEncoder (CREATE kind 12).
  class GPURenderBundleEncoderW extends PassW {
    finish(d) {
      const id = alloc();
      rec2(OP.BUNDLE_FINISH, this._id, id);
      if (CUR === this) CUR = null;
      giveBack(this);
      return tracked(new Obj(id, d && d.label));
    }
  }
  methods(GPURenderBundleEncoderW, drawCommands);

  // ---- command encoders ------------------------------------------------------------------------
  class GPUCommandEncoderW extends Obj {
    beginRenderPass(d) {
      const colors = d.colorAttachments;
      const n = colors.length;
      const id = alloc();
      const len = 18 + 9 * n;
      let p = P;
      if (p + len > LIM) p = slow(len);
      U[p] = OP.BEGIN_RP | (len << 8);
      U[p + 1] = id;
      U[p + 2] = this._id;
      U[p + 3] = n;
      U[p + 4] = 0;
      let q = p + 5;
      for (let i = 0; i < n; i++, q += 9) {
        const a = colors[i];
        if (a == null) {
          U.fill(0, q, q + 9);
          continue;
        }
        U[q] = a.view._id;
        U[q + 1] = a.resolveTarget == null ? 0 : a.resolveTarget._id;
        U[q + 2] = LOAD[a.loadOp] || 1;
        U[q + 3] = STORE[a.storeOp] || 1;
        U[q + 4] = a.depthSlice ?? NONE;
        const c = color4(a.clearValue);
        F[q + 5] = c[0];
        F[q + 6] = c[1];
        F[q + 7] = c[2];
        F[q + 8] = c[3];
      }
      const ds = d.depthStencilAttachment;
      if (ds == null) {
        U.fill(0, q, q + 9);
      } else {
        U[q] = ds.view._id;
        U[q + 1] = LOAD[ds.depthLoadOp] || 0;
        U[q + 2] = STORE[ds.depthStoreOp] || 0;
        F[q + 3] = ds.depthClearValue ?? 0;
        U[q + 4] = ds.depthReadOnly ? 1 : 0;
        U[q + 5] = LOAD[ds.stencilLoadOp] || 0;
        U[q + 6] = STORE[ds.stencilStoreOp] || 0;
        U[q + 7] = ds.stencilClearValue ?? 0;
        U[q + 8] = ds.stencilReadOnly ? 1 : 0;
      }
      q += 9;
      U[q] = d.occlusionQuerySet == null ? 0 : d.occlusionQuerySet._id;
      const ts = tsWords(d.timestampWrites);
      U[q + 1] = ts[0];
      U[q + 2] = ts[1];
      U[q + 3] = ts[2];
      P = p + len;
      const pass = new GPURenderPassEncoderW(id, d.label);
      CUR = pass;
      return pass;
    }
    beginComputePass(d) {
      const id = alloc();
      const ts = tsWords(d && d.timestampWrites);
      let p = P;
      if (p + 6 > LIM) p = slow(6);
      U[p] = OP.BEGIN_CP | (6 << 8);
      U[p + 1] = id;
      U[p + 2] = this._id;
      U[p + 3] = ts[0];
      U[p + 4] = ts[1];
      U[p + 5] = ts[2];
      P = p + 6;
      const pass = new GPUComputePassEncoderW(id, d && d.label);
      CUR = pass;
      return pass;
    }
    finish(d) {
      const id = alloc();
      rec2(OP.FINISH, this._id, id);
      giveBack(this);
      return new Obj(id, d && d.label);
    }
    writeTimestamp() {
      throw new DOMException("gpu-wire: writeTimestamp is not WebGPU (use timestampWrites)",
                             "OperationError");
    }
    pushDebugGroup() {}
    popDebugGroup() {}
    insertDebugMarker() {}
  }

  // ---- the queue -------------------------------------------------------------------------------
  class GPUQueueW extends Obj {
    submit(commandBuffers) {
      const ids = [];
      for (const cb of commandBuffers) ids.push(giveBack(cb));
      recList(OP.SUBMIT, ids);
      sched();
    }
    onSubmittedWorkDone() {
      const [k, p] = promise();
      rec1(OP.ON_DONE, k);
      flush();
      return p;
    }
  }

  // ---- adapter and device ----------------------------------------------------------------------
  let adapterInfo = null;
  let adapterAsk = null;
  let device = null;

  class GPUAdapterW {
    constructor(reply) {
      this.info = reply.info;
      this.features = new Set(reply.features || []);
      this.limits = Object.freeze(reply.limits);
      this.isFallbackAdapter = false;
    }
    async requestDevice(desc) {
      if (device !== null && !device._lost) return device;
      const [k, p] = promise();
      post({
        t: "device", k,
        features: (desc && desc.requiredFeatures) || [],
        limits: (desc && desc.requiredLimits) || {},
      });
      const reply = await p;
      if (reply.error != null) throw new DOMException(reply.error, "OperationError");
      device = new GPUDeviceW(reply, this);
      return device;
    }
  }

  class GPUDeviceW extends EventTarget {
    #lostResolve;
    constructor(reply, adapter) {
      super();
      this._id = ID_DEVICE;
      this.queue = new GPUQueueW(ID_QUEUE, "");
      this.limits = Object.freeze(reply.limits);
      this.features = new Set(reply.features || []);
      this.adapterInfo = adapter.info;
      this._lost = false;
      this.lost = new Promise((resolve) => { this.#lostResolve = resolve; });
      this.onuncapturederror = null;
      this.label = "";
    }
    _setLost(reason, message) {
      if (this._lost) return;
      this._lost = true;
      this.#lostResolve({ reason, message });
    }
    destroy() {
      if (this._lost) return;
      rec0(OP.DEVICE_DESTROY);
      flush();
    }
    createCommandEncoder(d) {
      const id = alloc();
      rec1(OP.ENCODER, id);
      return new GPUCommandEncoderW(id, d && d.label);
    }
    pushErrorScope(filter) {
      rec1(OP.PUSH_SCOPE, filter === "out-of-memory" ? 1 : filter === "internal" ? 2 : 0);
    }
    popErrorScope() {
      const [k, p] = promise();
      rec1(OP.POP_SCOPE, k);
      flush();
      return p;
    }
    // A validation error of an asynchronous creation rejects its promise and never reaches
    // "uncapturederror": the creation runs inside a scope of its own.
    createRenderPipelineAsync(d) {
      return this._pipeAsync(() => this.createRenderPipeline(d));
    }
    createComputePipelineAsync(d) {
      return this._pipeAsync(() => this.createComputePipeline(d));
    }
    // The scope answers only after the creation's job finished on the host, so the promise
    // settles after the worker is done.
    _pipeAsync(create) {
      this.pushErrorScope("validation");
      let made;
      try {
        made = create();
      } catch (e) {
        this.popErrorScope();
        return Promise.reject(e);
      }
      return this.popErrorScope().then((error) => {
        if (error !== null) throw new GPUPipelineErrorW(error.message, "validation");
        return made;
      });
    }
  }

  const gpu = {
    async requestAdapter(o) {
      await connected;
      if (adapterInfo === null) {
        if (adapterAsk === null) {
          const [k, p] = promise();
          post({ t: "adapter", k, powerPreference: (o && o.powerPreference) || "" });
          adapterAsk = p;
        }
        const reply = await adapterAsk;
        if (adapterInfo === null) adapterInfo = reply;
      }
      return adapterInfo.error != null ? null : new GPUAdapterW(adapterInfo);
    },
    getPreferredCanvasFormat() {
      return "bgra8unorm";
    },
    wgslLanguageFeatures: new Set(),
  };

  // ---- object creation -------------------------------------------------------------------------
  // Creation never answers: the object is returned at once, and a failure reaches the error
  // scopes or "uncapturederror" later. Objects inside a descriptor travel as their ids (`rep`).
  // Each method reads what its object keeps from d before taking an id, so a missing descriptor
  // throws before anything is written.
  function create(kind, d) {
    const id = alloc();
    jsonRec(OP.CREATE, kind, id, d);
    return id;
  }

  class GPUBufferW extends Obj {}
  class GPUTextureW extends Obj {
    createView(d) {
      const label = d == null ? undefined : d.label;
      const id = alloc();
      if (d == null) rec2(OP.VIEW_DEF, this._id, id);
      else jsonRec(OP.CREATE, K.view, id, Object.assign({}, d, { texture: this._id }));
      return tracked(new Obj(id, label));
    }
  }
  class GPUQuerySetW extends Obj {
    destroy() {}
  }
  class GPUBlasW extends Obj {}
  class GPUTlasW extends Obj {}

  // The three sizes of a texture's `size`: [w, h, d] or {width, height, depthOrArrayLayers}.
  function extent3(size) {
    if (Array.isArray(size)) return [size[0], size[1] ?? 1, size[2] ?? 1];
    const s = size == null ? {} : size;
    return [s.width, s.height ?? 1, s.depthOrArrayLayers ?? 1];
  }

  methods(GPUDeviceW, {
    createBuffer(d) {
      const fields = {
        size: d.size, usage: d.usage, mapState: d.mappedAtCreation ? "mapped" : "unmapped",
      };
      return tracked(initMapping(Object.assign(new GPUBufferW(create(K.buffer, d), d.label), fields), d));
    },
    createTexture(d) {
      const [width, height, depthOrArrayLayers] = extent3(d.size);
      const fields = {
        width, height, depthOrArrayLayers, format: d.format, usage: d.usage,
        dimension: d.dimension || "2d", mipLevelCount: d.mipLevelCount || 1,
        sampleCount: d.sampleCount || 1,
      };
      const texture = new GPUTextureW(create(K.texture, d), d.label);
      return tracked(Object.assign(texture, fields));
    },
    createSampler(d) {
      const label = d == null ? undefined : d.label;
      return tracked(new Obj(create(K.sampler, d == null ? {} : d), label));
    },
    createQuerySet(d) {
      const fields = { type: d.type, count: d.count };
      return tracked(Object.assign(new GPUQuerySetW(create(K.qs, d), d.label), fields));
    },
    // Not tracked: its id goes back when finish() is called.
    createRenderBundleEncoder(d) {
      const label = d.label;
      return new GPURenderBundleEncoderW(create(K.bundleEnc, d), label);
    },
    createBlas(d) {
      const label = d.label;
      return tracked(new GPUBlasW(create(K.blas, d), label));
    },
    createTlas(d) {
      const fields = { maxInstances: d.maxInstances };
      return tracked(Object.assign(new GPUTlasW(create(K.tlas, d), d.label), fields));
    },
    createBindGroupLayout(d) {
      const label = d.label;
      return tracked(new Obj(create(K.bgl, d), label));
    },
    createPipelineLayout(d) {
      const label = d.label;
      return tracked(new Obj(create(K.pl, d), label));
    },
    createBindGroup(d) {
      const label = d.label;
      return tracked(new Obj(create(K.bg, d), label));
    },
  });

  // ---- buffers, copies and writes --------------------------------------------------------------
  // Records of [id, offset, n, bytes]: WRITE_BUF and UNMAP_RANGE. `src` is a bytesOf result.
  function bytesRec(op, id, offset, src, start, n) {
    const len = 4 + ((n + 3) >>> 2);
    let p = P;
    if (p + len > LIM) p = slow(len);
    U[p] = op | (len << 8);
    U[p + 1] = id;
    U[p + 2] = offset;
    U[p + 3] = n;
    if (n > 0) putBytes(src.buffer, src.offset + start, n, p + 4);
    P = p + len;
  }

  // The bytes in pieces of at most CHUNK (less on a small ring), at least one record; a large
  // write flushes after each piece so that the host starts on the first pieces while the page
  // copies the rest.
  function piecesRec(op, id, offset, src) {
    const total = src.length;
    const limit = pieceLimit(16);
    const large = total > limit;
    let at = 0;
    do {
      const n = Math.min(limit, total - at);
      bytesRec(op, id, offset + at, src, at, n);
      at += n;
      if (large) flush();
    } while (at < total);
  }

  function rec6(op, a, b, c, d, e, f) {
    let p = P;
    if (p + 7 > LIM) p = slow(7);
    U[p] = op | (7 << 8);
    U[p + 1] = a;
    U[p + 2] = b;
    U[p + 3] = c;
    U[p + 4] = d;
    U[p + 5] = e;
    U[p + 6] = f;
    P = p + 7;
  }

  methods(GPUCommandEncoderW, {
    copyBufferToBuffer(src, a, b, c, d) {
      if (a !== null && typeof a === "object") {
        // (source, destination, size)
        rec6(OP.COPY_B2B, this._id, src._id, 0, a._id, 0, b === undefined ? src.size : b);
        return;
      }
      const srcOffset = a || 0;
      rec6(OP.COPY_B2B, this._id, src._id, srcOffset, b._id, c || 0,
           d === undefined ? src.size - srcOffset : d);
    },
    copyBufferToTexture(source, destination, size) {
      jsonRec(OP.COPY_JSON, this._id, 1, { s: source, d: destination, size });
    },
    copyTextureToBuffer(source, destination, size) {
      jsonRec(OP.COPY_JSON, this._id, 2, { s: source, d: destination, size });
    },
    copyTextureToTexture(source, destination, size) {
      jsonRec(OP.COPY_JSON, this._id, 3, { s: source, d: destination, size });
    },
    clearBuffer(buffer, offset = 0, size) {
      let p = P;
      if (p + 5 > LIM) p = slow(5);
      U[p] = OP.CLEAR_BUF | (5 << 8);
      U[p + 1] = this._id;
      U[p + 2] = buffer._id;
      U[p + 3] = offset;
      U[p + 4] = size === undefined ? NONE : size;
      P = p + 5;
    },
    resolveQuerySet(querySet, firstQuery, queryCount, destination, destinationOffset) {
      rec6(OP.RESOLVE_QS, this._id, querySet._id, firstQuery, queryCount, destination._id,
           destinationOffset);
    },
  });

  // Block height of a texture format: compressed formats upload whole rows of blocks.
  function blockH(format) {
    const f = String(format);
    if (f.startsWith("bc") || f.startsWith("etc2") || f.startsWith("eac")) return 4;
    if (f.startsWith("astc-")) {
      const m = /x(\d+)/.exec(f);
      return m === null ? 1 : Number(m[1]);
    }
    return 1;
  }

  // Width in texels and bytes of the texel block a copy of the format's aspect reads; null when
  // copies cannot read it (or the format is unknown).
  function texelBlock(format, aspect) {
    const f = String(format);
    if (f.startsWith("bc")) return [4, f.startsWith("bc1-") || f.startsWith("bc4-") ? 8 : 16];
    if (f.startsWith("etc2") || f.startsWith("eac")) {
      return [4, f.startsWith("etc2-rgba8") || f.startsWith("eac-rg11") ? 16 : 8];
    }
    if (f.startsWith("astc-")) {
      const m = /^astc-(\d+)x/.exec(f);
      return m === null ? null : [Number(m[1]), 16];
    }
    if (f === "stencil8" || (aspect === "stencil-only" && f.endsWith("stencil8"))) return [1, 1];
    if (f === "depth16unorm") return [1, 2];
    if (f.startsWith("depth32float")) return [1, 4];
    if (f === "rgb9e5ufloat" || f === "rg11b10ufloat" || f.startsWith("rgb10a2")) return [1, 4];
    const m = /^(r|rg|rgba|bgra)(8|16|32)[a-z]/.exec(f);
    return m === null ? null : [1, (m[1].length === 4 ? 4 : m[1].length) * (Number(m[2]) / 8)];
  }

  // Data bytes of a WRITE_TEX piece whose text is `text` (the reserve of `_writeTex1`).
  function texPieceLimit(text) {
    return pieceLimit(16 + 4 * Math.ceil((3 * text.length) / 4));
  }

  // A texture write too large for one record: per layer, bands of whole block rows, each followed
  // by a flush. A block row whose stride alone passes the limit goes by itself with only the
  // bytes it reads, and in pieces of whole blocks when even those pass it.
  function texPieces(queue, destination, src, lo, width, height, layers, bpr, rpi) {
    const texture = destination.texture;
    const bh = blockH(texture.format);
    const rows = Math.ceil(height / bh);
    const [x, y, z] = origin3(destination.origin);
    const text = (ox, oy, oz, w, h, nr) => JSON.stringify({
      dst: { texture, mipLevel: destination.mipLevel, origin: { x: ox, y: oy, z: oz },
             aspect: destination.aspect },
      layout: { bytesPerRow: bpr, rowsPerImage: nr },
      size: { width: w, height: h, depthOrArrayLayers: 1 },
    }, rep);
    // No piece's text is longer than one with the longest numbers.
    const limit = texPieceLimit(text(NONE, NONE, NONE, NONE, NONE, NONE));
    const block = texelBlock(texture.format, destination.aspect);
    const across = block === null ? 0 : Math.ceil(width / block[0]);
    const rowBytes = block === null ? undefined : across * block[1];
    const stride = bpr === undefined ? rowBytes : bpr;
    if (stride === undefined || (stride > limit && rowBytes === undefined)) {
      throw new Error(`gpu-wire: writeTexture to ${texture.format}: a row of ${stride} B does` +
                      ` not fit the ring's pieces of ${limit} B`);
    }
    const put = (ox, oy, oz, w, h, nr, start, count) => {
      queue._writeTex1(text(ox, oy, oz, w, h, nr), src, start,
                       Math.max(0, Math.min(src.length - start, count)));
      flush();
    };
    const band = stride <= limit ? Math.max(1, Math.floor(limit / stride)) : 1;
    const cols = stride <= limit || rowBytes <= limit ? across
        : Math.max(1, Math.floor(limit / block[1]));
    for (let layer = 0; layer < layers; layer++) {
      for (let r0 = 0; r0 < rows; r0 += band) {
        const nr = Math.min(band, rows - r0);
        const h = Math.min(nr * bh, height - r0 * bh);
        const start = lo + layer * stride * rpi + r0 * stride;
        if (stride <= limit) {
          put(x, y + r0 * bh, z + layer, width, h, nr, start, stride * nr);
          continue;
        }
        const [bw, bb] = block;
        for (let c0 = 0; c0 < across; c0 += cols) {
          const nc = Math.min(cols, across - c0);
          put(x + c0 * bw, y + r0 * bh, z + layer, Math.min(nc * bw, width - c0 * bw), h, 1,
              start + c0 * bb, nc * bb);
        }
      }
    }
  }

  function origin3(o) {
    if (o == null) return [0, 0, 0];
    if (Array.isArray(o)) return [o[0] || 0, o[1] || 0, o[2] || 0];
    return [o.x || 0, o.y || 0, o.z || 0];
  }

  const f2hF = new Float32Array(1);
  const f2hU = new Uint32Array(f2hF.buffer);
  // 32-bit float to half float: no subnormals (they become signed zeros), the low 13 mantissa
  // bits dropped.
  function f2h(v) {
    f2hF[0] = v;
    const x = f2hU[0];
    const sign = (x >>> 16) & 0x8000;
    const e = ((x >>> 23) & 0xff) - 112;
    if (e <= 0) return sign;
    if (e >= 31) return sign | 0x7c00;
    return sign | (e << 10) | ((x >>> 13) & 0x3ff);
  }

  // RGBA8 texels to the bytes of a texture format: [bytes, bytes per texel].
  function convertPixels(px, format) {
    const texels = px.length >>> 2;
    switch (format) {
      case "rgba8unorm":
      case "rgba8unorm-srgb":
        return [px, 4];
      case "bgra8unorm":
      case "bgra8unorm-srgb": {
        const out = new Uint8Array(px.length);
        for (let i = 0; i < px.length; i += 4) {
          out[i] = px[i + 2];
          out[i + 1] = px[i + 1];
          out[i + 2] = px[i];
          out[i + 3] = px[i + 3];
        }
        return [out, 4];
      }
      case "r8unorm": {
        const out = new Uint8Array(texels);
        for (let i = 0; i < texels; i++) out[i] = px[i * 4];
        return [out, 1];
      }
      case "rg8unorm": {
        const out = new Uint8Array(texels * 2);
        for (let i = 0; i < texels; i++) {
          out[i * 2] = px[i * 4];
          out[i * 2 + 1] = px[i * 4 + 1];
        }
        return [out, 2];
      }
      case "rgba16float": {
        const out = new Uint16Array(px.length);
        for (let i = 0; i < px.length; i++) out[i] = f2h(px[i] / 255);
        return [new Uint8Array(out.buffer), 8];
      }
      case "rgba32float": {
        const out = new Float32Array(px.length);
        for (let i = 0; i < px.length; i++) out[i] = px[i] / 255;
        return [new Uint8Array(out.buffer), 16];
      }
      default:
        throw new DOMException("gpu-wire: copyExternalImageToTexture to " + format, "OperationError");
    }
  }

  function premultiplyInPlace(px) {
    for (let i = 0; i < px.length; i += 4) {
      const a = px[i + 3];
      px[i] = Math.round((px[i] * a) / 255);
      px[i + 1] = Math.round((px[i + 1] * a) / 255);
      px[i + 2] = Math.round((px[i + 2] * a) / 255);
    }
  }

  // One WebGL2 context on a 1 x 1 canvas, made on first use (null without WebGL2).
  let glImage;
  function glForImages() {
    if (glImage !== undefined) return glImage;
    glImage = null;
    if (typeof OffscreenCanvas !== "function") return null;
    const gl = new OffscreenCanvas(1, 1).getContext("webgl2", {
      antialias: false, depth: false, stencil: false, premultipliedAlpha: false,
    });
    if (gl == null) return null;
    glImage = { gl, texture: gl.createTexture(), framebuffer: gl.createFramebuffer() };
    return glImage;
  }

  function sourceHeight(image) {
    return image.height || image.naturalHeight || image.videoHeight || 0;
  }

  // RGBA8 texels of width x height from the image at its origin, the rectangle flipped
  // vertically when asked.
  function imagePixels(source, width, height, premultiply) {
    const image = source.source;
    const [ox, oy] = origin3(source.origin);
    const flip = !!source.flipY;
    if (typeof ImageData === "function" && image instanceof ImageData) {
      const out = new Uint8Array(width * height * 4);
      const row = width * 4;
      for (let y = 0; y < height; y++) {
        const sy = flip ? oy + height - 1 - y : oy + y;
        const from = (sy * image.width + ox) * 4;
        out.set(image.data.subarray(from, from + row), y * row);
      }
      if (premultiply) premultiplyInPlace(out);
      return out;
    }
    const g = glForImages();
    if (g !== null) {
      const gl = g.gl;
      gl.bindTexture(gl.TEXTURE_2D, g.texture);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, flip);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, !!premultiply);
      const bitmap = typeof ImageBitmap === "function" && image instanceof ImageBitmap;
      gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL,
                     bitmap ? gl.NONE : gl.BROWSER_DEFAULT_WEBGL);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
      gl.bindFramebuffer(gl.FRAMEBUFFER, g.framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, g.texture, 0);
      const out = new Uint8Array(width * height * 4);
      // Uploaded flipped, the rectangle at the origin sits at the other end of the texture.
      const ry = flip ? sourceHeight(image) - oy - height : oy;
      gl.readPixels(ox, ry, width, height, gl.RGBA, gl.UNSIGNED_BYTE, out);
      // Frees the copy of the image.
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      return out;
    }
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (flip) {
      ctx.translate(0, height);
      ctx.scale(1, -1);
    }
    ctx.drawImage(image, -ox, -oy);
    const out = new Uint8Array(ctx.getImageData(0, 0, width, height).data.buffer);
    if (premultiply) premultiplyInPlace(out);
    return out;
  }

  methods(GPUQueueW, {
    writeBuffer(buffer, bufferOffset, data, dataOffset, size) {
      piecesRec(OP.WRITE_BUF, buffer._id, bufferOffset || 0, bytesOf(data, dataOffset, size));
      sched();
    },
    writeTexture(destination, data, layout, size) {
      const src = bytesOf(data, 0);
      const length = src.length;
      const lo = (layout && layout.offset) || 0;
      const [width, height, layers] = extent3(size);
      const bh = blockH(destination.texture.format);
      const rows = Math.ceil(height / bh);
      const bpr = layout ? layout.bytesPerRow : undefined;
      const rpi = (layout && layout.rowsPerImage) || rows;
      const need = bpr === undefined ? length - lo
          : bpr * rpi * (layers - 1) + bpr * (rows - 1) + Math.min(bpr, length - lo);
      const n = Math.max(0, Math.min(length - lo, need));
      const text = JSON.stringify({
        dst: destination, layout: { bytesPerRow: bpr, rowsPerImage: layout && layout.rowsPerImage },
        size,
      }, rep);
      // Without a stride only one row of one image is a valid copy: anything else goes whole, for
      // the implementation to refuse.
      if (n <= texPieceLimit(text) || (bpr === undefined && (rows > 1 || layers > 1))) {
        this._writeTex1(text, src, lo, n);
      } else {
        texPieces(this, destination, src, lo, width, height, layers, bpr, rpi);
      }
      sched();
    },
    // WRITE_TEX [n, 0, j, the text of {dst, layout, size}, the n bytes from the next whole word].
    _writeTex1(s, src, start, n) {
      const reserve = 4 + Math.ceil((3 * s.length) / 4) + ((n + 3) >>> 2);
      if (reserve > MAX_RECORD_WORDS) {
        throw new Error(`gpu-wire: record of ${reserve} words is longer than ${MAX_RECORD_WORDS}`);
      }
      let p = P;
      if (p + reserve > LIM) p = slow(reserve);
      const j = utf8Into(s, (p + 4) * 4);
      const at = p + 4 + ((j + 3) >>> 2);
      if (n > 0) putBytes(src.buffer, src.offset + start, n, at);
      const len = at - p + ((n + 3) >>> 2);
      U[p] = OP.WRITE_TEX | (len << 8);
      U[p + 1] = n;
      U[p + 2] = 0;
      U[p + 3] = j;
      P = p + len;
    },
    copyExternalImageToTexture(source, destination, size) {
      const start = performance.now();
      const [width, height] = extent3(size);
      const px = imagePixels(source, width, height, !!destination.premultipliedAlpha);
      const [bytes, texel] = convertPixels(px, destination.texture.format);
      this.writeTexture({
        texture: destination.texture, mipLevel: destination.mipLevel,
        origin: destination.origin, aspect: destination.aspect,
      }, bytes, { bytesPerRow: width * texel, rowsPerImage: height }, [width, height, 1]);
      stats.images++;
      stats.imageMs += performance.now() - start;
    },
  });

  // ---- buffer mapping --------------------------------------------------------------------------
  const MAP_WRITE_USAGE = 2;
  const MODE_WRITE = 2;
  const MODE_SHADOW = 4;

  function abortError() {
    return new DOMException("unmapped before the map resolved", "AbortError");
  }

  // A buffer's mapping fields; one created mapped starts with zeroed bytes for writing, which
  // become its shadow when only this page can change the buffer (MAP_WRITE).
  function initMapping(buffer, d) {
    buffer._mapOff = 0;
    buffer._mapSize = 0;
    buffer._data = null;
    buffer._dataOff = 0;
    buffer._write = false;
    buffer._ranges = [];
    buffer._shadow = null;
    buffer._abort = false;
    if (d.mappedAtCreation) {
      buffer._data = new ArrayBuffer(d.size);
      buffer._mapSize = d.size;
      buffer._write = true;
      if ((d.usage & MAP_WRITE_USAGE) !== 0) buffer._shadow = buffer._data;
    }
    return buffer;
  }

  methods(GPUBufferW, {
    mapAsync(mode, offset = 0, size) {
      const sz = size === undefined ? Math.max(0, this.size - offset) : size;
      const [k, p] = promise();
      this.mapState = "pending";
      const shadow = (mode & MODE_WRITE) !== 0 && (this.usage & MAP_WRITE_USAGE) !== 0;
      let q = P;
      if (q + 6 > LIM) q = slow(6);
      U[q] = OP.MAP | (6 << 8);
      U[q + 1] = this._id;
      U[q + 2] = shadow ? mode | MODE_SHADOW : mode;
      U[q + 3] = offset;
      U[q + 4] = sz;
      U[q + 5] = k;
      P = q + 6;
      flush();
      return p.then((bytes) => {
        if (this._abort) {
          this._abort = false;
          throw abortError();
        }
        this.mapState = "mapped";
        this._mapOff = offset;
        this._mapSize = sz;
        this._write = (mode & MODE_WRITE) !== 0;
        this._ranges = [];
        if (shadow) {
          if (this._shadow === null) this._shadow = new ArrayBuffer(this.size);
          this._data = this._shadow;
          this._dataOff = offset;
        } else {
          this._data = bytes;
          this._dataOff = 0;
        }
      }, (error) => {
        if (this._abort) {
          this._abort = false;
          throw abortError();
        }
        this.mapState = "unmapped";
        throw error;
      });
    },
    getMappedRange(offset = 0, size) {
      if (this.mapState !== "mapped") throw new DOMException("buffer is not mapped", "OperationError");
      const sz = size === undefined ? this._mapOff + this._mapSize - offset : size;
      const at = offset - this._mapOff + this._dataOff;
      const range = this._data.slice(at, at + sz);
      if (this._write) this._ranges.push([offset, range]);
      return range;
    },
    unmap() {
      if (this.mapState === "unmapped") return;
      if (this.mapState === "pending") {
        // The host's unmap cancels the map; its reply then rejects with the AbortError.
        this._abort = true;
        this.mapState = "unmapped";
        rec2(OP.UNMAP, this._id, 0);
        sched();
        return;
      }
      for (const [offset, range] of this._ranges) {
        piecesRec(OP.UNMAP_RANGE, this._id, offset, bytesOf(range, 0));
        if (this._shadow !== null) {
          new Uint8Array(this._shadow, offset, range.byteLength).set(new Uint8Array(range));
        }
      }
      rec2(OP.UNMAP, this._id, 0);
      this.mapState = "unmapped";
      this._data = null;
      this._ranges = [];
      sched();
    },
    destroy() {
      rec2(OP.DESTROY, this._id, 1);
      sched();
    },
  });

  methods(GPUTextureW, {
    destroy() {
      rec2(OP.DESTROY, this._id, 2);
    },
  });

  // ---- acceleration structure builds ----------------------------------------------------------
  const INST_W = 15;
  const GEOM_W = 9;

  // A TLAS keeps its instances in the wire's layout, made on first use: `_u` the words, `_f` the
  // same memory as floats for the transforms, `_blas` the BLAS of each set instance (which keeps
  // it alive while the TLAS names it), `_used` the highest set index + 1.
  function instances(t) {
    if (t._u === undefined) {
      const max = t.maxInstances >>> 0;
      t.maxInstances = max;
      t._blas = new Array(max);
      t._u = new Uint32Array(max * INST_W);
      t._f = new Float32Array(t._u.buffer);
      t._used = 0;
    }
    return t;
  }

  methods(GPUTlasW, {
    setInstance(i, desc) {
      const t = instances(this);
      if (!(i >= 0 && i < t.maxInstances)) {
        throw new RangeError("instance index " + i + " >= maxInstances " + t.maxInstances);
      }
      const at = i * INST_W;
      if (desc == null) {
        t._blas[i] = undefined;
        t._u[at] = 0;
        return;
      }
      if (!(desc.blas instanceof GPUBlasW)) throw new TypeError("instance.blas is not a GPUBlas");
      const m = desc.transform;
      if (m == null || !(m.length >= 12)) {
        throw new TypeError("instance.transform must be a Float32Array(12)");
      }
      t._blas[i] = desc.blas;
      t._u[at] = desc.blas._id;
      t._u[at + 1] = desc.customData === undefined ? 0 : desc.customData >>> 0;
      t._u[at + 2] = desc.mask === undefined ? 0xff : desc.mask & 0xff;
      for (let k = 0; k < 12; k++) t._f[at + 3 + k] = m[k];
      if (i + 1 > t._used) t._used = i + 1;
    },
    setInstanceTransforms(first, data) {
      const t = instances(this);
      const n = Math.floor(data.length / 12);
      if (first + n > t.maxInstances) {
        throw new RangeError("first + transforms.length / 12 > maxInstances");
      }
      for (let k = 0; k < n; k++) {
        const at = (first + k) * INST_W;
        if (t._u[at] === 0) continue;
        for (let j = 0; j < 12; j++) t._f[at + 3 + j] = data[12 * k + j];
      }
    },
    clear() {
      const t = instances(this);
      t._blas.fill(undefined);
      t._u.fill(0);
      t._used = 0;
    },
  });

  const orNone = (v) => (v == null ? NONE : v);

  methods(GPUCommandEncoderW, {
    // One BUILD_AS record with every BLAS entry and each TLAS's instances. The position moves
    // past the record only once it is whole: a TypeError leaves nothing of it in the ring.
    buildAccelerationStructures(blas = [], tlas = []) {
      let w = 4;
      for (const e of blas) w += 2 + GEOM_W * (e != null && e.geometries != null ? e.geometries.length : 0);
      for (const t of tlas) w += 2 + (t instanceof GPUTlasW ? INST_W * instances(t)._used : 0);
      if (w > MAX_RECORD_WORDS) {
        throw new Error(`gpu-wire: record of ${w} words is longer than ${MAX_RECORD_WORDS}`);
      }
      let p = P;
      if (p + w > LIM) p = slow(w);
      U[p] = OP.BUILD_AS | (w << 8);
      U[p + 1] = this._id;
      U[p + 2] = blas.length;
      U[p + 3] = tlas.length;
      let q = p + 4;
      for (const e of blas) {
        if (e == null || !(e.blas instanceof GPUBlasW)) {
          throw new TypeError("buildAccelerationStructures: blas is not a GPUBlas");
        }
        const geometries = e.geometries == null ? [] : e.geometries;
        U[q] = e.blas._id;
        U[q + 1] = geometries.length;
        q += 2;
        for (const g of geometries) {
          U[q] = g.vertexBuffer._id;
          U[q + 1] = g.firstVertex === undefined ? 0 : g.firstVertex >>> 0;
          U[q + 2] = g.vertexStride === undefined ? 12 : g.vertexStride >>> 0;
          U[q + 3] = orNone(g.vertexCount);
          U[q + 4] = g.indexBuffer == null ? 0 : g.indexBuffer._id;
          U[q + 5] = orNone(g.firstIndex);
          U[q + 6] = orNone(g.indexCount);
          U[q + 7] = g.transformBuffer == null ? 0 : g.transformBuffer._id;
          U[q + 8] = g.transformBufferOffset === undefined ? 0 : g.transformBufferOffset >>> 0;
          q += GEOM_W;
        }
      }
      for (const t of tlas) {
        if (!(t instanceof GPUTlasW)) throw new TypeError("buildAccelerationStructures: not a GPUTlas");
        U[q] = t._id;
        U[q + 1] = t._used;
        U.set(t._u.subarray(0, t._used * INST_W), q + 2);
        q += 2 + INST_W * t._used;
      }
      P = p + w;
    },
  });

  // ---- shaders and pipelines -------------------------------------------------------------------
  // Modules and pipelines are built on the host's pipeline workers: the object is returned at
  // once, and a failure reaches the error scopes or "uncapturederror" later.
  class GPUShaderModuleW extends Obj {
    getCompilationInfo() {
      const [k, p] = promise();
      rec2(OP.COMP_INFO, this._id, k);
      sched();
      return p.then((reply) => ({
        messages: (Array.isArray(reply.m) ? reply.m : []).map((m) => Object.freeze(m)),
      }));
    }
  }

  // Render and compute pipelines alike; `_c` (1 for a compute pipeline) travels with GET_BGL.
  class GPURenderPipelineW extends Obj {
    constructor(id, label, compute) {
      super(id, label);
      this._c = compute;
    }
    getBindGroupLayout(index) {
      const id = alloc();
      let p = P;
      if (p + 5 > LIM) p = slow(5);
      U[p] = OP.GET_BGL | (5 << 8);
      U[p + 1] = this._id;
      U[p + 2] = index;
      U[p + 3] = id;
      U[p + 4] = this._c;
      P = p + 5;
      return tracked(new Obj(id, ""));
    }
  }

  function createPiped(kind, d) {
    const id = alloc();
    jsonRec(OP.CREATE, kind, id, d);
    return id;
  }

  methods(GPUDeviceW, {
    createShaderModule(d) {
      const label = d.label;
      return tracked(new GPUShaderModuleW(createPiped(K.shader, d), label));
    },
    createRenderPipeline(d) {
      const label = d.label;
      return tracked(new GPURenderPipelineW(createPiped(K.rpipe, d), label, 0));
    },
    createComputePipeline(d) {
      const label = d.label;
      return tracked(new GPURenderPipelineW(createPiped(K.cpipe, d), label, 1));
    },
  });

  // ---- canvas context and animation frames -----------------------------------------------------
  // Replaces requestAnimationFrame and cancelAnimationFrame, and HTMLCanvasElement's getContext
  // for "webgpu". The page's frames run from the browser's animation frames, or, with
  // __ZW_CFG.raf "host", from the host's ticks: a posted {"t":"raf"}, or a tick the host issued
  // ahead (H_TICK above the ticks this page took), taken without a message.
  const hostClock = cfg.raf === "host";
  const RENDER_ATTACHMENT = 16;
  const contexts = new WeakMap();
  let rafQ = [];  // id, callback, id, callback, ...
  let rafSeq = 0;
  let rafNative = false;
  let inFrame = false;
  let curCtx = null;
  let presentTask = false;
  let wantSent = false;
  let tickT = 0;
  let taken = 0;
  let selfCh = null;
  let presentCh = null;
  let lastFrameAt = null;
  const frameStats = {
    frames: 0, presents: 0, intervals: [], last: 0, ticks: 0, idleTicks: 0, selfTicks: 0,
  };
  // performance.now() values travel as the two words of their 64-bit float, low word first.
  const f64 = new Float64Array(1);
  const f64Words = new Uint32Array(f64.buffer);

  class WireCanvasContext {
    constructor(canvas) {
      this.canvas = canvas;
      this._cfg = null;
      this._cur = null;
      this._snap = null;
      this._snapWait = [];
    }
    // The wire has one device: `device` is not sent.
    configure(c) {
      this._cfg = Object.assign({ usage: RENDER_ATTACHMENT, alphaMode: "opaque", viewFormats: [] }, c);
      const k = this._cfg;
      jsonRec(OP.CONFIGURE, 0, 0, {
        format: k.format, usage: k.usage, alphaMode: k.alphaMode, viewFormats: k.viewFormats,
      });
      sched();
    }
    unconfigure() {
      this._cfg = null;
    }
    getConfiguration() {
      return this._cfg;
    }
    // One texture per frame: the first call of the frame takes it, later ones return it.
    getCurrentTexture() {
      if (this._cur !== null) return this._cur;
      if (this._cfg === null) throw new DOMException("context is not configured", "InvalidStateError");
      const id = alloc();
      const width = this.canvas.width >>> 0;
      const height = this.canvas.height >>> 0;
      let p = P;
      if (p + 4 > LIM) p = slow(4);
      U[p] = OP.CUR_TEX | (4 << 8);
      U[p + 1] = id;
      U[p + 2] = width;
      U[p + 3] = height;
      P = p + 4;
      const texture = Object.assign(new GPUTextureW(id, ""), {
        width, height, depthOrArrayLayers: 1, format: this._cfg.format, usage: this._cfg.usage,
        dimension: "2d", mipLevelCount: 1, sampleCount: 1,
      });
      this._cur = texture;
      curCtx = this;
      schedPresent();
      return texture;
    }
    // The host frees the texture's slot at present, so its id goes back now; the wrapper the
    // page may still hold names id 0 from here on, and a later view or copy of it fails on the
    // host instead of acting on whatever takes the id over.
    _present() {
      const texture = this._cur;
      if (texture === null) return;
      // Takers of this frame's image read it before the present ends the frame.
      const takers = this._snapWait;
      if (takers.length > 0) {
        this._snapWait = [];
        for (const take of takers) take();
      }
      rec1(OP.PRESENT, texture._id);
      giveBack(texture);
      this._cur = null;
      if (curCtx === this) curCtx = null;
      frameStats.presents++;
    }
  }

  function contextOf(canvas) {
    let ctx = contexts.get(canvas);
    if (ctx === undefined) {
      ctx = new WireCanvasContext(canvas);
      contexts.set(canvas, ctx);
    }
    return ctx;
  }

  function requestAnimationFrame(cb) {
    rafSeq++;
    rafQ.push(rafSeq, cb);
    if (hostClock) {
      if (!wantSent && !inFrame) {
        wantSent = true;
        post({ t: "want" });
      }
    } else if (!rafNative && nativeRaf !== undefined) {
      rafNative = true;
      nativeRaf(runFrame);
    }
    return rafSeq;
  }

  function cancelAnimationFrame(id) {
    for (let i = 0; i < rafQ.length; i += 2) {
      if (rafQ[i] === id) {
        rafQ.splice(i, 2);
        return;
      }
    }
  }

  // Callbacks registered during the frame wait for the next one. An exception in one callback
  // is rethrown from a task of its own, so the others still run.
  function runFrame(ts) {
    rafNative = false;
    const q = rafQ;
    rafQ = [];
    const t = ts === undefined ? performance.now() : ts;
    if (q.length > 0) {
      frameStats.frames++;
      if (lastFrameAt !== null) frameStats.intervals.push(t - lastFrameAt);
      lastFrameAt = t;
      frameStats.last = t;
    }
    inFrame = true;
    for (let i = 0; i < q.length; i += 2) {
      try {
        q[i + 1](t);
      } catch (e) {
        setTimeout(() => { throw e; }, 0);
      }
    }
    inFrame = false;
    endFrame();
  }

  function hostTick() {
    frameStats.ticks++;
    if (rafQ.length === 0) frameStats.idleTicks++;
    tickT = performance.now();
    runFrame(tickT);
  }

  // The next frame in a task of its own, after pending input and timers, without a message to
  // the host and back.
  function selfTick() {
    if (selfCh === null) {
      selfCh = new MessageChannel();
      selfCh.port1.onmessage = () => hostTick();
    }
    selfCh.port2.postMessage(0);
  }

  function frameEndRecord(want) {
    let p = P;
    if (p + 6 > LIM) p = slow(6);
    U[p] = OP.FRAME_END | (6 << 8);
    U[p + 1] = want;
    f64[0] = tickT;
    U[p + 2] = f64Words[0];
    U[p + 3] = f64Words[1];
    f64[0] = performance.now();
    U[p + 4] = f64Words[0];
    U[p + 5] = f64Words[1];
    P = p + 6;
  }

  function endFrame() {
    const ctx = curCtx;
    const presented = ctx !== null && ctx._cur !== null;
    if (presented) ctx._present();
    const want = rafQ.length > 0 ? 1 : 0;
    if (hostClock) wantSent = want === 1;
    if (U === null) {
      if (hostClock) post({ t: "fe", w: want });
      return;
    }
    if (!hostClock) {
      flush();
      return;
    }
    frameEndRecord(want);
    if (presented && want === 1) {
      if (((Atomics.load(U, H_TICK) - taken) | 0) > 0) {
        // The host issued the next tick already: take it without a message.
        taken = (taken + 1) >>> 0;
        frameStats.selfTicks++;
        selfTick();
        flush(0.25);
      } else {
        flush(0.5);
      }
    } else {
      flush();
    }
  }

  // A canvas drawn outside an animation frame is presented at the end of the task that drew it.
  function schedPresent() {
    if (inFrame || presentTask) return;
    presentTask = true;
    if (presentCh === null) {
      presentCh = new MessageChannel();
      presentCh.port1.onmessage = () => {
        presentTask = false;
        const ctx = curCtx;
        if (ctx !== null && ctx._cur !== null) {
          ctx._present();
          flush();
        }
      };
    }
    presentCh.port2.postMessage(0);
  }

  function installFrameHooks() {
    const hidden = (value) => ({ value, configurable: true, writable: true, enumerable: false });
    Object.defineProperties(globalThis, {
      requestAnimationFrame: hidden(requestAnimationFrame),
      cancelAnimationFrame: hidden(cancelAnimationFrame),
    });
    const canvasClass = globalThis.HTMLCanvasElement;
    if (typeof canvasClass !== "function") return;
    const nativeGetContext = canvasClass.prototype.getContext;
    methods(canvasClass, {
      getContext(type, opts) {
        if (type === "webgpu") return contextOf(this);
        return nativeGetContext.call(this, type, opts);
      },
    });
  }

  // ---- snapshots and images --------------------------------------------------------------------
  // Replaces drawImage of 2D contexts and createImageBitmap. A browser answers both from the frame
  // being drawn; here that frame lives on the host, so its image comes through the snapshot
  // area: the page writes SNAP and spins while the host writes the image in parts of whole rows
  // and waits for the page to take each one.
  let snapCv = null;

  // The image of the context's frame in flight, read once per frame; null without one.
  function snapshot(ctx) {
    const t = ctx._cur;
    if (t === null || U === null) return null;
    if (ctx._snap !== null && ctx._snap.t === t) return ctx._snap;
    const start = performance.now();
    let width = 0;
    let height = 0;
    const got = snapTransfer(OP.SNAP, t._id, 5000, "gpu-wire: canvas snapshot timed out",
        "gpu-wire: canvas snapshot part timed out", (w, h) => {
          width = w;
          height = h;
          return new Uint8ClampedArray(w * h * 4);
        });
    if (got === SNAP_TIMEOUT) return null;
    const pixels = got === SNAP_NONE ? null : got;
    stats.snaps++;
    stats.snapMs += performance.now() - start;
    if (pixels === null) return null;
    ctx._snap = { t, img: new ImageData(pixels, width, height), cv: null };
    return ctx._snap;
  }

  // A canvas holding the snapshot; one canvas serves every snapshot.
  function snapCanvas(ctx) {
    const snap = snapshot(ctx);
    if (snap === null) return null;
    if (snap.cv === null) {
      const { width, height } = snap.img;
      if (snapCv === null) {
        snapCv = new OffscreenCanvas(width, height);
      } else if (snapCv.width !== width || snapCv.height !== height) {
        snapCv.width = width;
        snapCv.height = height;
      }
      snapCv.getContext("2d").putImageData(snap.img, 0, 0);
      snap.cv = snapCv;
    }
    return snap.cv;
  }

  function wireContextOf(source) {
    const canvasClass = globalThis.HTMLCanvasElement;
    if (typeof canvasClass !== "function" || !(source instanceof canvasClass)) return null;
    return contexts.get(source) || null;
  }

  const noCanvasFrame = () => new DOMException("gpu-wire: no canvas frame", "InvalidStateError");

  function installImageHooks() {
    for (const name of ["CanvasRenderingContext2D", "OffscreenCanvasRenderingContext2D"]) {
      const cls = globalThis[name];
      if (typeof cls !== "function") continue;
      const nativeDraw = cls.prototype.drawImage;
      methods(cls, {
        // Without a frame in flight nothing is drawn, as a browser draws a cleared buffer.
        drawImage(source, ...rest) {
          const ctx = wireContextOf(source);
          if (ctx === null) return nativeDraw.call(this, source, ...rest);
          const cv = snapCanvas(ctx);
          if (cv === null) return undefined;
          return nativeDraw.call(this, cv, ...rest);
        },
      });
    }
    const nativeBitmap = globalThis.createImageBitmap;
    if (typeof nativeBitmap !== "function") return;
    Object.defineProperty(globalThis, "createImageBitmap", {
      value: function createImageBitmap(source, ...rest) {
        const ctx = wireContextOf(source);
        if (ctx === null) return nativeBitmap.call(globalThis, source, ...rest);
        if (ctx._cur !== null) {
          const snap = snapshot(ctx);
          if (snap === null) return Promise.reject(noCanvasFrame());
          return nativeBitmap.call(globalThis, snap.img, ...rest);
        }
        // Outside a frame: the next frame's image, taken inside its present.
        return new Promise((resolve, reject) => {
          let settled = false;
          const take = () => {
            if (settled) return;
            settled = true;
            clearTimeout(timer);
            const snap = snapshot(ctx);
            if (snap === null) reject(noCanvasFrame());
            else resolve(nativeBitmap.call(globalThis, snap.img, ...rest));
          };
          const timer = setTimeout(() => {
            if (settled) return;
            settled = true;
            const at = ctx._snapWait.indexOf(take);
            if (at >= 0) ctx._snapWait.splice(at, 1);
            reject(new DOMException("gpu-wire: no frame within 3 s", "InvalidStateError"));
          }, 3000);
          ctx._snapWait.push(take);
        });
      },
      configurable: true, writable: true, enumerable: false,
    });
  }

  // ---- host calls ------------------------------------------------------------------------------
  const UPC = {
    query: 1, create: 2, stats: 3, destroy: 4, reflexSet: 5, reflexStats: 6, fgQuery: 7, fgSet: 8,
    fgStats: 9, fgCapture: 10, updateState: 11, updateRestart: 12,
  };
  const REFLEX_MODES = { off: 0, on: 1, boost: 2 };
  const EVAL_WORDS = 82;
  const EVAL_RR = 118;
  const FG_WORDS = 24;
  const GUIDES = ["normalRoughness", "albedo", "specularAlbedo", "specularHitDistance"];
  const MATRICES = ["viewToClip", "clipToView", "clipToPrevClip", "prevClipToClip"];

  // One UP call answered by {"t":"up"}: resolves with r, rejects with e as NotSupportedError
  // (the host lacks the component) or OperationError. Before the buffer is connected it waits
  // for it.
  async function upCall(call, args) {
    if (U === null) await connected;
    const [k, p] = promise();
    jsonRec(OP.UP, call, k, args);
    flush();
    const m = await p;
    if (m.e !== undefined) {
      throw new DOMException(m.e, m.ns ? "NotSupportedError" : "OperationError");
    }
    return m.r;
  }

  const liveDevice = (d) => d instanceof GPUDeviceW && !d._lost;
  const num = (v, fallback) => (v === undefined ? fallback : +v);
  const textureId = (t) => (t == null ? 0 : t._id);

  function needTexture(t, what, optional) {
    if (optional && t == null) return;
    if (!(t instanceof GPUTextureW)) {
      throw new TypeError(`host.upscaler.evaluate: ${what} is not a GPUTexture`);
    }
  }

  // 16 floats of a matrix at word q, zeros when it is not given (zeros stand for the identity).
  function putMatrix(q, m) {
    for (let i = 0; i < 16; i++) F[q + i] = m == null ? 0 : (m[i] ?? 0);
  }

  class UpscalerW {
    constructor(device, reply, w, h) {
      this._device = device;
      this._id = reply.id >>> 0;
      this._cleared = new WeakSet();
      this.kind = reply.kind;
      this.mode = reply.mode;
      this.renderSize = reply.renderSize;
      this.renderMin = reply.renderMin;
      this.renderMax = reply.renderMax;
      this.outputSize = [w, h];
    }
    evaluate({ color, depth, motion, output, reactive = null, exposure = null, jitter = [0, 0],
               mvScale = [1, 1], reset = false, camera = {}, guides = null }) {
      needTexture(color, "color");
      needTexture(depth, "depth");
      needTexture(motion, "motion");
      needTexture(output, "output");
      needTexture(reactive, "reactive", true);
      needTexture(exposure, "exposure", true);
      // An output the upscaler has not written yet would show what the texture held before.
      if (!this._cleared.has(output)) {
        const enc = this._device.createCommandEncoder();
        const pass = enc.beginRenderPass({
          colorAttachments: [{
            view: output.createView(), loadOp: "clear", clearValue: [0, 0, 0, 1], storeOp: "store",
          }],
        });
        pass.end();
        this._device.queue.submit([enc.finish()]);
        this._cleared.add(output);
      }
      if (guides != null) {
        for (let i = 0; i < GUIDES.length; i++) {
          const g = guides[GUIDES[i]];
          if ((i === 3 && g == null) || g instanceof GPUTextureW) continue;
          throw new TypeError(`host.upscaler.evaluate: guides.${GUIDES[i]} is not a GPUTexture`);
        }
      }
      const c = camera == null ? {} : camera;
      const size = this.renderSize || [1, 1];
      const n = guides != null ? EVAL_RR : EVAL_WORDS;
      let p = P;
      if (p + n > LIM) p = slow(n);
      U[p] = OP.UP_EVAL | (n << 8);
      U[p + 1] = this._id;
      U[p + 2] = color._id;
      U[p + 3] = depth._id;
      U[p + 4] = motion._id;
      U[p + 5] = output._id;
      U[p + 6] = textureId(reactive);
      U[p + 7] = textureId(exposure);
      F[p + 8] = jitter[0];
      F[p + 9] = jitter[1];
      F[p + 10] = mvScale[0];
      F[p + 11] = mvScale[1];
      F[p + 12] = reset ? 1 : 0;
      F[p + 13] = num(c.near, 0.1);
      F[p + 14] = num(c.far, 1000);
      F[p + 15] = num(c.fov, 1);
      F[p + 16] = num(c.aspect, size[0] / size[1]);
      F[p + 17] = c.depthInverted ? 1 : 0;
      for (let i = 0; i < 4; i++) putMatrix(p + 18 + 16 * i, c[MATRICES[i]]);
      if (guides != null) {
        for (let i = 0; i < 4; i++) U[p + 82 + i] = textureId(guides[GUIDES[i]]);
        putMatrix(p + 86, c.worldToView);
        putMatrix(p + 102, c.viewToWorld);
      }
      P = p + n;
      sched();
    }
    stats() {
      return upCall(UPC.stats, { id: this._id });
    }
    // No reply is asked for: a failure is lost.
    destroy() {
      jsonRec(OP.UP, UPC.destroy, 0, { id: this._id });
      sched();
    }
  }

  const upscaler = {
    async query(device) {
      if (!(device instanceof GPUDeviceW)) {
        throw new TypeError("host.upscaler.query(device): not a GPUDevice");
      }
      return upCall(UPC.query, {});
    },
    async create({ device, kind = "dlss", mode = "quality", outputSize, hdr = false,
                   depthInverted = false, depthInfinite = false, autoExposure = false,
                   sharpness = 0, preset = "default" } = {}) {
      if (!liveDevice(device)) throw new TypeError("host.upscaler.create: not a live GPUDevice");
      const w = outputSize[0] | 0;
      const h = outputSize[1] | 0;
      const flags = (hdr ? 1 : 0) | (depthInverted ? 2 : 0) | (depthInfinite ? 4 : 0) |
          (autoExposure ? 8 : 0);
      const s = Number(sharpness);
      const reply = await upCall(UPC.create, {
        kind, mode, w, h, flags, sharpness: Number.isNaN(s) ? 0 : s, preset: String(preset),
      });
      return new UpscalerW(device, Object.assign({ kind, mode }, reply), w, h);
    },
  };

  const reflex = {
    async set({ mode = "on", frameLimitUs = 0, pace } = {}) {
      const args = {
        mode: Object.prototype.hasOwnProperty.call(REFLEX_MODES, mode) ? REFLEX_MODES[mode] : 0,
        frameLimitUs: frameLimitUs | 0,
      };
      if (pace !== undefined) args.pace = pace === "auto" || pace === true;
      await upCall(UPC.reflexSet, args);
    },
    stats() {
      return upCall(UPC.reflexStats, {});
    },
  };

  const vec = (v, fallback) => (v == null ? fallback : v);

  const framegen = {
    async query(device) {
      if (!(device instanceof GPUDeviceW)) {
        throw new TypeError("host.framegen.query(device): not a GPUDevice");
      }
      return upCall(UPC.fgQuery, {});
    },
    async set({ device, enabled = true, hdr = false, depthInverted = false, depthInfinite = false,
                limit = true } = {}) {
      if (!liveDevice(device)) throw new TypeError("host.framegen.set: not a live GPUDevice");
      const flags = (hdr ? 1 : 0) | (depthInverted ? 2 : 0) | (depthInfinite ? 4 : 0);
      return upCall(UPC.fgSet, { enabled: !!enabled, flags, limit: !!limit });
    },
    prepare({ depth, motion, jitter = [0, 0], mvScale = [1, 1], reset = false, camera = {} }) {
      if (!(depth instanceof GPUTextureW)) {
        throw new TypeError("host.framegen.prepare: depth is not a GPUTexture");
      }
      if (!(motion instanceof GPUTextureW)) {
        throw new TypeError("host.framegen.prepare: motion is not a GPUTexture");
      }
      const c = camera == null ? {} : camera;
      const position = vec(c.position, [0, 0, 0]);
      const up = vec(c.up, [0, 1, 0]);
      const right = vec(c.right, [1, 0, 0]);
      const forward = vec(c.forward, [0, 0, -1]);
      let p = P;
      if (p + FG_WORDS > LIM) p = slow(FG_WORDS);
      U[p] = OP.FG_PREP | (FG_WORDS << 8);
      U[p + 1] = depth._id;
      U[p + 2] = motion._id;
      F[p + 3] = jitter[0];
      F[p + 4] = jitter[1];
      F[p + 5] = mvScale[0];
      F[p + 6] = mvScale[1];
      F[p + 7] = reset ? 1 : 0;
      F[p + 8] = num(c.near, 0.1);
      F[p + 9] = num(c.far, 100000);
      F[p + 10] = num(c.fov, 1);
      F[p + 11] = num(c.metersPerUnit, 1);
      for (let i = 0; i < 3; i++) {
        F[p + 12 + i] = position[i];
        F[p + 15 + i] = up[i];
        F[p + 18 + i] = right[i];
        F[p + 21 + i] = forward[i];
      }
      P = p + FG_WORDS;
      sched();
    },
    stats({ reset = false } = {}) {
      return upCall(UPC.fgStats, { reset: !!reset });
    },
    capture(count = 0) {
      return upCall(UPC.fgCapture, { count: count | 0 });
    },
  };

  const update = {
    state() {
      return upCall(UPC.updateState, {});
    },
    restart() {
      return upCall(UPC.updateRestart, {});
    },
  };

  // Attaches host.upscaler, host.reflex, host.framegen and host.update.
  function attachHostCalls(host) {
    host.upscaler = upscaler;
    host.reflex = reflex;
    host.framegen = framegen;
    host.update = update;
  }

  // ---- pointer lock ----------------------------------------------------------------------------
  let lockEl = null;
  let lockRequest = null;
  const middleX = () => Math.floor(globalThis.innerWidth / 2);
  const middleY = () => Math.floor(globalThis.innerHeight / 2);
  const moveInit = {
    bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: "mouse",
    isPrimary: true, button: -1, buttons: 0, movementX: 0, movementY: 0, clientX: 0, clientY: 0,
    screenX: 0, screenY: 0,
  };
  const chordInit = {
    bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: "mouse",
    isPrimary: true, button: 0, buttons: 0, movementX: 0, movementY: 0, clientX: 0, clientY: 0,
    screenX: 0, screenY: 0, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false,
  };

  function lockChanged() {
    document.dispatchEvent(new Event("pointerlockchange"));
  }

  function exitLock() {
    if (lockEl === null) return;
    post({ t: "lock", on: false });
    lockEl = null;
    lockChanged();
  }

  function onLockMessage(m) {
    if (m.lost) {
      if (lockEl !== null) {
        lockEl = null;
        lockChanged();
      }
      return;
    }
    settle(m.k, m);
  }

  function onHostMove(m) {
    if (lockEl === null) return;
    const b = m.b >>> 0;
    moveInit.movementX = m.x;
    moveInit.movementY = m.y;
    moveInit.buttons = (b & 0x19) | ((b & 4) >> 1) | ((b & 2) << 1);
    moveInit.clientX = moveInit.screenX = middleX();
    moveInit.clientY = moveInit.screenY = middleY();
    lockEl.dispatchEvent(new PointerEvent("pointermove", moveInit));
    lockEl.dispatchEvent(new MouseEvent("mousemove", moveInit));
  }

  function installPointerLock() {
    methods(Element, {
      requestPointerLock() {
        if (lockEl === this) return Promise.resolve();
        if (lockRequest !== null) {
          return Promise.reject(new DOMException("a pointer lock request is pending", "InvalidStateError"));
        }
        const [k, p] = promise();
        post({ t: "lock", on: true, k });
        const element = this;
        lockRequest = p.then((answer) => {
          lockRequest = null;
          if (!answer.ok) {
            document.dispatchEvent(new Event("pointerlockerror"));
            throw new DOMException(answer.why || "lock refused", "NotAllowedError");
          }
          lockEl = element;
          lockChanged();
        });
        return lockRequest;
      },
    });
    Object.defineProperty(Document.prototype, "pointerLockElement", {
      get() { return lockEl; }, configurable: true,
    });
    methods(Document, { exitPointerLock: exitLock });

    // Esc ends the lock and is not seen by the page.
    globalThis.addEventListener("keydown", (e) => {
      if (lockEl === null || e.code !== "Escape") return;
      e.stopImmediatePropagation();
      e.preventDefault();
      exitLock();
    }, { capture: true, passive: false });

    // While locked every click-like event goes to the locked element.
    for (const type of ["pointerdown", "pointerup", "mousedown", "mouseup", "click", "auxclick",
                        "dblclick", "contextmenu", "wheel"]) {
      globalThis.addEventListener(type, (e) => {
        if (lockEl === null || !e.isTrusted || e.target === lockEl) return;
        e.stopImmediatePropagation();
        e.preventDefault();
        lockEl.dispatchEvent(new e.constructor(e.type, e));
      }, { capture: true, passive: false });
    }

    // While locked, movement comes from the host only; a pointermove with a button is a button
    // pressed or released while another is held, which browsers send no down or up event for.
    for (const type of ["pointermove", "mousemove"]) {
      globalThis.addEventListener(type, (e) => {
        if (lockEl === null || !e.isTrusted) return;
        e.stopImmediatePropagation();
        e.preventDefault();
        if (type !== "pointermove" || e.button < 0) return;
        chordInit.pointerId = e.pointerId;
        chordInit.pointerType = e.pointerType;
        chordInit.isPrimary = e.isPrimary;
        chordInit.button = e.button;
        chordInit.buttons = e.buttons;
        chordInit.ctrlKey = e.ctrlKey;
        chordInit.shiftKey = e.shiftKey;
        chordInit.altKey = e.altKey;
        chordInit.metaKey = e.metaKey;
        chordInit.clientX = chordInit.screenX = middleX();
        chordInit.clientY = chordInit.screenY = middleY();
        lockEl.dispatchEvent(new PointerEvent("pointermove", chordInit));
      }, { capture: true, passive: false });
    }
  }

  // ---- install ---------------------------------------------------------------------------------
  post({ t: "hello", href: globalThis.location ? String(globalThis.location.href) : "" });

  const nativeRaf = typeof globalThis.requestAnimationFrame === "function"
      ? globalThis.requestAnimationFrame.bind(globalThis) : undefined;
  installFrameHooks();
  installImageHooks();
  installPointerLock();

  const navigatorProto = globalThis.Navigator.prototype;
  const nativeGpuGetter = Object.getOwnPropertyDescriptor(navigatorProto, "gpu");
  Object.defineProperty(navigatorProto, "gpu", {
    get() { return gpu; }, configurable: true, enumerable: true,
  });

  const hostIsNew = globalThis.host === null || typeof globalThis.host !== "object";
  const host = hostIsNew ? {} : globalThis.host;
  attachHostCalls(host);
  const RAY_QUERY = "experimental-ray-query";
  host.rt = {
    feature: RAY_QUERY,
    async query(x) {
      if (x == null) x = await navigator.gpu.requestAdapter();
      const l = (x && x.limits) || {};
      const limits = {
        maxBlasPrimitiveCount: l.maxBlasPrimitiveCount ?? 0,
        maxBlasGeometryCount: l.maxBlasGeometryCount ?? 0,
        maxTlasInstanceCount: l.maxTlasInstanceCount ?? 0,
        maxAccelerationStructuresPerShaderStage: l.maxAccelerationStructuresPerShaderStage ?? 0,
      };
      if (x && x.features && x.features.has(RAY_QUERY)) {
        return { supported: true, feature: RAY_QUERY, limits };
      }
      const reason = x instanceof GPUDeviceW
          ? `the device was created without requiredFeatures ["${RAY_QUERY}"]`
          : "the adapter has no ray query (needs a GPU with it, dx12 with DXC: --dxc; Intel iGPU is refused)";
      return { supported: false, feature: RAY_QUERY, limits, reason };
    },
  };
  if (hostIsNew) {
    Object.defineProperty(globalThis, "host", { value: host, configurable: true, writable: true });
  }

  // Defined last: its presence is the install guard.
  Object.defineProperty(globalThis, "__zwire", {
    value: {
      cfg,
      stats,
      nativeGpu: nativeGpuGetter !== undefined,
      nativeRaf,
      frameStats,
      vblankMs() {
        if (U === null) return 0;
        const us = Atomics.load(U, H_VBLANK);
        return us === 0 ? 0 : us / 1000;
      },
      get nativeGpuObject() {
        return nativeGpuGetter && nativeGpuGetter.get ? nativeGpuGetter.get.call(navigator) : undefined;
      },
      flush: () => flush(),
      mark(m) {
        flush();
        post({ t: "mark", m });
      },
      ping() {
        const [k, p] = promise();
        post({ t: "ping", k });
        return p;
      },
    },
    configurable: true,
    writable: true,
  });
})();
