const K = 3;
const KF = 0.5;
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
fn helper(t: texture_2d<f32>, uv: vec2<f32>) -> vec4<f32> { return textureSampleLevel(t, samp, uv, 0.0); }
@fragment
fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  var acc = vec4<f32>(0.0);
  var v0: vec4<i32> = vec4<i32>(K, 1, K, 0x10);
  let v1: mat2x2<f32> = mat2x2<f32>(vec2<f32>(1.5), vec2<f32>(.5));
  var v2: vec4<f32> = max(vec4<f32>(0.25f), vec4<f32>());
  acc += (vec4<f32>(2.0).yzzw * v2);
  v2.z *= min(KF, (1 / 2));
  acc.x += f32((7 / 2 * select(2, 4294967295u, true)));
  acc += textureSample(tex, samp, vec2<f32>());
  acc.x += f32(vec2<u32>(1u, 7 / 2)[1]);
  let v3 = vec2<f32>(max(vec2<f32>((1 / 2), 0.25f), vec2<f32>(1.5)));
  let v4 = vec4<u32>(vec4<u32>(0x10u, 0x10u, 4294967295u, 1u).xzyz);
  let v5 = i32((7 % -3));
  if (true) { acc.x += f32(determinant(v1)); acc.x += f32(vec4<u32>(4294967295u, 2, K, 7 / 2)[3]); }
  return acc;
}
