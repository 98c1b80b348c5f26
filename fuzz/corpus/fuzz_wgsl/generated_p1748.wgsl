const K = 3;
const KF = 0.5;
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
fn helper(t: texture_2d<f32>, uv: vec2<f32>) -> vec4<f32> { return textureSampleLevel(t, samp, uv, 0.0); }
@fragment
fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  var acc = vec4<f32>(0.0);
  acc += select(vec4<f32>((1 / 2)), vec4<f32>(0.25f, 2.0, 1.5, 1e-2), vec4<bool>(false, true, false, true));
  if (true) { var v0 = f32(max(1.5, (1 / 2))); v0 = distance(vec2<f32>(1.5), vec2<f32>(1.5)); } else { let v0 = vec2<bool>((((2i * vec2<i32>((7 % -3))) - vec2<i32>(K, 0x10)) >= vec2<i32>())); }
  acc.x += f32(select(-3, 0x10, false));
  let v0: bool = (vec2<u32>(1u, 2).x >= 7 / 2);
  if (true) { acc += ((7 % 3) + vec4<f32>()); let v1 = vec2<i32>(vec2<i32>(vec2<u32>(0x10u))); }
  acc += (K - vec4<f32>(1e-2));
  if ((v0 || v0)) { acc.x += f32(max((7 % 3), (1 / 2))); var v1: vec3<f32> = vec3<f32>(KF); }
  acc += vec4(1.5, .5, 7., 1e-2);
  return acc;
}
