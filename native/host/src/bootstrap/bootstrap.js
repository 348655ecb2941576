// The bootstrap module of script mode: "ext:zantrel_host/bootstrap.js". Evaluated while the
// script runtime is created, it leaves one global function, `bootstrap`, which the host calls
// once with the run's settings. That call builds the global scope scripts see (the web classes,
// the WebGPU classes and `navigator.gpu`, timers, `console`, `performance`,
// `requestAnimationFrame` and the `host` object) and returns the four hooks through which the
// host drives animation frames, presents, resizes and input.
import { core, primordials } from "ext:core/mod.js";
import {
  op_hal_canvas_configure,
  op_hal_canvas_get_current_texture,
  op_hal_canvas_present,
  op_hal_canvas_surface_presented,
  op_host_client_size,
  op_host_exit,
  op_host_framegen_prepare,
  op_host_framegen_set,
  op_host_hinstance,
  op_host_lock_pointer,
  op_host_pointer_locked,
  op_host_present_stats,
  op_host_read_file,
  op_host_reflex_set,
  op_host_reflex_stats,
  op_host_set_title,
  op_host_ui_post,
  op_host_update_restart,
  op_host_update_state,
  op_host_upscaler_create,
  op_host_upscaler_destroy,
  op_host_upscaler_evaluate,
  op_host_upscaler_query,
  op_host_upscaler_stats,
  op_host_window_handle,
  op_host_write_file,
  op_host_write_result,
} from "ext:core/ops";
import * as webidl from "ext:webidl/00_webidl.js";
import { Console } from "ext:console/01_console.js";
import { URL, URLSearchParams } from "ext:url/00_url.js";
import { pathFromURL } from "ext:web/00_infra.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import * as event from "ext:web/02_event.js";
import * as timers from "ext:web/02_timers.js";
import * as globalInterfaces from "ext:web/04_global_interfaces.js";
import * as base64 from "ext:web/05_base64.js";
import * as encoding from "ext:web/08_text_encoding.js";
import * as performance from "ext:web/15_performance.js";
import { ImageData } from "ext:web/16_image_data.js";
import { loadWebGPU } from "ext:kestrine/00_init.js";
import { UnsafeWindowSurface } from "ext:kestrine/02_surface.js";

const {
  DateNow,
  Error,
  Float32Array,
  FunctionPrototypeCall,
  JSONParse,
  JSONStringify,
  Map,
  MapPrototypeDelete,
  MapPrototypeForEach,
  MapPrototypeGetSize,
  MapPrototypeSet,
  NumberIsNaN,
  ObjectDefineProperties,
  ObjectDefineProperty,
  ObjectSetPrototypeOf,
  PromisePrototypeThen,
  PromiseResolve,
  String,
  TypeError,
  Uint32Array,
  WeakSet,
  WeakSetPrototypeAdd,
  WeakSetPrototypeHas,
} = primordials;

// Scripts get no `__proto__` accessor.
delete Object.prototype.__proto__;

// The WebGPU classes and the one `gpu` object.
const webgpu = loadWebGPU();
webgpu.initGPU();

// ---- module state ---------------------------------------------------------------------------

let backendName_ = "";
let powerPreference_ = "high-performance";
let presentMode_ = "fifo";
let ownSwapchain = false;
let rafNext = new Map();
let rafNow = null;
let rafId = 0;
let surface = null;
let realCtx = null;
let ctxWrap = null;
let taken = false;
let presentWarned = false;
const size = new Uint32Array(2);
const evalParams = new Float32Array(10 + 64);
const fgParams = new Float32Array(21);
let hasBootstrapped = false;

// ---- property descriptor kinds --------------------------------------------------------------

const writable = (value) => ({ value, writable: true, enumerable: true, configurable: true });
const nonEnumerable = (value) => core.propNonEnumerable(value);
const readOnly = (value) => ({ value, enumerable: true });
const getterOnly = (get) => ({ get, set() {}, enumerable: true, configurable: true });

// ---- error classes --------------------------------------------------------------------------

// Operation errors of the I/O kinds reach scripts as instances of these classes.
function ioErrorClass(name) {
  const cls = {
    [name]: class extends Error {
      constructor(message, options) {
        super(message, options);
        this.name = name;
      }
    },
  }[name];
  return cls;
}
const NotFound = ioErrorClass("NotFound");
const AlreadyExists = ioErrorClass("AlreadyExists");
const InvalidData = ioErrorClass("InvalidData");
const TimedOut = ioErrorClass("TimedOut");
const WriteZero = ioErrorClass("WriteZero");
const UnexpectedEof = ioErrorClass("UnexpectedEof");
const NotSupported = ioErrorClass("NotSupported");

const domExceptionNames = [
  "OperationError",
  "AbortError",
  "InvalidCharacterError",
  "DataError",
  "InvalidStateError",
  "NotSupportedError",
];

// ---- navigator ------------------------------------------------------------------------------

class Navigator {
  constructor() {
    webidl.illegalConstructor();
  }

  get gpu() {
    webidl.assertBranded(this, NavigatorPrototype);
    return webgpu.gpu;
  }
}
const NavigatorPrototype = Navigator.prototype;
webidl.configureInterface(Navigator);
const navigator = webidl.createBranded(Navigator);

// ---- the global property table --------------------------------------------------------------

const gpuClassNames = [
  "GPU", "GPUAdapter", "GPUAdapterInfo", "GPUSupportedLimits", "GPUSupportedFeatures",
  "GPUDeviceLostInfo", "GPUDevice", "GPUQueue", "GPUBuffer", "GPUBufferUsage", "GPUMapMode",
  "GPUTextureUsage", "GPUTexture", "GPUTextureView", "GPUExternalTexture", "GPUSampler",
  "GPUBindGroupLayout", "GPUPipelineError", "GPUPipelineLayout", "GPUBindGroup", "GPUBlas",
  "GPUTlas", "GPUAccelerationStructureFlags", "GPUAccelerationStructureGeometryFlags",
  "GPUCompilationInfo", "GPUCompilationMessage", "GPUShaderModule", "GPUShaderStage",
  "GPUComputePipeline", "GPURenderPipeline", "GPUColorWrite", "GPUCommandEncoder",
  "GPURenderPassEncoder", "GPUComputePassEncoder", "GPUCommandBuffer", "GPURenderBundleEncoder",
  "GPURenderBundle", "GPUQuerySet", "GPUError", "GPUInternalError", "GPUValidationError",
  "GPUOutOfMemoryError", "GPUUncapturedErrorEvent",
];

const globalProperties = {
  CloseEvent: nonEnumerable(event.CloseEvent),
  CustomEvent: nonEnumerable(event.CustomEvent),
  ErrorEvent: nonEnumerable(event.ErrorEvent),
  Event: nonEnumerable(event.Event),
  EventTarget: nonEnumerable(event.EventTarget),
  MessageEvent: nonEnumerable(event.MessageEvent),
  DOMException: nonEnumerable(DOMException),
  Performance: nonEnumerable(performance.Performance),
  PerformanceEntry: nonEnumerable(performance.PerformanceEntry),
  PerformanceMark: nonEnumerable(performance.PerformanceMark),
  PerformanceMeasure: nonEnumerable(performance.PerformanceMeasure),
  TextDecoder: nonEnumerable(encoding.TextDecoder),
  TextEncoder: nonEnumerable(encoding.TextEncoder),
  ImageData: nonEnumerable(ImageData),
  URL: nonEnumerable(URL),
  URLSearchParams: nonEnumerable(URLSearchParams),
  Navigator: nonEnumerable(Navigator),
  navigator: getterOnly(() => navigator),
  atob: writable(base64.atob),
  btoa: writable(base64.btoa),
  setInterval: writable(timers.setInterval),
  setTimeout: writable(timers.setTimeout),
  clearInterval: writable(timers.clearInterval),
  clearTimeout: writable(timers.clearTimeout),
  performance: writable(performance.performance),
  reportError: writable(event.reportError),
  console: nonEnumerable(new Console(core.print)),
};
for (const name of gpuClassNames) globalProperties[name] = nonEnumerable(webgpu[name]);

// ---- the host object ------------------------------------------------------------------------

// Fills `evalParams` or `fgParams` from a camera's 4x4 matrix (16 floats, zeros when absent).
function putMatrix(target, offset, matrix) {
  for (let i = 0; i < 16; i++) target[offset + i] = matrix != null ? matrix[i] ?? 0 : 0;
}

function putVector(target, offset, vector, fallback) {
  const v = vector ?? fallback;
  target[offset] = v[0];
  target[offset + 1] = v[1];
  target[offset + 2] = v[2];
}

function createUpscaler(opts) {
  const {
    device,
    kind = "dlss",
    mode = "quality",
    outputSize,
    hdr = false,
    depthInverted = false,
    depthInfinite = false,
    autoExposure = false,
    sharpness = 0,
    preset = "default",
  } = opts;
  const flags = (hdr ? 1 : 0) | (depthInverted ? 2 : 0) | (depthInfinite ? 4 : 0) |
    (autoExposure ? 8 : 0);
  const width = outputSize[0] | 0;
  const height = outputSize[1] | 0;
  const sharp = +sharpness;
  const r = JSONParse(op_host_upscaler_create(
    device, kind, mode, width, height, flags, NumberIsNaN(sharp) ? 0 : sharp, String(preset),
  ));
  // Each upscaler clears an output texture once before its first use, so the WebGPU
  // implementation's lazy zero-fill never overwrites an upscaled result.
  const cleared = new WeakSet();
  return {
    kind,
    mode,
    renderSize: r.renderSize,
    renderMin: r.renderMin,
    renderMax: r.renderMax,
    outputSize: [width, height],
    evaluate(input) {
      const {
        color,
        depth,
        motion,
        output,
        reactive = null,
        exposure = null,
        jitter = [0, 0],
        mvScale = [1, 1],
        reset = false,
        camera = {},
      } = input;
      if (!WeakSetPrototypeHas(cleared, output)) {
        WeakSetPrototypeAdd(cleared, output);
        const encoder = device.createCommandEncoder();
        const pass = encoder.beginRenderPass({
          colorAttachments: [{
            view: output.createView(),
            loadOp: "clear",
            storeOp: "store",
            clearValue: [0, 0, 0, 1],
          }],
        });
        pass.end();
        device.queue.submit([encoder.finish()]);
      }
      evalParams[0] = jitter[0];
      evalParams[1] = jitter[1];
      evalParams[2] = mvScale[0];
      evalParams[3] = mvScale[1];
      evalParams[4] = reset ? 1 : 0;
      evalParams[5] = camera.near ?? 0.1;
      evalParams[6] = camera.far ?? 1000;
      evalParams[7] = camera.fovY ?? 1;
      evalParams[8] = camera.aspect ?? r.renderSize[0] / r.renderSize[1];
      evalParams[9] = camera.depthInverted ? 1 : 0;
      putMatrix(evalParams, 10, camera.viewToClip);
      putMatrix(evalParams, 26, camera.clipToView);
      putMatrix(evalParams, 42, camera.clipToPrevClip);
      putMatrix(evalParams, 58, camera.prevClipToClip);
      op_host_upscaler_evaluate(
        r.id, color, depth, motion, output, reactive, exposure, evalParams,
      );
    },
    stats() {
      return JSONParse(op_host_upscaler_stats(r.id));
    },
    destroy() {
      op_host_upscaler_destroy(r.id);
    },
  };
}

const reflexModes = { __proto__: null, off: 0, on: 1, boost: 2 };

const host = {
  canvas: null,
  ui: {
    available: false,
    post(msg) {
      return op_host_ui_post(JSONStringify(msg));
    },
    onmessage: null,
  },
  upscaler: {
    query(device) {
      return JSONParse(op_host_upscaler_query(device));
    },
    create: createUpscaler,
  },
  reflex: {
    set(opts) {
      const { mode = "on", frameLimitUs = 0 } = opts ?? {};
      op_host_reflex_set(reflexModes[mode] ?? 0, frameLimitUs | 0);
    },
    stats() {
      return JSONParse(op_host_reflex_stats());
    },
  },
  framegen: {
    set(opts) {
      const {
        device,
        kind = "fsr",
        enabled = true,
        hdr = false,
        depthInverted = false,
        depthInfinite = false,
      } = opts;
      if (kind !== "fsr") {
        throw new DOMException(`framegen kind ${kind}: only 'fsr'`, "NotSupportedError");
      }
      const flags = (hdr ? 1 : 0) | (depthInverted ? 2 : 0) | (depthInfinite ? 4 : 0);
      return JSONParse(op_host_framegen_set(device, !!enabled, flags));
    },
    prepare(opts) {
      const {
        device,
        depth,
        motion,
        jitter = [0, 0],
        mvScale = [1, 1],
        reset = false,
        camera = {},
      } = opts;
      fgParams[0] = jitter[0];
      fgParams[1] = jitter[1];
      fgParams[2] = mvScale[0];
      fgParams[3] = mvScale[1];
      fgParams[4] = reset ? 1 : 0;
      fgParams[5] = camera.near ?? 0.1;
      fgParams[6] = camera.far ?? 1000;
      fgParams[7] = camera.fovY ?? 1;
      fgParams[8] = camera.metersPerUnit ?? 1;
      putVector(fgParams, 9, camera.position, [0, 0, 0]);
      putVector(fgParams, 12, camera.up, [0, 1, 0]);
      putVector(fgParams, 15, camera.right, [1, 0, 0]);
      putVector(fgParams, 18, camera.forward, [0, 0, -1]);
      op_host_framegen_prepare(device, depth, motion, fgParams);
    },
  },
  present: {
    stats(opts) {
      const { reset = false } = opts ?? {};
      return JSONParse(op_host_present_stats(!!reset));
    },
  },
  update: {
    state() {
      return PromiseResolve(JSONParse(op_host_update_state()));
    },
    restart() {
      return PromiseResolve(op_host_update_restart());
    },
  },
  lockPointer() {
    op_host_lock_pointer(true);
  },
  unlockPointer() {
    op_host_lock_pointer(false);
  },
  get pointerLocked() {
    return op_host_pointer_locked();
  },
  onpointermove: null,
  onpointerdown: null,
  onpointerup: null,
  onwheel: null,
  onkeydown: null,
  onkeyup: null,
  setTitle(t) {
    op_host_set_title(String(t));
  },
  exit(code = 0) {
    op_host_exit(code | 0);
  },
  readTextFile(path) {
    return new encoding.TextDecoder().decode(op_host_read_file(pathFromURL(path)));
  },
  writeResult(text) {
    return op_host_write_result(String(text));
  },
  writeFile(path, bytes) {
    op_host_write_file(pathFromURL(path), bytes);
  },
};

// ---- the canvas -----------------------------------------------------------------------------

function notConfigured() {
  return new DOMException("Context is not configured", "InvalidStateError");
}

// The host's own swapchain, driven through the canvas operations.
function ownSwapchainContext(canvas) {
  let configured = false;
  return {
    canvas,
    configure(cfg) {
      op_hal_canvas_configure(cfg);
      configured = true;
    },
    unconfigure() {},
    getCurrentTexture() {
      if (!configured) throw notConfigured();
      const texture = op_hal_canvas_get_current_texture();
      taken = true;
      return texture;
    },
  };
}

// The WebGPU implementation's own surface on the game window.
function windowSurfaceContext(canvas) {
  return {
    canvas,
    configure(cfg) {
      if (surface === null) {
        surface = new UnsafeWindowSurface({
          system: "x11",
          windowHandle: op_host_window_handle(),
          displayHandle: op_host_hinstance(),
          width: canvas.width,
          height: canvas.height,
        });
        realCtx = surface.getContext("webgpu");
      }
      realCtx.configure({ presentMode: presentMode_, ...cfg });
    },
    unconfigure() {
      if (realCtx !== null) realCtx.unconfigure();
    },
    getCurrentTexture() {
      if (realCtx === null) throw notConfigured();
      let texture;
      try {
        texture = realCtx.getCurrentTexture();
      } catch {
        // An outdated surface or a failed resize: follow the canvas size and ask once more.
        surface.resize(canvas.width, canvas.height);
        texture = realCtx.getCurrentTexture();
      }
      taken = true;
      return texture;
    },
  };
}

const canvas = {
  width: 0,
  height: 0,
  get clientWidth() {
    op_host_client_size(size);
    return size[0];
  },
  get clientHeight() {
    op_host_client_size(size);
    return size[1];
  },
  getContext(type) {
    if (type !== "webgpu") return null;
    if (ctxWrap === null) {
      ctxWrap = ownSwapchain ? ownSwapchainContext(canvas) : windowSurfaceContext(canvas);
    }
    return ctxWrap;
  },
  addEventListener() {},
  removeEventListener() {},
};
host.canvas = canvas;

// ---- animation frames -----------------------------------------------------------------------

function requestAnimationFrame(callback) {
  if (typeof callback !== "function") throw new TypeError("callback is not a function");
  rafId += 1;
  MapPrototypeSet(rafNext, rafId, callback);
  return rafId;
}

function cancelAnimationFrame(id) {
  MapPrototypeDelete(rafNext, id);
  if (rafNow !== null) MapPrototypeDelete(rafNow, id);
}

// ---- the host's choices in the WebGPU entry points ------------------------------------------

{
  const requestAdapter = webgpu.GPU.prototype.requestAdapter;
  webgpu.GPU.prototype.requestAdapter = function requestAdapter_(opts) {
    const options = { ...(opts ?? {}) };
    options.powerPreference = powerPreference_;
    return PromisePrototypeThen(
      FunctionPrototypeCall(requestAdapter, this, options),
      (adapter) => {
        if (adapter) {
          const info = adapter.info;
          core.print(
            `[host] adapter: ${info.description} | vendor ${info.vendor} | ` +
              `${info.architecture} | backend ${backendName_}\n`,
            true,
          );
        }
        return adapter;
      },
    );
  };
  const requestDevice = webgpu.GPUAdapter.prototype.requestDevice;
  webgpu.GPUAdapter.prototype.requestDevice = function requestDevice_(desc) {
    return PromisePrototypeThen(
      FunctionPrototypeCall(requestDevice, this, desc),
      (device) => {
        let printed = 0;
        device.addEventListener("uncapturederror", (e) => {
          if (printed >= 20) return;
          printed += 1;
          core.print(`[host] WebGPU error: ${e.error.message}\n`, true);
        });
        return device;
      },
    );
  };
}

// ---- error registration ---------------------------------------------------------------------

for (const cls of [
  NotFound, AlreadyExists, InvalidData, TimedOut, WriteZero, UnexpectedEof, NotSupported,
]) {
  core.registerErrorClass(cls.name, cls);
}
for (const name of domExceptionNames) {
  core.registerErrorBuilder(`DOMException${name}`, (message) => new DOMException(message, name));
}

// ---- the hooks ------------------------------------------------------------------------------

function frameHook() {
  if (MapPrototypeGetSize(rafNext) === 0) return 0;
  // Callbacks requested from now on wait for the next frame.
  rafNow = rafNext;
  rafNext = new Map();
  const t = performance.performance.now();
  let count = 0;
  // forEach skips the entries that an earlier callback of this frame cancelled.
  MapPrototypeForEach(rafNow, (callback) => {
    count += 1;
    try {
      callback(t);
    } catch (e) {
      console.error("Uncaught (in requestAnimationFrame)", e);
    }
  });
  rafNow = null;
  return count;
}

function presentHook() {
  if (taken) {
    taken = false;
    try {
      if (ownSwapchain) {
        op_hal_canvas_present();
      } else {
        surface.present();
        if (backendName_ === "dx12") op_hal_canvas_surface_presented(realCtx);
      }
    } catch (e) {
      if (!presentWarned) {
        presentWarned = true;
        core.print(`[host] present failed: ${e}\n`, true);
      }
    }
  }
  return MapPrototypeGetSize(rafNext);
}

function resizeHook(width, height) {
  canvas.width = width;
  canvas.height = height;
  if (surface !== null) surface.resize(width, height);
  return 0;
}

const inputHandlers = {
  __proto__: null,
  pointermove: "onpointermove",
  pointerdown: "onpointerdown",
  pointerup: "onpointerup",
  wheel: "onwheel",
  keydown: "onkeydown",
  keyup: "onkeyup",
};

function eventsHook(json) {
  const events = JSONParse(json);
  for (let i = 0; i < events.length; i++) {
    const ev = events[i];
    if (ev === null || typeof ev !== "object") continue;
    if (ev.type === "ui") {
      const handler = host.ui.onmessage;
      if (handler == null) continue;
      try {
        FunctionPrototypeCall(handler, host.ui, { data: ev.data });
      } catch (e) {
        console.error("Uncaught (in host.ui.onmessage)", e);
      }
      continue;
    }
    const name = inputHandlers[ev.type];
    if (name === undefined) continue;
    const handler = host[name];
    if (handler == null) continue;
    try {
      FunctionPrototypeCall(handler, host, ev);
    } catch (e) {
      console.error(`Uncaught (in host.${name})`, e);
    }
  }
  return 0;
}

// ---- bootstrap ------------------------------------------------------------------------------

function bootstrap(settings) {
  if (hasBootstrapped) throw new Error("Runtime has already been bootstrapped.");

  performance.setTimeOrigin(DateNow());

  backendName_ = settings.backend;
  presentMode_ = settings.presentMode;
  ownSwapchain = settings.swapchain === "own";
  host.ui.available = !!settings.hud;
  powerPreference_ = settings.powerPreference;

  op_host_client_size(size);
  canvas.width = size[0] === 0 ? settings.size[0] : size[0];
  canvas.height = size[1] === 0 ? settings.size[1] : size[1];

  delete globalThis.__bootstrap;
  delete globalThis.bootstrap;
  hasBootstrapped = true;

  event.setEventTargetData(globalThis);
  event.saveGlobalThisReference(globalThis);
  Error.prepareStackTrace = core.prepareStackTrace;

  ObjectDefineProperties(globalThis, globalProperties);
  ObjectDefineProperties(globalThis, {
    Window: globalInterfaces.windowConstructorDescriptor,
    window: readOnly(globalThis),
    self: readOnly(globalThis),
    requestAnimationFrame: writable(requestAnimationFrame),
    cancelAnimationFrame: writable(cancelAnimationFrame),
  });
  ObjectSetPrototypeOf(globalThis, globalInterfaces.Window.prototype);
  event.setEventTargetData(globalThis);

  host.args = settings.args;
  host.cwd = settings.cwd;
  host.streamline = !!settings.sl;
  host.fidelityfx = !!settings.fsr;
  host.frameGenerationSwapchain = settings.fg ?? null;
  ObjectDefineProperty(globalThis, "host", readOnly(host));

  // The HUD is an event source the runtime's loop cannot see; a pending timer keeps the loop
  // alive, so a top-level await on a HUD message is not taken for one that can never settle.
  if (settings.hud) timers.setInterval(() => {}, 2 ** 30);

  return {
    frame: frameHook,
    present: presentHook,
    resize: resizeHook,
    events: eventsHook,
    // The callbacks queued now. A timer or a promise reaction of the frame's loop turns may
    // request a frame after the present hook counted them; the host asks again before it takes
    // a run for finished.
    queued: () => MapPrototypeGetSize(rafNext),
  };
}

globalThis.bootstrap = bootstrap;
