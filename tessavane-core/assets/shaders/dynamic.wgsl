// Draws a texture turned about a pivot: the texture coordinates are turned in the vertex stage.

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
};

// matrix: the turn (only the upper-left 2 x 2 block is read; matrix[c][r] is column c, row r).
// pivot: x and y the pivot in texture coordinates, z the texture's width / height, w unused.
struct Transform {
    matrix: mat4x4<f32>,
    pivot: vec4<f32>,
};

@group(1) @binding(0)
var<uniform> transform: Transform;

@vertex
fn vs_main(model: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    out.clip_position = vec4<f32>(model.position, 1.0);

    // Turn in square units, so that a non-square texture is not sheared.
    let aspect = transform.pivot.z;
    let centre = transform.pivot.xy;
    var offset = model.tex_coords - centre;
    offset.x = offset.x * aspect;
    var rotated: vec2<f32>;
    rotated.x = transform.matrix[0][0] * offset.x + transform.matrix[0][1] * offset.y;
    rotated.y = transform.matrix[1][0] * offset.x + transform.matrix[1][1] * offset.y;
    rotated.x = rotated.x / aspect;
    out.tex_coords = rotated + centre;
    return out;
}

@group(0) @binding(0)
var t_texture: texture_2d<f32>;
@group(0) @binding(1)
var t_sampler: sampler;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureSample(t_texture, t_sampler, in.tex_coords);
}
