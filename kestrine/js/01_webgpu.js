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
  op_webgpu_bundle_draw,
  op_webgpu_bundle_draw_indexed,
  op_webgpu_bundle_set_bind_group,
  op_webgpu_bundle_set_bind_group_arr,
  op_webgpu_bundle_set_index_buffer,
  op_webgpu_bundle_set_pipeline,
  op_webgpu_bundle_set_vertex_buffer,
  op_webgpu_cpass_dispatch,
  op_webgpu_cpass_dispatch_indirect,
  op_webgpu_cpass_set_bind_group,
  op_webgpu_cpass_set_bind_group_arr,
  op_webgpu_cpass_set_pipeline,
  op_webgpu_device_start_capture,
  op_webgpu_device_stop_capture,
  op_webgpu_queue_write_buffer,
  op_webgpu_rpass_draw,
  op_webgpu_rpass_draw_indexed,
  op_webgpu_rpass_draw_indirect,
  op_webgpu_rpass_set_bind_group,
  op_webgpu_rpass_set_bind_group_arr,
  op_webgpu_rpass_set_index_buffer,
  op_webgpu_rpass_set_pipeline,
  op_webgpu_rpass_set_scissor_rect,
  op_webgpu_rpass_set_stencil_reference,
  op_webgpu_rpass_set_vertex_buffer,
  op_webgpu_rpass_set_viewport,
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
//
// A frame records thousands of draws, and the full methods convert every argument by the WebIDL
// rules. A wrapper checks the shape of its arguments with plain comparisons and hands them to an
// op that V8 may call straight from optimised code. Whenever something is unusual (a check
// fails, or the op declines because of a wrong class, an ended render pass or an offsets range
// that does not fit) the full method gets the call with the caller's own receiver and arguments,
// and converts, throws and reports as it always does. An op returns 0 when it has done the call.
//
// Each wrapper is a function literal of its own: a call site shared by several wrappers would
// see several ops, and optimised code calls an op directly only from a site that has seen one.
function installPerDrawFastPaths() {
  const {
    ArrayBufferIsView,
    ArrayIsArray,
    MathAbs,
    MathTrunc,
    ObjectDefineProperty,
    ObjectGetOwnPropertyDescriptor,
    ReflectApply,
    TypedArrayPrototypeGetLength,
    TypedArrayPrototypeGetSymbolToStringTag,
    Uint32Array,
  } = primordials;

  const kMaxF32 = 3.4028234663852886e38;
  const kMaxSafeInteger = 9007199254740991;
  // Two to sixteen offsets given as an array reach the array ops through this one array, so no
  // call allocates; an op reads it only during the call that passes it.
  const kScratchLength = 16;
  const scratch = new Uint32Array(kScratchLength);

  const isU32 = (v) => typeof v === "number" && v === v >>> 0;
  const isI32 = (v) => typeof v === "number" && v === (v | 0);
  const isU64 = (v) =>
    typeof v === "number" && v >= 0 && v <= kMaxSafeInteger && v === MathTrunc(v);
  const isF32 = (v) => typeof v === "number" && MathAbs(v) <= kMaxF32;
  const isU32Array = (v) =>
    ArrayBufferIsView(v) && TypedArrayPrototypeGetSymbolToStringTag(v) === "Uint32Array";
  const indexFormat = (v) => (v === "uint16" ? 0 : v === "uint32" ? 1 : -1);
  // The size the ops take: -1 for an absent one (the rest of the buffer).
  const sizeArg = (size) => (size === undefined ? -1 : size);
  const isSize = (size) => size === undefined || isU64(size);

  // Copies `n` offsets into `scratch` while each passes `isU32`; false at the first that fails.
  function fillScratch(offsets, n) {
    for (let i = 0; i < n; ++i) {
      const offset = offsets[i];
      if (!isU32(offset)) return false;
      scratch[i] = offset;
    }
    return true;
  }

  // The offsets of a setBindGroup that an array op can take: a Uint32Array with a range that
  // fits it.
  const isOffsetRange = (offsets, start, length) =>
    isU32Array(offsets) && isU32(start) && isU32(length) &&
    start + length <= TypedArrayPrototypeGetLength(offsets);

  // Puts the wrapper that `make` builds around the prototype's current method in its place,
  // with the method's length and the property's own attributes. The wrapper is a method, so,
  // like the native method, it has no prototype and cannot be constructed.
  function wrap(prototype, name, make) {
    const full = prototype[name];
    const wrapper = make(full)[name];
    ObjectDefineProperty(wrapper, "length", { value: full.length });
    const descriptor = ObjectGetOwnPropertyDescriptor(prototype, name);
    ObjectDefineProperty(prototype, name, { ...descriptor, value: wrapper });
  }

  // ---- GPURenderPassEncoder

  const renderPass = GPURenderPassEncoder.prototype;
  wrap(renderPass, "setPipeline", (full) => ({
    setPipeline(pipeline) {
      if (op_webgpu_rpass_set_pipeline(this, pipeline) === 0) return undefined;
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "setBindGroup", (full) => ({
    setBindGroup(index, bindGroup, offsets, start, length) {
      if (isU32(index)) {
        let result = 1;
        if (offsets === undefined) {
          if (arguments.length >= 2) {
            result = op_webgpu_rpass_set_bind_group(this, index, bindGroup, 0, 0);
          }
        } else if (ArrayIsArray(offsets)) {
          const n = offsets.length;
          if (n === 1) {
            const offset = offsets[0];
            if (isU32(offset)) {
              result = op_webgpu_rpass_set_bind_group(this, index, bindGroup, 1, offset);
            }
          } else if (n <= kScratchLength && fillScratch(offsets, n)) {
            result = op_webgpu_rpass_set_bind_group_arr(this, index, bindGroup, scratch, 0, n);
          }
        } else if (isOffsetRange(offsets, start, length)) {
          result = op_webgpu_rpass_set_bind_group_arr(this, index, bindGroup, offsets, start,
            length);
        }
        if (result === 0) return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "setVertexBuffer", (full) => ({
    setVertexBuffer(slot, buffer, offset = 0, size = undefined) {
      if (isU32(slot) && isU64(offset) && isSize(size) &&
          op_webgpu_rpass_set_vertex_buffer(this, slot, buffer, offset, sizeArg(size)) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "setIndexBuffer", (full) => ({
    setIndexBuffer(buffer, format, offset = 0, size = undefined) {
      const code = indexFormat(format);
      if (code !== -1 && isU64(offset) && isSize(size) &&
          op_webgpu_rpass_set_index_buffer(this, buffer, code, offset, sizeArg(size)) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "draw", (full) => ({
    draw(vertexCount, instanceCount = 1, firstVertex = 0, firstInstance = 0) {
      if (isU32(vertexCount) && isU32(instanceCount) && isU32(firstVertex) &&
          isU32(firstInstance) &&
          op_webgpu_rpass_draw(this, vertexCount, instanceCount, firstVertex,
            firstInstance) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "drawIndexed", (full) => ({
    drawIndexed(indexCount, instanceCount = 1, firstIndex = 0, baseVertex = 0, firstInstance = 0) {
      if (isU32(indexCount) && isU32(instanceCount) && isU32(firstIndex) && isI32(baseVertex) &&
          isU32(firstInstance) &&
          op_webgpu_rpass_draw_indexed(this, indexCount, instanceCount, firstIndex, baseVertex,
            firstInstance) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "drawIndirect", (full) => ({
    drawIndirect(indirectBuffer, indirectOffset) {
      if (isU64(indirectOffset) &&
          op_webgpu_rpass_draw_indirect(this, indirectBuffer, indirectOffset, false) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "drawIndexedIndirect", (full) => ({
    drawIndexedIndirect(indirectBuffer, indirectOffset) {
      if (isU64(indirectOffset) &&
          op_webgpu_rpass_draw_indirect(this, indirectBuffer, indirectOffset, true) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "setViewport", (full) => ({
    setViewport(x, y, width, height, minDepth, maxDepth) {
      if (isF32(x) && isF32(y) && isF32(width) && isF32(height) && isF32(minDepth) &&
          isF32(maxDepth) &&
          op_webgpu_rpass_set_viewport(this, x, y, width, height, minDepth, maxDepth) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "setScissorRect", (full) => ({
    setScissorRect(x, y, width, height) {
      if (isU32(x) && isU32(y) && isU32(width) && isU32(height) &&
          op_webgpu_rpass_set_scissor_rect(this, x, y, width, height) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(renderPass, "setStencilReference", (full) => ({
    setStencilReference(reference) {
      if (isU32(reference) && op_webgpu_rpass_set_stencil_reference(this, reference) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));

  // ---- GPUComputePassEncoder

  const computePass = GPUComputePassEncoder.prototype;
  wrap(computePass, "setPipeline", (full) => ({
    setPipeline(pipeline) {
      if (op_webgpu_cpass_set_pipeline(this, pipeline) === 0) return undefined;
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(computePass, "setBindGroup", (full) => ({
    setBindGroup(index, bindGroup, offsets, start, length) {
      if (isU32(index)) {
        let result = 1;
        if (offsets === undefined) {
          if (arguments.length >= 2) {
            result = op_webgpu_cpass_set_bind_group(this, index, bindGroup, 0, 0);
          }
        } else if (ArrayIsArray(offsets)) {
          const n = offsets.length;
          if (n === 1) {
            const offset = offsets[0];
            if (isU32(offset)) {
              result = op_webgpu_cpass_set_bind_group(this, index, bindGroup, 1, offset);
            }
          } else if (n <= kScratchLength && fillScratch(offsets, n)) {
            result = op_webgpu_cpass_set_bind_group_arr(this, index, bindGroup, scratch, 0, n);
          }
        } else if (isOffsetRange(offsets, start, length)) {
          result = op_webgpu_cpass_set_bind_group_arr(this, index, bindGroup, offsets, start,
            length);
        }
        if (result === 0) return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(computePass, "dispatchWorkgroups", (full) => ({
    dispatchWorkgroups(x, y = 1, z = 1) {
      if (isU32(x) && isU32(y) && isU32(z) && op_webgpu_cpass_dispatch(this, x, y, z) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(computePass, "dispatchWorkgroupsIndirect", (full) => ({
    dispatchWorkgroupsIndirect(indirectBuffer, indirectOffset) {
      if (isU64(indirectOffset) &&
          op_webgpu_cpass_dispatch_indirect(this, indirectBuffer, indirectOffset) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));

  // ---- GPURenderBundleEncoder

  const bundle = GPURenderBundleEncoder.prototype;
  wrap(bundle, "setPipeline", (full) => ({
    setPipeline(pipeline) {
      if (op_webgpu_bundle_set_pipeline(this, pipeline) === 0) return undefined;
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(bundle, "setBindGroup", (full) => ({
    setBindGroup(index, bindGroup, offsets, start, length) {
      if (isU32(index)) {
        let result = 1;
        if (offsets === undefined) {
          if (arguments.length >= 2) {
            result = op_webgpu_bundle_set_bind_group(this, index, bindGroup, 0, 0);
          }
        } else if (ArrayIsArray(offsets)) {
          const n = offsets.length;
          if (n === 1) {
            const offset = offsets[0];
            if (isU32(offset)) {
              result = op_webgpu_bundle_set_bind_group(this, index, bindGroup, 1, offset);
            }
          } else if (n <= kScratchLength && fillScratch(offsets, n)) {
            result = op_webgpu_bundle_set_bind_group_arr(this, index, bindGroup, scratch, 0, n);
          }
        } else if (isOffsetRange(offsets, start, length)) {
          result = op_webgpu_bundle_set_bind_group_arr(this, index, bindGroup, offsets, start,
            length);
        }
        if (result === 0) return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(bundle, "setVertexBuffer", (full) => ({
    setVertexBuffer(slot, buffer, offset = 0, size = undefined) {
      if (isU32(slot) && isU64(offset) && isSize(size) &&
          op_webgpu_bundle_set_vertex_buffer(this, slot, buffer, offset, sizeArg(size)) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(bundle, "setIndexBuffer", (full) => ({
    setIndexBuffer(buffer, format, offset = 0, size = undefined) {
      const code = indexFormat(format);
      if (code !== -1 && isU64(offset) && isSize(size) &&
          op_webgpu_bundle_set_index_buffer(this, buffer, code, offset, sizeArg(size)) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(bundle, "draw", (full) => ({
    draw(vertexCount, instanceCount = 1, firstVertex = 0, firstInstance = 0) {
      if (isU32(vertexCount) && isU32(instanceCount) && isU32(firstVertex) &&
          isU32(firstInstance) &&
          op_webgpu_bundle_draw(this, vertexCount, instanceCount, firstVertex,
            firstInstance) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
  wrap(bundle, "drawIndexed", (full) => ({
    drawIndexed(indexCount, instanceCount = 1, firstIndex = 0, baseVertex = 0, firstInstance = 0) {
      if (isU32(indexCount) && isU32(instanceCount) && isU32(firstIndex) && isI32(baseVertex) &&
          isU32(firstInstance) &&
          op_webgpu_bundle_draw_indexed(this, indexCount, instanceCount, firstIndex, baseVertex,
            firstInstance) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }));
}

// The GPUTlas instance cache: replacements of GPUTlas.prototype.setInstance,
// setInstanceTransforms and clear, and of GPUCommandEncoder.prototype.buildAccelerationStructures,
// that stage transform-only instance updates and flush them before a build.
//
// Re-setting thousands of instances per frame with only new transforms must not cost a native
// dictionary read and object unwrap each: a `setInstance` that changes nothing but the transform
// only copies it into the TLAS's staging array, and a build first writes the staged range to
// the native slots in one `setInstanceTransforms` call per TLAS. Everything else goes to the
// native methods, and the cache records what they accepted. The cache mirrors the native side
// exactly: indices are normalised by the native integer rule, customData and mask are converted
// as the native side converts them, and transforms are copied as the 48 bytes the native side
// reads, whatever the view's element type. A native method that throws leaves the cache as it
// was. The cache's arrays grow to the highest index set, as the native slots do, so a TLAS that
// announces far more instances than it holds costs nothing for the rest.
function installTlasInstanceCache() {
  const {
    ArrayBufferIsView,
    ArrayBufferPrototypeGetByteLength,
    ArrayPrototypeFill,
    ArrayPrototypePush,
    ArrayPrototypeSlice,
    BigIntAsUintN,
    DataViewPrototypeGetBuffer,
    DataViewPrototypeGetByteLength,
    DataViewPrototypeGetByteOffset,
    Float32Array,
    MathTrunc,
    Number,
    ObjectDefineProperty,
    ObjectGetOwnPropertyDescriptor,
    ObjectPrototypeIsPrototypeOf,
    ReflectApply,
    Symbol,
    SymbolIterator,
    TypedArrayPrototypeGetBuffer,
    TypedArrayPrototypeGetByteLength,
    TypedArrayPrototypeGetByteOffset,
    TypedArrayPrototypeGetLength,
    TypedArrayPrototypeGetSymbolToStringTag,
    TypedArrayPrototypeSet,
    TypedArrayPrototypeSubarray,
    Uint32Array,
    Uint8Array,
  } = primordials;

  const tlasPrototype = GPUTlas.prototype;
  const encoderPrototype = GPUCommandEncoder.prototype;
  const tlasSetInstanceNative = tlasPrototype.setInstance;
  const tlasSetTransformsNative = tlasPrototype.setInstanceTransforms;
  const tlasClearNative = tlasPrototype.clear;
  const tlasMaxInstances = ObjectGetOwnPropertyDescriptor(tlasPrototype, "maxInstances").get;
  const encoderBuildNative = encoderPrototype.buildAccelerationStructures;
  const _tlasCache = Symbol("[[tlasCache]]");
  const kTransformBytes = 48;

  // The slot a native method addresses for `value`: a Number that is a 32-bit integer modulo
  // 2^32, another Number truncated (NaN and negatives as 0, saturating at 2^64) to its low 32
  // bits, a BigInt's low 32 bits; undefined for the values the native method refuses.
  function nativeIndex(value) {
    if (typeof value === "number") {
      if (value === (value | 0)) return value >>> 0;
      if (!(value > 0)) return 0;
      if (value >= 18446744073709551616) return 4294967295;
      return MathTrunc(value) % 4294967296;
    }
    if (typeof value === "bigint") return Number(BigIntAsUintN(32, value));
    return undefined;
  }

  // A member of an instance as the native method reads it: a read that throws is absent.
  function readMember(desc, key) {
    try {
      return desc[key];
    } catch {
      return undefined;
    }
  }

  // customData and mask as the native method converts them: absent gives `absent`, anything
  // else goes through ToUint32 (null gives 0), whose failure counts as absent.
  function u32Member(value, absent) {
    if (value === undefined) return absent;
    try {
      return value >>> 0;
    } catch {
      return absent;
    }
  }

  function isTypedArray(view) {
    return TypedArrayPrototypeGetSymbolToStringTag(view) !== undefined;
  }

  // The bytes of an ArrayBuffer or of a view's own range; none once detached.
  function bytesOf(value) {
    if (!ArrayBufferIsView(value)) {
      return ArrayBufferPrototypeGetByteLength(value) === 0 ? new Uint8Array(0)
                                                            : new Uint8Array(value);
    }
    let buffer, offset, length;
    if (isTypedArray(value)) {
      length = TypedArrayPrototypeGetByteLength(value);
      if (length === 0) return new Uint8Array(0);
      buffer = TypedArrayPrototypeGetBuffer(value);
      offset = TypedArrayPrototypeGetByteOffset(value);
    } else {
      try {
        length = DataViewPrototypeGetByteLength(value);
      } catch {
        return new Uint8Array(0);  // a DataView over a detached buffer
      }
      if (length === 0) return new Uint8Array(0);
      buffer = DataViewPrototypeGetBuffer(value);
      offset = DataViewPrototypeGetByteOffset(value);
    }
    return new Uint8Array(buffer, offset, length);
  }

  // Whether the native method accepts `t` as a transform: a view of at least 48 bytes.
  function acceptedTransform(t) {
    if (!ArrayBufferIsView(t)) return false;
    if (isTypedArray(t)) return TypedArrayPrototypeGetByteLength(t) >= kTransformBytes;
    try {
      return DataViewPrototypeGetByteLength(t) >= kTransformBytes;
    } catch {
      return false;
    }
  }

  // The first 48 bytes of an accepted transform into the staging array at `index`.
  function copyTransform(cache, index, t) {
    if (TypedArrayPrototypeGetSymbolToStringTag(t) === "Float32Array") {
      // Same element type: a byte copy without a view of the bytes.
      TypedArrayPrototypeSet(cache.xf, TypedArrayPrototypeGetLength(t) === 12 ? t
        : TypedArrayPrototypeSubarray(t, 0, 12), 12 * index);
    } else {
      TypedArrayPrototypeSet(cache.xfBytes,
        TypedArrayPrototypeSubarray(bytesOf(t), 0, kTransformBytes), kTransformBytes * index);
    }
  }

  function cacheOf(tlas) {
    if ((typeof tlas !== "object" && typeof tlas !== "function") || tlas === null) {
      return undefined;
    }
    return tlas[_tlasCache];
  }

  // The cache of `tlas`, made on first use; another receiver fails in the native getter with
  // the receiver error.
  function tlasCache(tlas) {
    let cache = cacheOf(tlas);
    if (cache === undefined) {
      const n = ReflectApply(tlasMaxInstances, tlas, []);
      cache = {
        n,
        size: 0,  // slots the arrays hold; grows to the highest index set
        xf: new Float32Array(0),
        xfBytes: new Uint8Array(0),
        blas: [],
        customData: new Uint32Array(0),
        mask: new Uint8Array(0),
        lo: n,
        hi: 0,
      };
      ObjectDefineProperty(tlas, _tlasCache, { value: cache });
    }
    return cache;
  }

  // Room for the slots below `count` (at most n).
  function reserve(cache, count) {
    if (count <= cache.size) return;
    let size = cache.size * 2;
    if (size < 16) size = 16;
    if (size < count) size = count;
    if (size > cache.n) size = cache.n;
    const xf = new Float32Array(size * 12);
    const customData = new Uint32Array(size);
    const mask = new Uint8Array(size);
    TypedArrayPrototypeSet(xf, cache.xf);
    TypedArrayPrototypeSet(customData, cache.customData);
    TypedArrayPrototypeSet(mask, cache.mask);
    cache.xf = xf;
    cache.xfBytes = new Uint8Array(TypedArrayPrototypeGetBuffer(xf));
    cache.customData = customData;
    cache.mask = mask;
    cache.size = size;
  }

  function tlasFlush(tlas) {
    const cache = cacheOf(tlas);
    if (cache === undefined || cache.hi <= cache.lo) return;
    ReflectApply(tlasSetTransformsNative, tlas,
      [cache.lo, TypedArrayPrototypeSubarray(cache.xf, 12 * cache.lo, 12 * cache.hi)]);
    cache.lo = cache.n;
    cache.hi = 0;
  }

  // The TLAS list read once: the native method then reads the copy, so a one-shot iterable
  // (a generator) reaches it whole. A value without an iterator goes on as it is, for the
  // native conversion to refuse.
  function snapshotTlasList(tlas) {
    if ((typeof tlas !== "object" && typeof tlas !== "function") || tlas === null) return tlas;
    if (typeof tlas[SymbolIterator] !== "function") return tlas;
    const list = [];
    for (const element of tlas) ArrayPrototypePush(list, element);
    return list;
  }

  const methods = {
    setInstance(index, desc) {
      const cache = tlasCache(this);
      const i = nativeIndex(index);
      if (i === undefined || i >= cache.n) {
        // The native method refuses the index.
        return ReflectApply(tlasSetInstanceNative, this, [index, desc]);
      }
      if (desc === null || desc === undefined) {
        const result = ReflectApply(tlasSetInstanceNative, this, [index, desc]);
        if (i < cache.size) cache.blas[i] = undefined;
        return result;
      }
      const blas = readMember(desc, "blas");
      const t = readMember(desc, "transform");
      const customData = u32Member(readMember(desc, "customData"), 0);
      const mask = u32Member(readMember(desc, "mask"), 255) & 0xFF;
      // Before the native call, so that a failed allocation leaves both sides as they were.
      reserve(cache, i + 1);
      if (blas === undefined || blas !== cache.blas[i] || cache.customData[i] !== customData ||
          cache.mask[i] !== mask || !acceptedTransform(t)) {
        const result = ReflectApply(tlasSetInstanceNative, this, [index, desc]);
        cache.blas[i] = blas;
        cache.customData[i] = customData;
        cache.mask[i] = mask;
        copyTransform(cache, i, t);
        return result;
      }
      // Only the transform changes: the native slot keeps its old one until the next flush.
      copyTransform(cache, i, t);
      if (i < cache.lo) cache.lo = i;
      if (i >= cache.hi) cache.hi = i + 1;
      return undefined;
    },

    setInstanceTransforms(first, data) {
      const result = ReflectApply(tlasSetTransformsNative, this, [first, data]);
      const cache = cacheOf(this);
      if (cache === undefined) return result;
      const f = nativeIndex(first);
      if (f >= cache.size) return result;  // no slot from `first` on was ever set
      const bytes = bytesOf(data);
      let count = MathTrunc(TypedArrayPrototypeGetLength(bytes) / kTransformBytes);
      if (count > cache.size - f) count = cache.size - f;
      if (count > 0) {
        TypedArrayPrototypeSet(cache.xfBytes,
          TypedArrayPrototypeSubarray(bytes, 0, count * kTransformBytes), f * kTransformBytes);
      }
      return result;
    },

    clear() {
      const result = ReflectApply(tlasClearNative, this, []);
      const cache = cacheOf(this);
      if (cache !== undefined) {
        ArrayPrototypeFill(cache.blas, undefined);
        cache.lo = cache.n;
        cache.hi = 0;
      }
      return result;
    },

    buildAccelerationStructures(blas, tlas) {
      const list = snapshotTlasList(tlas);
      if (list !== tlas) {
        for (let k = 0; k < list.length; ++k) {
          if (ObjectPrototypeIsPrototypeOf(tlasPrototype, list[k])) tlasFlush(list[k]);
        }
      }
      // The arguments as given (their count included), with the list read once.
      const args = ArrayPrototypeSlice(arguments);
      if (args.length > 1) args[1] = list;
      return ReflectApply(encoderBuildNative, this, args);
    },
  };

  // Same property attributes as the methods they replace.
  function replace(prototype, name) {
    const descriptor = ObjectGetOwnPropertyDescriptor(prototype, name);
    ObjectDefineProperty(prototype, name, { ...descriptor, value: methods[name] });
  }
  replace(tlasPrototype, "setInstance");
  replace(tlasPrototype, "setInstanceTransforms");
  replace(tlasPrototype, "clear");
  replace(encoderPrototype, "buildAccelerationStructures");
}

installPerDrawFastPaths();
installQueueFastPaths();
installTlasInstanceCache();

// The fast road of GPUQueue.writeBuffer: a script replacement that hands the common shape of a
// write (a whole ArrayBuffer or ArrayBufferView at a safe-integer offset, without a size and with
// no data offset but 0) to a fast function op. The op writes only when nothing can refuse the
// write, and otherwise declines before any effect; the full method then gets the call with the
// caller's own receiver and arguments, and converts, throws and reports as it always does.
function installQueueFastPaths() {
  const {
    MathTrunc,
    ObjectGetOwnPropertyDescriptor,
    ReflectApply,
  } = primordials;
  const kMaxSafeInteger = 9007199254740991;
  const isU64 = (v) =>
    typeof v === "number" && v >= 0 && v <= kMaxSafeInteger && v === MathTrunc(v);

  const prototype = GPUQueue.prototype;
  const full = prototype.writeBuffer;
  const wrapper = {
    writeBuffer(buffer, bufferOffset, data, dataOffset, size) {
      if (isU64(bufferOffset) && (dataOffset === undefined || dataOffset === 0) &&
          size === undefined &&
          op_webgpu_queue_write_buffer(this, buffer, bufferOffset, data) === 0) {
        return undefined;
      }
      return ReflectApply(full, this, arguments);
    },
  }.writeBuffer;
  // The wrapper is a method, so, like the native method, it has no prototype and cannot be
  // constructed; it takes the method's length and the property's own attributes.
  ObjectDefineProperty(wrapper, "length", { value: full.length });
  const descriptor = ObjectGetOwnPropertyDescriptor(prototype, "writeBuffer");
  ObjectDefineProperty(prototype, "writeBuffer", { ...descriptor, value: wrapper });
}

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
