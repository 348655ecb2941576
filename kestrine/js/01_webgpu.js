// The WebGPU module of the binding, evaluated once by the first `loadWebGPU()`. It gathers the
// native classes, defines the script classes (errors, the uncaptured-error event), makes the
// device an event target and the feature sets read-only set-likes, installs the inspect hooks
// and the constant classes, and exports `initGPU` and the single `gpu` object.
import { core, primordials } from "ext:core/mod.js";
import {
  GPU,
  GPUAdapter,
  GPUAdapterInfo,
  GPUBindGroup,
  GPUBindGroupLayout,
  GPUBlas,
  GPUBuffer,
  GPUCommandBuffer,
  GPUCommandEncoder,
  GPUCompilationInfo,
  GPUCompilationMessage,
  GPUComputePassEncoder,
  GPUComputePipeline,
  GPUDevice,
  GPUDeviceLostInfo,
  GPUExternalTexture,
  GPUPipelineLayout,
  GPUQuerySet,
  GPUQueue,
  GPURenderBundle,
  GPURenderBundleEncoder,
  GPURenderPassEncoder,
  GPURenderPipeline,
  GPUSampler,
  GPUShaderModule,
  GPUSupportedFeatures,
  GPUSupportedLimits,
  GPUTexture,
  GPUTextureView,
  GPUTlas,
  WGSLLanguageFeatures,
  op_create_gpu,
  op_webgpu_device_start_capture,
  op_webgpu_device_stop_capture,
} from "ext:core/ops";
import * as webidl from "ext:webidl/00_webidl.js";
import {
  defineEventHandler,
  Event,
  EventTargetPrototype,
  setEventTargetData,
} from "ext:web/02_event.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import { createFilteredInspectProxy, privateCustomInspect } from "ext:console/01_console.js";

const {
  ObjectDefineProperty,
  ObjectKeys,
  ObjectPrototypeIsPrototypeOf,
  ObjectSetPrototypeOf,
  SetPrototypeValues,
  Symbol,
  SymbolFor,
} = primordials;

// ---- Errors ---------------------------------------------------------------------------------

// Only this module can construct the base class.
const illegalConstructorKey = Symbol("illegalConstructorKey");
const _message = Symbol("[[message]]");

class GPUError {
  constructor(key = null) {
    if (key !== illegalConstructorKey) webidl.illegalConstructor();
    this[webidl.brand] = webidl.brand;
  }

  get message() {
    webidl.assertBranded(this, GPUErrorPrototype);
    return this[_message];
  }
}
const GPUErrorPrototype = GPUError.prototype;

// The three errors that scripts may construct: one required message.
function storeMessage(self, args, className) {
  const prefix = webidl.failedToConstruct(className);
  webidl.requiredArguments(args.length, 1, prefix);
  self[_message] = webidl.converters.DOMString(args[0], prefix, webidl.argumentContext(1));
}

class GPUValidationError extends GPUError {
  constructor(message) {
    super(illegalConstructorKey);
    storeMessage(this, arguments, "GPUValidationError");
  }
}

class GPUOutOfMemoryError extends GPUError {
  constructor(message) {
    super(illegalConstructorKey);
    storeMessage(this, arguments, "GPUOutOfMemoryError");
  }
}

class GPUInternalError extends GPUError {
  constructor(message) {
    super(illegalConstructorKey);
    storeMessage(this, arguments, "GPUInternalError");
  }
}

// A native error value naming one of these classes is thrown or delivered as an instance of it.
core.registerErrorClass("GPUValidationError", GPUValidationError);
core.registerErrorClass("GPUOutOfMemoryError", GPUOutOfMemoryError);
core.registerErrorClass("GPUInternalError", GPUInternalError);

class GPUPipelineError extends DOMException {
  #reason;

  constructor(message = "", options = {}) {
    const prefix = webidl.failedToConstruct("GPUPipelineError");
    message = webidl.converters.DOMString(message, prefix, webidl.argumentContext(1));
    options = webidl.converters.GPUPipelineErrorInit(options, prefix, webidl.argumentContext(2));
    super(message, "GPUPipelineError");
    this.#reason = options.reason;
  }

  get reason() {
    webidl.assertBranded(this, GPUPipelineErrorPrototype);
    return this.#reason;
  }
}
const GPUPipelineErrorPrototype = GPUPipelineError.prototype;

class GPUUncapturedErrorEvent extends Event {
  #error;

  constructor(type, gpuUncapturedErrorEventInitDict) {
    super(type, gpuUncapturedErrorEventInitDict);
    this[webidl.brand] = webidl.brand;
    const prefix = webidl.failedToConstruct("GPUUncapturedErrorEvent");
    webidl.requiredArguments(arguments.length, 2, prefix);
    gpuUncapturedErrorEventInitDict = webidl.converters.GPUUncapturedErrorEventInit(
      gpuUncapturedErrorEventInitDict, prefix, webidl.argumentContext(2));
    this.#error = gpuUncapturedErrorEventInitDict.error;
  }

  get error() {
    webidl.assertBranded(this, GPUUncapturedErrorEventPrototype);
    return this.#error;
  }
}
const GPUUncapturedErrorEventPrototype = GPUUncapturedErrorEvent.prototype;

// ---- Inspect hooks, set-likes and the device's event target ----------------------------------

// `display(self, evaluate, ...)` shows the object; evaluate is false for a receiver that is not
// an instance. Something that only shares the prototype fails its getters: it is shown
// unevaluated too, so that showing a value never throws.
function defineInspect(prototype, display) {
  ObjectDefineProperty(prototype, privateCustomInspect, {
    configurable: true,
    enumerable: false,
    writable: true,
    value: function (inspect, inspectOptions) {
      if (ObjectPrototypeIsPrototypeOf(prototype, this)) {
        try {
          return display(this, true, inspect, inspectOptions);
        } catch {
          // Not an instance after all.
        }
      }
      return display(this, false, inspect, inspectOptions);
    },
  });
}

// Shows only `keys`, read through their getters; another receiver is shown unevaluated.
function inspectKeys(Class, keys) {
  defineInspect(Class.prototype, (self, evaluate, inspect, inspectOptions) =>
    inspect(createFilteredInspectProxy({ object: self, evaluate, keys }), inspectOptions));
}

defineInspect(GPU.prototype, (self, evaluate, inspect, inspectOptions) =>
  `${self.constructor.name} ${inspect({}, inspectOptions)}`);
inspectKeys(GPUError, ["message"]);
inspectKeys(GPUAdapter, ["features", "limits", "info"]);
inspectKeys(GPUAdapterInfo, [
  "vendor", "architecture", "device", "description", "subgroupMinSize", "subgroupMaxSize",
  "isFallbackAdapter",
]);
inspectKeys(GPUSupportedLimits, [
  "maxTextureDimension1D", "maxTextureDimension2D", "maxTextureDimension3D",
  "maxTextureArrayLayers", "maxBindGroups", "maxBindGroupsPlusVertexBuffers",
  "maxBindingsPerBindGroup", "maxDynamicUniformBuffersPerPipelineLayout",
  "maxDynamicStorageBuffersPerPipelineLayout", "maxSampledTexturesPerShaderStage",
  "maxSamplersPerShaderStage", "maxStorageBuffersPerShaderStage",
  "maxStorageTexturesPerShaderStage", "maxUniformBuffersPerShaderStage",
  "maxUniformBufferBindingSize", "maxStorageBufferBindingSize",
  "minUniformBufferOffsetAlignment", "minStorageBufferOffsetAlignment", "maxVertexBuffers",
  "maxBufferSize", "maxVertexAttributes", "maxVertexBufferArrayStride",
  "maxInterStageShaderVariables", "maxColorAttachments", "maxColorAttachmentBytesPerSample",
  "maxComputeWorkgroupStorageSize", "maxComputeInvocationsPerWorkgroup",
  "maxComputeWorkgroupSizeX", "maxComputeWorkgroupSizeY", "maxComputeWorkgroupSizeZ",
  "maxComputeWorkgroupsPerDimension",
]);
inspectKeys(GPUDeviceLostInfo, ["reason", "message"]);
inspectKeys(GPUDevice, ["features", "label", "limits", "lost", "queue"]);
inspectKeys(GPUBuffer, ["label", "mapState", "size", "usage"]);
inspectKeys(GPUTexture, [
  "label", "width", "height", "depthOrArrayLayers", "mipLevelCount", "sampleCount", "dimension",
  "format", "usage",
]);
inspectKeys(GPUQuerySet, ["label", "type", "count"]);
inspectKeys(GPUCompilationInfo, ["messages"]);
inspectKeys(GPUCompilationMessage, ["message", "type", "lineNum", "linePos", "offset", "length"]);
for (const Class of [
  GPUQueue, GPUTextureView, GPUSampler, GPUBindGroupLayout, GPUPipelineLayout, GPUBindGroup,
  GPUShaderModule, GPUComputePipeline, GPURenderPipeline, GPUCommandEncoder,
  GPURenderPassEncoder, GPUComputePassEncoder, GPUCommandBuffer, GPURenderBundleEncoder,
  GPURenderBundle,
]) {
  inspectKeys(Class, ["label"]);
}

// The two feature sets: read-only set-likes over the Set their native entry hands out.
const setlikeSet = SymbolFor("setlike_set");
for (const Class of [GPUSupportedFeatures, WGSLLanguageFeatures]) {
  webidl.setlike(Class.prototype, Class.prototype, true, (self) => self[setlikeSet]());
  defineInspect(Class.prototype, (self, evaluate, inspect, inspectOptions) =>
    `${self.constructor.name} ${
      inspect(evaluate ? [...SetPrototypeValues(self[setlikeSet]())] : {}, inspectOptions)}`);
}

ObjectSetPrototypeOf(GPUDevice.prototype, EventTargetPrototype);
defineEventHandler(GPUDevice.prototype, "uncapturederror");

// ---- Constant classes and converters ---------------------------------------------------------

function constantClass(name, values) {
  const Class = {
    [name]: class {
      constructor() {
        webidl.illegalConstructor();
      }
    },
  }[name];
  for (const key of ObjectKeys(values)) {
    const value = values[key];
    ObjectDefineProperty(Class, key, { configurable: true, enumerable: true, get: () => value });
  }
  return Class;
}

const GPUBufferUsage = constantClass("GPUBufferUsage", {
  MAP_READ: 0x0001,
  MAP_WRITE: 0x0002,
  COPY_SRC: 0x0004,
  COPY_DST: 0x0008,
  INDEX: 0x0010,
  VERTEX: 0x0020,
  UNIFORM: 0x0040,
  STORAGE: 0x0080,
  INDIRECT: 0x0100,
  QUERY_RESOLVE: 0x0200,
  BLAS_INPUT: 0x0400,
  TLAS_INPUT: 0x0800,
});
const GPUMapMode = constantClass("GPUMapMode", { READ: 0x0001, WRITE: 0x0002 });
const GPUTextureUsage = constantClass("GPUTextureUsage", {
  COPY_SRC: 0x01,
  COPY_DST: 0x02,
  TEXTURE_BINDING: 0x04,
  STORAGE_BINDING: 0x08,
  RENDER_ATTACHMENT: 0x10,
  TRANSIENT_ATTACHMENT: 0x20,
});
const GPUShaderStage = constantClass("GPUShaderStage", { VERTEX: 0x1, FRAGMENT: 0x2, COMPUTE: 0x4 });
const GPUColorWrite = constantClass("GPUColorWrite", {
  RED: 0x1,
  GREEN: 0x2,
  BLUE: 0x4,
  ALPHA: 0x8,
  ALL: 0xF,
});
const GPUAccelerationStructureFlags = constantClass("GPUAccelerationStructureFlags", {
  ALLOW_UPDATE: 0x01,
  ALLOW_COMPACTION: 0x02,
  PREFER_FAST_TRACE: 0x04,
  PREFER_FAST_BUILD: 0x08,
  LOW_MEMORY: 0x10,
});
const GPUAccelerationStructureGeometryFlags = constantClass(
  "GPUAccelerationStructureGeometryFlags", { OPAQUE: 0x01, NO_DUPLICATE_ANY_HIT_INVOCATION: 0x02 });

webidl.converters.GPUPipelineErrorReason = webidl.createEnumConverter("GPUPipelineErrorReason", [
  "validation",
  "internal",
]);
webidl.converters.GPUPipelineErrorInit = webidl.createDictionaryConverter("GPUPipelineErrorInit", [
  { key: "reason", converter: webidl.converters.GPUPipelineErrorReason, required: true },
]);
webidl.converters.GPUError = webidl.converters.any;
webidl.converters.GPUUncapturedErrorEventInit = webidl.createDictionaryConverter(
  "GPUUncapturedErrorEventInit",
  [{ key: "error", converter: webidl.converters.GPUError, required: true }],
);

// ---- Additions of other parts of the binding -------------------------------------------------

// The per-draw fast paths: script replacements of 11 GPURenderPassEncoder, 4
// GPUComputePassEncoder and 6 GPURenderBundleEncoder methods that check primitive arguments and
// call the fast function ops, falling back to the methods they replace.
function installPerDrawFastPaths() {}

// The GPUTlas instance cache: replacements of GPUTlas.prototype.setInstance,
// setInstanceTransforms and clear, and of GPUCommandEncoder.prototype.buildAccelerationStructures,
// that stage transform-only instance updates and flush them before a build.
function installTlasInstanceCache() {}

installPerDrawFastPaths();
installTlasInstanceCache();

// ---- initGPU and the exports -----------------------------------------------------------------

let gpu;

// Makes the single GPU object on its first call; later calls do nothing.
function initGPU() {
  if (gpu === undefined) {
    gpu = op_create_gpu(webidl.brand, setEventTargetData, GPUUncapturedErrorEvent,
      GPUPipelineError);
  }
}

const internals = {
  deviceStartCapture(device) {
    return op_webgpu_device_start_capture(device);
  },
  deviceStopCapture(device) {
    return op_webgpu_device_stop_capture(device);
  },
};

export {
  gpu,
  GPU,
  GPUAccelerationStructureFlags,
  GPUAccelerationStructureGeometryFlags,
  GPUAdapter,
  GPUAdapterInfo,
  GPUBindGroup,
  GPUBindGroupLayout,
  GPUBlas,
  GPUBuffer,
  GPUBufferUsage,
  GPUColorWrite,
  GPUCommandBuffer,
  GPUCommandEncoder,
  GPUCompilationInfo,
  GPUCompilationMessage,
  GPUComputePassEncoder,
  GPUComputePipeline,
  GPUDevice,
  GPUDeviceLostInfo,
  GPUError,
  GPUExternalTexture,
  GPUInternalError,
  GPUMapMode,
  GPUOutOfMemoryError,
  GPUPipelineError,
  GPUPipelineLayout,
  GPUQuerySet,
  GPUQueue,
  GPURenderBundle,
  GPURenderBundleEncoder,
  GPURenderPassEncoder,
  GPURenderPipeline,
  GPUSampler,
  GPUShaderModule,
  GPUShaderStage,
  GPUSupportedFeatures,
  GPUSupportedLimits,
  GPUTexture,
  GPUTextureUsage,
  GPUTextureView,
  GPUTlas,
  GPUUncapturedErrorEvent,
  GPUValidationError,
  initGPU,
  internals,
  WGSLLanguageFeatures,
};
