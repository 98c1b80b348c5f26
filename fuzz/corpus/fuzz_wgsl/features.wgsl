
const HALF = 0.5;
const SCALE: f32 = 2.0;
var<private> counter: i32 = 3;

struct Params {
  tint: vec4f,
  offset: vec3<f32>,
  weight: f32,
  view: mat4x4<f32>,
};
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var samp: sampler;

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) @interpolate(flat) index: u32,
};

fn shade(t: texture_2d<f32>, s: sampler, uv: vec2<f32>, level: f32) -> vec4<f32> {
  if (uv.x < 0.0 || uv.y > 1 || !(level >= 0.0)) {
    return vec4<f32>();
  } else if (all(uv == vec2(0.5, 0.5))) {
    return textureSampleLevel(t, s, uv, level) * HALF;
  }
  return textureSampleLevel(t, s, uv, level);
}

fn turn(v: vec2<f32>, angle: f32) -> vec2<f32> {
  let m = mat2x2<f32>(cos(angle), -sin(angle), sin(angle), cos(angle));
  return m * v;
}

@vertex
fn vs(@builtin(vertex_index) vi: u32, @location(0) p: vec3<f32>) -> VsOut {
  var out: VsOut;
  let m = mat4x4<f32>(vec4(1.0, 0.0, 0.0, 0.0), vec4(0.0, 1.0, 0.0, 0.0), vec4(0.0, 0.0, 1.0, 0.0), vec4(0.0, 0.0, 0.0, 1.0));
  out.pos = params.view * m * vec4<f32>(p + params.offset, 1);
  out.pos.x += f32(vi % 2u) * SCALE - 1;
  out.uv = turn(p.xy, params.view[0][1]);
  out.uv.y = 1.0 - out.uv.y;
  out.index = vi;
  counter = counter * 2 + 1;
  return out;
}

@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
  var c = shade(tex, samp, in.uv, 0.0) + textureSample(tex, samp, in.uv.yx);
  c = mix(c, params.tint, clamp(params.weight, 0.0, 1.0));
  c.a = select(c.a, 1.0, in.index == 0u);
  let w = max(abs(floor(in.pos.x) - in.pos.x), min(fract(in.pos.y), 0.25));
  let v = vec4(w % 0.5, pow(w, 2.0), sqrt(w), step(0.5, w));
  if (any(v > vec4<f32>(2.0)) && w != 0.0) {
    discard;
  }
  let keep = select(vec3f(0.0), c.rgb, vec3<bool>(true, false, w > 0.1));
  return vec4<f32>(keep * dot(v.xyz, vec3(1.0)), c.a) + length(v) * 0.0;
}
