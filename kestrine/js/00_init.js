// The binding's first module: the lazy loader of "ext:kestrine/01_webgpu.js". The bootstrap
// calls `loadWebGPU()` once at its evaluation; the WebGPU module is evaluated by the first call
// and every call returns its namespace.
import { core } from "ext:core/mod.js";

let webgpu;

function loadWebGPU() {
  if (webgpu === undefined) webgpu = core.loadLazyModule("ext:kestrine/01_webgpu.js");
  return webgpu;
}

export { loadWebGPU };
