enable f16;
/* block /* nested */ comment */
struct VIn {
  @builtin(vertex_index) vi: u32,
  @builtin(instance_index) ii: u32,
  @location(0) @interpolate(flat) p: vec4<f32>,
  a: array<vec2<f32>, 4>,
};
@group(0) @binding(0) var<uniform> u: vec4f;
const k: f32 = 1.5e-3;
override n = 3u;
@vertex fn main(v: VIn) -> @builtin(position) vec4f {
  return vec4f(f32(v.vi), f32(v.ii), 0.0, 1.0);
}
