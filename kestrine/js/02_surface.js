// The canvas classes: `GPUCanvasContext` with its inspect hook, and `UnsafeWindowSurface`.
import { GPUCanvasContext, UnsafeWindowSurface } from "ext:core/ops";
import { primordials } from "ext:core/mod.js";
import { createFilteredInspectProxy, privateCustomInspect } from "ext:console/01_console.js";

const { ObjectDefineProperty, ObjectPrototypeIsPrototypeOf } = primordials;

ObjectDefineProperty(GPUCanvasContext.prototype, privateCustomInspect, {
  configurable: true,
  enumerable: false,
  writable: true,
  value: function (inspect, inspectOptions) {
    return inspect(
      createFilteredInspectProxy({
        object: this,
        evaluate: ObjectPrototypeIsPrototypeOf(GPUCanvasContext.prototype, this),
        keys: ["canvas"],
      }),
      inspectOptions,
    );
  },
});

export { GPUCanvasContext, UnsafeWindowSurface };
