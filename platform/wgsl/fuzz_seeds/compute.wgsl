@group(0) @binding(0) var<storage, read_write> out: array<atomic<u32>, 64>;
fn helper(p: ptr<function, f32>) -> f32 { if (*p > 0.0) { return *p; } return 0.0; }
diagnostic(off, derivative_uniformity);
@compute @workgroup_size(8, 8, 1) fn cs(@builtin(global_invocation_id) id: vec3u) {
  atomicAdd(&out[id.x % 64u], 1u);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
