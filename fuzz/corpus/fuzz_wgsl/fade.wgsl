// Cross-fades two glyph digits, each drawn in its own rectangle of window pixels.

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
};

@vertex
fn vs_main(model: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    out.clip_position = vec4<f32>(model.position, 1.0);
    return out;
}

// Rectangles are x, y, width, height in window pixels; progress runs from 0 (from) to 1 (to).
struct Fade {
    from_rect: vec4<f32>,
    to_rect: vec4<f32>,
    progress: f32,
};

@group(0) @binding(0)
var from_texture: texture_2d<f32>;
@group(0) @binding(1)
var to_texture: texture_2d<f32>;
@group(0) @binding(2)
var glyph_sampler: sampler;

@group(1) @binding(0)
var<uniform> fade: Fade;

// The texel of `texture` shown at window position `pixel` when it fills `rect`;
// transparent outside the rectangle (its edges count as inside).
fn texel_at(texture: texture_2d<f32>, rect: vec4<f32>, pixel: vec2<f32>) -> vec4<f32> {
    let uv = (pixel - rect.xy) / rect.zw;
    let inside = all(uv >= vec2<f32>(0.0, 0.0)) && all(uv <= vec2<f32>(1.0, 1.0));
    let texel = textureSampleLevel(texture, glyph_sampler, uv, 0.0);
    return select(vec4<f32>(0.0, 0.0, 0.0, 0.0), texel, inside);
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let pixel = in.clip_position.xy;
    let from_texel = texel_at(from_texture, fade.from_rect, pixel);
    let to_texel = texel_at(to_texture, fade.to_rect, pixel);
    return mix(from_texel, to_texel, fade.progress);
}
