/*
 * Checks the WGSL compiler end to end by compiling the engine's shaders and hand-written modules,
 * then reading facts back out of the SPIR-V. read_spirv walks the instruction stream and collects
 * entry points, member offsets and matrix strides, which the layout tests compare against the
 * host's uniform layouts. The remaining tests cover language coverage, identifiers that GLSL
 * reserves, abstract constants, located error messages and the nesting limit.
 */
#include "platform/wgsl/wgsl.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shaders.hpp"

using platform::gpu::wgsl::compile;
using platform::gpu::wgsl::Stage;

namespace {

// What the tests read back from SPIR-V: entry points and struct member offsets.
struct SpirvFacts {
  std::vector<std::pair<std::uint32_t, std::string>> entry_points;  // execution model, name
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> offsets;  // struct id → member → offset
  std::map<std::uint32_t, std::uint32_t> matrix_strides;  // struct id → stride
};

// Reads only the instructions the tests need and skips every other instruction by its word count.
SpirvFacts read_spirv(const std::vector<std::uint32_t>& words) {
  SpirvFacts facts;
  // A SPIR-V module starts with a five-word header whose first word is the SPIR-V magic number, so
  // instructions begin at index 5.
  EXPECT_GE(words.size(), 5u);
  EXPECT_EQ(words[0], 0x07230203u);
  for (std::size_t i = 5; i < words.size();) {
    // Each instruction's first word holds its word count in the high 16 bits and its opcode in the
    // low 16 bits; a count of 4 advances i by four words.
    const std::uint32_t count = words[i] >> 16, op = words[i] & 0xFFFF;
    // A zero count would never advance i, and a count running past the end would read outside the
    // vector, so both stop the walk.
    if (count == 0 || i + count > words.size()) {
      ADD_FAILURE() << "malformed SPIR-V";
      break;
    }
    if (op == 15) {  // OpEntryPoint model id "name"
      // Operand 1 is the execution model and operand 2 the function id; the null-terminated name
      // starts at operand 3.
      facts.entry_points.emplace_back(words[i + 1], reinterpret_cast<const char*>(&words[i + 3]));
    } else if (op == 72 && words[i + 3] == 35) {  // OpMemberDecorate struct member Offset n
      // Operands are struct id, member index, decoration and then the decoration's first value;
      // only that first value is kept.
      facts.offsets[words[i + 1]][words[i + 2]] = words[i + 4];
    } else if (op == 72 && words[i + 3] == 7) {  // MatrixStride
      // Keyed by struct id alone, so in a struct with several matrices the last stride seen is the
      // one kept.
      facts.matrix_strides[words[i + 1]] = words[i + 4];
    }
    i += count;
  }
  return facts;
}

// Member maps are ordered by index, so `got` lists offsets in member order. The match must be
// exact: {0, 64} matches a two-member struct but not one with offsets {0, 64, 80}.
bool has_struct_with_offsets(const SpirvFacts& facts, const std::vector<std::uint32_t>& offsets) {
  for (const auto& [id, members] : facts.offsets) {
    std::vector<std::uint32_t> got;
    for (const auto& [m, o] : members) got.push_back(o);
    if (got == offsets) return true;
  }
  return false;
}

}  // namespace

// Each engine shader must expose vs_main and fs_main with the right stages, and each SPIR-V module
// must contain only its own entry point, under its WGSL name.
TEST(Wgsl, EngineShadersHaveTheirEntryPoints) {
  for (const char* name : {"static.wgsl", "dynamic.wgsl", "fade.wgsl"}) {
    SCOPED_TRACE(name);
    auto m = compile(read_engine_shader(name), name);
    // ASSERT stops the test before m is dereferenced when compile fails.
    ASSERT_TRUE(m) << m.error().text();
    ASSERT_EQ(m->entry_points.size(), 2u);
    const auto* vs = m->find("vs_main");
    const auto* fs = m->find("fs_main");
    ASSERT_TRUE(vs && fs);
    EXPECT_EQ(vs->stage, Stage::Vertex);
    EXPECT_EQ(fs->stage, Stage::Fragment);
    EXPECT_EQ(m->find("main"), nullptr);
    // SPIR-V execution models: 0 vertex, 4 fragment; one entry point per module.
    EXPECT_EQ(read_spirv(vs->spirv).entry_points, (decltype(SpirvFacts::entry_points){{0, "vs_main"}}));
    EXPECT_EQ(read_spirv(fs->spirv).entry_points, (decltype(SpirvFacts::entry_points){{4, "fs_main"}}));
  }
}

TEST(Wgsl, UniformLayoutsMatchWhatTheHostWrites) {
  // Transform: a column-major mat4x4 at 0 (16-byte columns), pivot at 64: 80 bytes.
  auto dynamic = compile(read_engine_shader("dynamic.wgsl"), "Dynamic Shader");
  ASSERT_TRUE(dynamic) << dynamic.error().text();
  const auto vs = read_spirv(dynamic->find("vs_main")->spirv);
  // mat4x4 takes 4 columns of 16 bytes, which is 64 bytes, so the pivot must sit at offset 64.
  EXPECT_TRUE(has_struct_with_offsets(vs, {0, 64}));
  bool stride16 = false;
  // Only some struct in the module must have a 16-byte matrix stride; the test does not pin down
  // which one.
  for (const auto& [id, stride] : vs.matrix_strides) stride16 |= stride == 16;
  EXPECT_TRUE(stride16);
  // Fade: from_rect at 0, to_rect at 16, progress at 32: 36 bytes, 48 with WGSL's rounding.
  auto fade = compile(read_engine_shader("fade.wgsl"), "Fade Shader");
  ASSERT_TRUE(fade) << fade.error().text();
  EXPECT_TRUE(has_struct_with_offsets(read_spirv(fade->find("fs_main")->spirv), {0, 16, 32}));
}

// One module that combines abstract and typed module-scope constants, a private var, a uniform
// struct, texture and sampler bindings, flat interpolation, else-if, helper functions that take
// handles, matrix construction, swizzle writes and discard. The test requires only that it
// compiles and that both entry points are found.
TEST(Wgsl, CoversTheLanguageTheShadersUse) {
  const char* source = R"(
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
)";
  auto m = compile(source, "kitchen sink");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_TRUE(m->find("vs") && m->find("fs"));
}

// Small fragment shaders, each a body of `fs`, that must all translate to GLSL that compiles.
TEST(Wgsl, SmallProgramsTranslateCleanly) {
  // Each body can use the position `p` and the Inner, Outer and make declarations that the loop
  // below wraps around it.
  const char* bodies[] = {
      "var v = vec4<f32>(p.xy, 0.0, 1.0); v %= 2.0; v.y %= 3.0; v = v % vec4(2.0) + 5.5 % v; return v;",
      "let i = vec3<i32>(1, -2, 3); let u = vec3<u32>(1u, 2u, 3u);"
      "return vec4<f32>(f32(dot(i, i)), f32(dot(u, u)), f32(abs(u.x)), f32(sign(i.y) + i.x % 2));",
      "let m = mat3x3<f32>(1, 0, 0, 0, 1, 0, 0, 0, 1); let t = transpose(m) * m; return vec4<f32>(t[2] * m, determinant(t));",
      "var b = vec2<bool>(true, p.x > 1.0); b.y = !b.x;"
      "if (all(!b) || any(b == vec2(false))) { return vec4f(1); } return vec4f();",
      "let x = select(1, 2, p.x > 0.5); let y = select(vec2(1.0), vec2(2.0), vec2<bool>(true, false));"
      "return vec4<f32>(f32(x), y, 1.0);",
      "const k = 7 / 2; const r = 7 % 3; let a: f32 = k; let b: u32 = r; let c = k * 2.5; return vec4<f32>(a, f32(b), c, f32(-k));",
      "var m = mat2x2f(); m[0][1] = 2.0; m[1] = vec2(3.0, 4.0); m *= 2.0; m = m + m - m * 0.5; return vec4<f32>(m[0], m[1]);",
      "let a = p.x; return vec4<f32>(atan2(a, 1.0) + inverseSqrt(a) + round(a) + trunc(a) + fract(a) + exp2(a) + log2(a) +"
      "degrees(a) + radians(a) + sinh(a) + fma(a, a, a) + smoothstep(0.0, 1.0, a) + saturate(a) + dpdx(a) + fwidth(a),"
      "normalize(p.xyz) + reflect(p.xyz, vec3(0.0, 1.0, 0.0)) + cross(p.xyz, p.zyx));",
      "let v = vec4(1, 2, 3, 4); let w = v.wzyx * 2; let x = v[1 + 1]; return vec4<f32>(w) + f32(x) + vec4<f32>(vec4(1, 2, 3, 4));",
      "let a = -2147483647 - 1; let b = 4294967295u; let c = 0x7fffffffi; let d = 1e-3f + .5 + 2.;"
      "return vec4<f32>(f32(a), f32(b), f32(c), d);",
      "var x = 1.0; { var x = 2.0; x += 1.0; } if (x > 1.0) { x = 0.0; } else if (x < -1.0) { x = 1.0; } else { _ = x; }"
      "return vec4<f32>(x);",
      "var o: Outer; o.inner.v.x = 1.0; o = make(o.inner); return vec4<f32>(o.inner.v, f32(o.count), 1.0);",
      "let t = vec2<u32>(1u, 2u) * 2u + 1; let s = vec2<i32>(-1) / 2 - 3; return vec4<f32>(vec2<f32>(t), vec2<f32>(s));",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const std::string source =
        "struct Inner { v: vec2<f32>, k: u32 };\n"
        "struct Outer { inner: Inner, count: i32 };\n"
        "fn make(i: Inner) -> Outer { return Outer(i, 2); }\n"
        "@fragment\nfn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {\n" +
        std::string(body) + "\n}\n";
    auto m = compile(source, "small");
    // EXPECT rather than ASSERT, so every failing body is reported, each under its own
    // SCOPED_TRACE.
    EXPECT_TRUE(m) << m.error().text();
  }
}

// Names such as int, uniform, vec2, in, main, sampler2D and gl_FragCoord are legal in WGSL but are
// keywords or built-ins in GLSL, and GLSL reserves names with consecutive underscores; the module
// must still compile.
TEST(Wgsl, NamesThatGlslReservesAreUsable) {
  const char* source = R"(
const int = 3;
struct uniform { vec2: vec4<f32>, in: f32 };
@group(0) @binding(0) var<uniform> buffer: uniform;
@group(0) @binding(1) var texture: texture_2d<f32>;
@group(0) @binding(2) var sampler2D: sampler;
fn main(_x: f32, a__b: f32, a_1_1b: f32) -> f32 { return _x + a__b + a_1_1b; }
@fragment
fn fs(@builtin(position) gl_FragCoord: vec4<f32>) -> @location(0) vec4<f32> {
  let out = textureSample(texture, sampler2D, gl_FragCoord.xy);
  return out * buffer.vec2 * main(buffer.in, f32(int), 1.0);
}
)";
  auto m = compile(source, "names");
  ASSERT_TRUE(m) << m.error().text();
}

// 3000000000 is above the i32 maximum of 2147483647 but fits u32 and f32. `half` is abstract-int
// division, 1 / 2 = 0, so `three` is 3 and fits i32.
TEST(Wgsl, AbstractConstantsTakeTheTypeOfEachUse) {
  const char* source = R"(
const big = 3000000000;
const half = 1 / 2;
@fragment
fn fs() -> @location(0) vec4<f32> {
  const three = half + 3;
  let u: u32 = big;
  let f: f32 = big;
  let i: i32 = three;
  return vec4<f32>(f32(u) + f + f32(i) + f32(half), three, 0.5, 1);
}
)";
  auto m = compile(source, "constants");
  ASSERT_TRUE(m) << m.error().text();
  // A form that cannot be made fails where it is used.
  auto bad = compile("const big = 3000000000;\n@fragment fn fs() -> @location(0) vec4<f32> {\n  let i: i32 = big;\n"
                     "  return vec4<f32>(f32(i));\n}",
                     "constants");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "constants:1:13: value does not fit in i32");
}

// One malformed module, with the exact message and the 1-based line and column the compiler must
// report.
struct BadCase {
  const char* what;
  std::string source;
  std::uint32_t line;
  std::uint32_t column;
  const char* message;
};

TEST(Wgsl, MalformedShadersGiveLocatedErrors) {
  const std::string vs_head = "struct O { @builtin(position) p: vec4<f32> };\n";  // line 1
  // Columns are 1-based. For "  return colour;" two spaces plus "return " put `colour` at column
  // 10, and in the long-name case "fn f() { let " is 13 characters, so the name starts at column
  // 14.
  const BadCase cases[] = {
      {"unknown identifier", "@fragment fn fs() -> @location(0) vec4<f32> {\n  return colour;\n}", 2, 10,
       "unknown identifier 'colour'"},
      {"unknown function", "@fragment fn fs() -> @location(0) vec4<f32> {\n  return shine(1.0);\n}", 2, 10,
       "unknown function 'shine'"},
      {"unsupported statement", "@fragment fn fs() -> @location(0) vec4<f32> {\n  for (;;) {}\n}", 2, 3,
       "'for' statements are not supported"},
      {"unsupported type", "var<private> a: array<f32, 4>;", 1, 28, "arrays are not supported"},
      {"unsupported built-in", "@group(0) @binding(0) var t: texture_2d<f32>;\n@fragment fn fs() -> @location(0) vec4<f32> {\n  return textureLoad(t, vec2<i32>(0, 0), 0);\n}",
       3, 10, "built-in function 'textureLoad' is not supported"},
      {"unterminated struct", "struct S {\n  a: f32,\n  b: f32,\n", 1, 10, "struct 'S' is not closed: expected '}'"},
      {"unterminated block", "fn f() {\n  let a = 1;\n", 1, 8, "block is not closed: expected '}'"},
      {"bad attribute", "struct S { @locaton(0) a: f32 };", 1, 12, "unknown attribute '@locaton'"},
      {"type mismatch in a declaration", "fn f() {\n  let a: f32 = vec2<f32>(1.0, 2.0);\n}", 2, 16,
       "type mismatch: cannot use vec2<f32> to initialize 'a', which needs f32"},
      {"type mismatch in an operator", "fn f() {\n  let a = vec2<f32>(1.0) + vec3<f32>(1.0);\n}", 2, 26,
       "type mismatch: operator '+' cannot be applied to vec2<f32> and vec3<f32>"},
      {"float to int", "fn f() {\n  var a: i32 = 1.5;\n}", 2, 16,
       "type mismatch: cannot use abstract-float to initialize 'a', which needs i32"},
      {"assignment to a let", "fn f() {\n  let a = 1.0;\n  a = 2.0;\n}", 3, 3, "cannot assign to 'a'"},
      {"assignment to a uniform", "@group(0) @binding(0) var<uniform> u: vec4<f32>;\nfn f() {\n  u.x = 2.0;\n}", 3, 5,
       "cannot assign to 'u'"},
      {"assignment to a swizzle", "fn f() {\n  var v = vec2<f32>();\n  v.xy = vec2<f32>();\n}", 3, 5,
       "cannot assign to this expression"},
      {"constant index out of bounds", "const k = 2;\nfn f() {\n  let v = vec3<f32>();\n  let w = v[k * 2 - 1];\n}", 4, 12,
       "index 3 is out of bounds for vec3<f32>"},
      {"bad swizzle", "fn f() {\n  let v = vec2<f32>();\n  let w = v.xz;\n}", 3, 13, "invalid swizzle 'xz' of vec2<f32>"},
      {"missing return", "fn f(a: f32) -> f32 {\n  if (a > 0.0) { return a; }\n}", 1, 4,
       "function 'f' can end without returning a value"},
      {"recursion", vs_head + "fn f() -> f32 { return g(); }\nfn g() -> f32 { return f(); }\n@vertex fn vs() -> O { return O(vec4(f())); }",
       2, 4, "function 'f' calls itself; recursion is not allowed"},
      {"fragment-only built-in in a vertex shader",
       vs_head + "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
                 "@vertex fn vs() -> O { return O(textureSample(t, s, vec2(0.0))); }",
       4, 33, "'textureSample' can only be used in a fragment shader"},
      {"vertex shader without position", "@vertex fn vs() -> @location(0) vec4<f32> { return vec4<f32>(); }", 1, 12,
       "vertex shader 'vs' must output @builtin(position)"},
      {"uniform layout", "struct U { m: mat2x2<f32> };\n@group(0) @binding(0) var<uniform> u: U;", 2, 36,
       "the layout of member 'm' of 'U' in uniform 'u' is not supported"},
      {"missing binding", "@group(0) var t: texture_2d<f32>;", 1, 15, "'t' needs @group and @binding"},
      {"duplicate declaration", "fn f() {}\nfn f() {}", 2, 4, "'f' is already declared at 1:4"},
      {"no entry point", "fn f() {}", 1, 1, "the module has no entry point"},
      {"reserved word", "fn f() {\n  let from = 1;\n}", 2, 7, "'from' is a reserved word"},
      {"long name", "fn f() { let " + std::string(300, 'n') + " = 1; }", 1, 14, "name is too long"},
      {"bad character", "fn f() { let a = 1 $ 2; }", 1, 20, "unexpected character '$'"},
      {"unterminated comment", "fn f() {}\n  /* no end", 2, 3, "unterminated block comment"},
      {"mixed logical operators", "fn f() { let a = true && false || true; }", 1, 32,
       "mixing '&&' and '||' needs parentheses"},
      {"condition not bool", "fn f() { if (1.0) {} }", 1, 14, "the condition must be a bool, not abstract-float"},
      {"wrong argument count", "fn f() { let a = clamp(1.0, 2.0); }", 1, 18, "'clamp' takes 3 arguments, not 2"},
      {"no overload", "fn f() { let a = cross(vec2<f32>(), vec2<f32>()); }", 1, 18,
       "no overload of 'cross' takes (vec2<f32>, vec2<f32>)"},
  };
  // The message, line and column are compared separately, so the expected messages carry no label
  // or position prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = compile(c.source, "case.wgsl");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.message);
    EXPECT_EQ(m.error().line, c.line);
    EXPECT_EQ(m.error().column, c.column);
  }
}

TEST(Wgsl, ErrorTextNamesLabelLineAndColumn) {
  // The tab counts as one column, so "let" spans columns 2–4 and é starts at column 6.
  auto m = compile("fn f() {\n\tlet é = 1;\n}", "Static Shader");
  ASSERT_FALSE(m);
  // text() formats label:line:column: message; unlike '$' in the bad-character case, the non-ASCII
  // character is not quoted in the message.
  EXPECT_EQ(m.error().text(), "Static Shader:2:6: unexpected character");
}

// Each input nests about 100000 deep, far beyond kMaxNesting of 128, so the compiler must report
// an error containing "too deep" rather than recursing until the stack runs out.
TEST(Wgsl, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string sum;
  for (int i = 0; i < 100000; ++i) sum += "1 + ";
  const std::string values[] = {std::string(100000, '(') + "1" + std::string(100000, ')'),
                                std::string(200000, '-').replace(0, 0, "") + "1", sum + "1", "v" + std::string(100000, 'x').replace(0, 0, "")};
  for (const auto& value : values) {
    std::string v = value;
    // Rebuilt as 100000 space-separated '-' tokens, so each one is its own unary minus.
    if (v[0] == '-') {
      v.clear();
      for (int i = 0; i < 100000; ++i) v += "- ";
      v += "1";
    }
    if (v[0] == 'v') {  // a long chain of member accesses
      v = "vec2<f32>()";
      for (int i = 0; i < 100000; ++i) v += ".x";
    }
    auto m = compile("fn f() { let a = " + v + "; }", "deep");
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().message.find("too deep"), std::string::npos) << m.error().message;
  }
  // The 50000 braces are never closed, but the expected error is the nesting limit rather than an
  // unclosed block, so depth is checked before the end of input is reached.
  std::string blocks = "fn f() ";
  for (int i = 0; i < 50000; ++i) blocks += "{";
  auto m = compile(blocks, "deep");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "nesting is too deep");
}
