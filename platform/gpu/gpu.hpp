/*
 * Declares the public GPU interface as copyable handle classes, each holding only a shared pointer
 * to an opaque implementation, plus plain descriptor structs that are filled in and passed by
 * const reference to the creation calls. The usual path runs from Instance::create through
 * request_adapter to an Adapter, then request_device to a Device and Queue pair that wrap the same
 * DeviceImpl. The Device creates resources and command encoders. An encoder records render passes
 * and copies, and finish turns it into a CommandBuffer for Queue::submit. Window output goes from
 * Instance::create_surface to Surface::configure, then get_current_texture, then
 * SurfaceTexture::present. Back-end sets and usage masks are small bit sets built from
 * enumerators.
 */
#pragma once
// A WebGPU-shaped GPU layer over Vulkan.
//
// Objects are reference-counted handles: copying one shares the object, and every object keeps
// the objects it was made from (its device, its adapter, its instance) alive. Vulkan objects are
// destroyed only once the GPU has finished every submission that used them.
//
// Requests (adapter, device) complete through futures; `block_on` waits for one. Object creation
// does not return errors: a failure is handed to the device's uncaptured-error handler, as in
// WebGPU. Device and queue may be used from several threads at once.
//
// Conventions: clip space has y up, texture and framebuffer origin is the top left, and front
// faces are the counter-clockwise ones, exactly as in WebGPU.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/window/window.hpp"

namespace platform::gpu {

namespace detail {
// Opaque implementation types. Every public handle stores a pointer to one of these, so copying a
// handle shares the same implementation object rather than duplicating it.
struct InstanceImpl;
struct AdapterImpl;
struct DeviceImpl;
struct SurfaceImpl;
struct BufferImpl;
struct TextureImpl;
struct TextureViewImpl;
struct SamplerImpl;
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct PipelineLayoutImpl;
struct ShaderModuleImpl;
struct RenderPipelineImpl;
struct CommandEncoderImpl;
struct RenderPassImpl;
}  // namespace detail

// The only error payload: a human-readable message. The defaulted equality compares just that
// string.
struct Error {
  std::string message{};
  bool operator==(const Error&) const = default;
};

// Used for calls that can fail directly, instead of reporting through the device's error handler.
template <class T>
using Result = std::expected<T, Error>;

// The blocking executor: runs a request to completion on the calling thread.
template <class T>
T block_on(std::future<T> future) {
  // Takes the future by value, so the caller's future is consumed. get() blocks until the value is
  // ready and rethrows any exception stored in the future.
  return future.get();
}

// ---- Back ends -------------------------------------------------------------------------------

enum class Backend : uint8_t { Noop, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };
// Lists every Backend enumerator and is what Backends::all iterates. A new enumerator missing from
// this array would be left out of all().
inline constexpr std::array<Backend, 6> kBackends = {Backend::Noop, Backend::Vulkan, Backend::Metal,
                                                     Backend::Dx12, Backend::Gl,     Backend::BrowserWebGpu};

std::string_view backend_name(Backend backend);

// A set of back ends.
class Backends {
 public:
  constexpr Backends() = default;
  // Each listed back end ORs in its own bit, so duplicates in the list are harmless and an empty
  // list gives the empty set.
  constexpr Backends(std::initializer_list<Backend> backends) {
    for (Backend b : backends) bits_ |= bit(b);
  }
  // With the six enumerators numbered 0 to 5, this sets bits 0 to 5, so all().bits() is 0x3F (63).
  static constexpr Backends all() {
    Backends set{};
    for (Backend b : kBackends) set.bits_ |= bit(b);
    return set;
  }
  // Tests a single bit. For example, {Vulkan, Metal} has bits 0b110, and contains(Metal) checks
  // bit 2 (value 4), which gives true.
  constexpr bool contains(Backend b) const { return (bits_ & bit(b)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  // Union and intersection work directly on the masks, e.g. {Vulkan} | {Metal} gives bits 0b110
  // and {Vulkan} & {Metal} gives an empty set.
  constexpr Backends operator|(Backends other) const { return from_bits(bits_ | other.bits_); }
  constexpr Backends operator&(Backends other) const { return from_bits(bits_ & other.bits_); }
  constexpr bool operator==(const Backends&) const = default;
  constexpr uint32_t bits() const { return bits_; }

 private:
  // Maps an enumerator's underlying value n to 1 << n, e.g. Dx12 (3) becomes 8. This fits the
  // 32-bit mask only while there are fewer than 32 enumerators.
  static constexpr uint32_t bit(Backend b) { return 1u << static_cast<uint32_t>(b); }
  // Wraps a raw mask without checking it. It is private, so outside code can only build sets from
  // enumerators or from operations on other sets.
  static constexpr Backends from_bits(uint32_t bits) {
    Backends set{};
    set.bits_ = bits;
    return set;
  }
  uint32_t bits_ = 0;
};

// ---- Flags and enums -------------------------------------------------------------------------

template <class E>
struct Flags {
  // The raw mask. It stays public so the enums' own values can be combined and inspected directly.
  uint32_t bits = 0;
  constexpr Flags() = default;
  // The implicit conversion lets a single enumerator stand where a mask is expected, as in the
  // ColorWrite::All default of ColorTargetState.
  constexpr Flags(E e) : bits(static_cast<uint32_t>(e)) {}  // NOLINT: implicit by design
  // ORs masks. There is no intersection operator here, unlike Backends.
  constexpr Flags operator|(Flags o) const { return from(bits | o.bits); }
  // True only when every bit of e is set, which matters for multi-bit values: with bits 7 (Red,
  // Green, Blue), contains(ColorWrite::All) is false because All is 15.
  constexpr bool contains(E e) const { return (bits & static_cast<uint32_t>(e)) == static_cast<uint32_t>(e); }
  constexpr bool operator==(const Flags&) const = default;
  static constexpr Flags from(uint32_t b) {
    Flags f{};
    f.bits = b;
    return f;
  }
};

// Each usage is a distinct power of two, so any combination stays decodable as a mask.
enum class BufferUsage : uint32_t {
  MapRead = 1,
  MapWrite = 2,
  CopySrc = 4,
  CopyDst = 8,
  Index = 16,
  Vertex = 32,
  Uniform = 64,
  Storage = 128,
  Indirect = 256,
};
using BufferUsages = Flags<BufferUsage>;
// An enum class has no built-in |, so this lifts both operands to a mask. For example, Vertex |
// CopyDst gives bits 32 | 8 = 40, and chaining a third enumerator uses Flags::operator| through
// the implicit conversion.
constexpr BufferUsages operator|(BufferUsage a, BufferUsage b) { return BufferUsages(a) | BufferUsages(b); }

enum class TextureUsage : uint32_t {
  CopySrc = 1,
  CopyDst = 2,
  TextureBinding = 4,
  StorageBinding = 8,
  RenderAttachment = 16,
};
using TextureUsages = Flags<TextureUsage>;
// Same lifting as for buffer usages, e.g. TextureBinding | CopyDst gives bits 6.
constexpr TextureUsages operator|(TextureUsage a, TextureUsage b) { return TextureUsages(a) | TextureUsages(b); }

enum class ShaderStage : uint32_t { Vertex = 1, Fragment = 2 };
using ShaderStages = Flags<ShaderStage>;
constexpr ShaderStages operator|(ShaderStage a, ShaderStage b) { return ShaderStages(a) | ShaderStages(b); }

// All is the union of the four channel bits (1 + 2 + 4 + 8 = 15). There is no free operator| for
// this enum, so channels combine through ColorWrites.
enum class ColorWrite : uint32_t { Red = 1, Green = 2, Blue = 4, Alpha = 8, All = 15 };
using ColorWrites = Flags<ColorWrite>;

// The set of texel formats this layer names. format_name, is_srgb and bytes_per_pixel take these
// values.
enum class TextureFormat {
  R8Unorm,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Rgb10a2Unorm,
  Rgba16Float,
};
std::string_view format_name(TextureFormat format);
bool is_srgb(TextureFormat format);
uint32_t bytes_per_pixel(TextureFormat format);

enum class TextureDimension { D1, D2, D3 };
enum class TextureViewDimension { D1, D2, D2Array, Cube, CubeArray, D3 };
enum class TextureAspect { All, StencilOnly, DepthOnly };
enum class TextureSampleType { Float, UnfilterableFloat, Sint, Uint, Depth };
enum class AddressMode { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class FilterMode { Nearest, Linear };
enum class CompareFunction { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class SamplerBindingType { Filtering, NonFiltering, Comparison };
enum class BufferBindingType { Uniform, Storage, ReadOnlyStorage };
enum class VertexStepMode { Vertex, Instance };
enum class VertexFormat { Float32, Float32x2, Float32x3, Float32x4, Uint32, Unorm8x4 };
enum class IndexFormat { Uint16, Uint32 };
enum class PrimitiveTopology { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class FrontFace { Ccw, Cw };
enum class Face { Front, Back };
enum class PolygonMode { Fill, Line, Point };
enum class BlendFactor {
  Zero,
  One,
  Src,
  OneMinusSrc,
  SrcAlpha,
  OneMinusSrcAlpha,
  Dst,
  OneMinusDst,
  DstAlpha,
  OneMinusDstAlpha,
};
enum class BlendOperation { Add, Subtract, ReverseSubtract, Min, Max };
enum class PresentMode { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
enum class PowerPreference { None, LowPower, HighPerformance };
enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class MemoryHints { Performance, MemoryUsage };

// Every dimension defaults to 1, so a default extent describes a single texel or layer.
struct Extent3d {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth_or_array_layers = 1;
  bool operator==(const Extent3d&) const = default;
};

struct Origin3d {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t z = 0;
};

// Channels are doubles. transparent() equals a default-constructed Color, and black() differs from
// it only in alpha.
struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  static constexpr Color transparent() { return {0, 0, 0, 0}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
};

// ---- Limits and adapter facts ----------------------------------------------------------------

struct Limits {
  uint32_t max_texture_dimension_1d = 8192;
  uint32_t max_texture_dimension_2d = 8192;
  uint32_t max_texture_dimension_3d = 2048;
  uint32_t max_texture_array_layers = 256;
  uint32_t max_bind_groups = 4;
  uint32_t max_sampled_textures_per_shader_stage = 16;
  uint32_t max_samplers_per_shader_stage = 16;
  uint32_t max_uniform_buffers_per_shader_stage = 12;
  // 64 << 10 is 65536 bytes.
  uint32_t max_uniform_buffer_binding_size = 64 << 10;
  uint32_t max_vertex_buffers = 8;
  uint32_t max_vertex_attributes = 16;
  uint32_t max_vertex_buffer_array_stride = 2048;
  // Computed as unsigned long long to match the 64-bit field: 256 << 20 is 268435456 bytes.
  uint64_t max_buffer_size = 256ull << 20;
  // Dynamic uniform offsets are described in multiples of this, e.g. 0, 256, 512.
  uint32_t min_uniform_buffer_offset_alignment = 256;

  // WebGPU's default limits.
  static Limits defaults() { return Limits{}; }
  bool operator==(const Limits&) const = default;
};

// Describes one adapter as it reports itself. vendor and device are numeric identifiers, left at 0
// by default.
struct AdapterInfo {
  std::string name{};
  uint32_t vendor = 0;
  uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver{};
  Backend backend = Backend::Vulkan;
};

// ---- Instance --------------------------------------------------------------------------------

struct InstanceFlags {
  bool debug = false;       // debug names on objects (always on when the driver offers them)
  bool validation = false;  // the Khronos validation layer; messages go to the validation sink
};

struct InstanceDescriptor {
  // By default every back end in kBackends is allowed.
  Backends backends = Backends::all();
  InstanceFlags flags{};
};

class Surface;
class Adapter;
class Device;
class Queue;

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  bool force_fallback_adapter = false;
  // A non-owning pointer that defaults to null. The options hold no reference count on the
  // surface.
  const Surface* compatible_surface = nullptr;
};

// What a surface is made on: the native view's handles plus an owner that the surface keeps
// alive for its whole life.
struct SurfaceTarget {
  // Native window and display handles, copied in by value.
  window::WindowHandle window{};
  window::DisplayHandle display{};
  // A type-erased owner: any shared_ptr converts to this, so the surface keeps the source object
  // alive without knowing its type.
  std::shared_ptr<const void> keep_alive{};
};

class Instance {
 public:
  // Never fails: back ends that cannot start simply offer no adapter.
  static Instance create(const InstanceDescriptor& descriptor = {});

  Backends backends() const;

  // Completes asynchronously; pass the future to block_on to wait for the Adapter or its Error.
  std::future<Result<Adapter>> request_adapter(const RequestAdapterOptions& options = {}) const;
  std::vector<Adapter> enumerate_adapters(Backends backends) const;

  Result<Surface> create_surface(SurfaceTarget target) const;

  // Makes a surface on anything with `window_handle()` and `display_handle()` returning
  // std::expected<..., window::HandleError>; the surface keeps `source` alive.
  template <class Source>
  Result<Surface> create_surface_on(std::shared_ptr<Source> source) const;

  // Returns the shared pointer by reference, so inspecting it does not change the reference count.
  const std::shared_ptr<detail::InstanceImpl>& impl() const { return impl_; }

 private:
  // Private, so an Instance can only come from create(). The other handle types expose their impl
  // constructors publicly.
  explicit Instance(std::shared_ptr<detail::InstanceImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::InstanceImpl> impl_{};
};

// ---- Adapter and device ----------------------------------------------------------------------

struct DeviceDescriptor {
  std::string label{};
  Limits required_limits = Limits::defaults();
  MemoryHints memory_hints = MemoryHints::Performance;
};

using UncapturedErrorHandler = std::function<void(const Error&)>;

class Adapter {
 public:
  const AdapterInfo& info() const;
  const Limits& limits() const;
  // The Device and Queue in the pair are both built from a DeviceImpl pointer, so a copy of either
  // shares device state with the other.
  std::future<Result<std::pair<Device, Queue>>> request_device(const DeviceDescriptor& descriptor = {}) const;

  const std::shared_ptr<detail::AdapterImpl>& impl() const { return impl_; }
  explicit Adapter(std::shared_ptr<detail::AdapterImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::AdapterImpl> impl_{};
};

// ---- Resources -------------------------------------------------------------------------------

struct BufferDescriptor {
  std::string label{};
  uint64_t size = 0;
  BufferUsages usage{};
};

// Has no size field, unlike BufferDescriptor, so the size has to come from contents. contents is a
// non-owning view that must stay valid while create_buffer_init runs.
struct BufferInitDescriptor {
  std::string label{};
  std::span<const uint8_t> contents{};
  BufferUsages usage{};
};

class Buffer {
 public:
  // A default-constructed handle is empty, and operator bool returns false for it.
  Buffer() = default;
  const std::string& label() const;
  uint64_t size() const;
  BufferUsages usage() const;
  // Waits for the GPU work that writes the buffer and returns its bytes (usage MapRead).
  std::vector<uint8_t> read_mapped() const;

  // Explicit, so a handle tests true or false in conditions but does not silently convert to bool
  // in arithmetic or comparisons.
  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::BufferImpl>& impl() const { return impl_; }
  explicit Buffer(std::shared_ptr<detail::BufferImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::BufferImpl> impl_{};
};

struct TextureDescriptor {
  std::string label{};
  Extent3d size{};
  // Defaults describe one mip level with one sample.
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsages usage{};
  // Extra formats that views of this texture may use besides `format`. Empty by default.
  std::vector<TextureFormat> view_formats{};
};

struct TextureViewDescriptor {
  std::string label{};
  // The optional fields are left empty by default, and the view starts at mip 0 and layer 0.
  std::optional<TextureFormat> format{};
  std::optional<TextureViewDimension> dimension{};
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip_level = 0;
  std::optional<uint32_t> mip_level_count{};
  uint32_t base_array_layer = 0;
  std::optional<uint32_t> array_layer_count{};
};

class TextureView;

class Texture {
 public:
  Texture() = default;
  const std::string& label() const;
  Extent3d size() const;
  // Convenience accessors that read through size(), so each call goes back to the implementation.
  uint32_t width() const { return size().width; }
  uint32_t height() const { return size().height; }
  TextureFormat format() const;
  TextureUsages usage() const;
  uint32_t mip_level_count() const;
  uint32_t sample_count() const;
  TextureDimension dimension() const;
  TextureView create_view(const TextureViewDescriptor& descriptor = {}) const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::TextureImpl>& impl() const { return impl_; }
  explicit Texture(std::shared_ptr<detail::TextureImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::TextureImpl> impl_{};
};

class TextureView {
 public:
  TextureView() = default;
  const std::string& label() const;
  // Returns a new handle to the viewed texture, sharing its implementation.
  Texture texture() const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::TextureViewImpl>& impl() const { return impl_; }
  explicit TextureView(std::shared_ptr<detail::TextureViewImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::TextureViewImpl> impl_{};
};

struct SamplerDescriptor {
  std::string label{};
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  // The clamp range 0 to 32 covers every mip level a 32-bit dimension can have.
  float lod_max_clamp = 32.0f;
  std::optional<CompareFunction> compare{};
  // 1 means no anisotropic filtering beyond the plain filters.
  uint16_t anisotropy_clamp = 1;
};

class Sampler {
 public:
  Sampler() = default;
  const std::string& label() const;
  const SamplerDescriptor& descriptor() const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::SamplerImpl>& impl() const { return impl_; }
  explicit Sampler(std::shared_ptr<detail::SamplerImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::SamplerImpl> impl_{};
};

// ---- Binding ---------------------------------------------------------------------------------

namespace binding {
// These describe what a layout slot expects. Their names mirror the resource handles outside this
// namespace but are distinct types.
struct Buffer {
  BufferBindingType type = BufferBindingType::Uniform;
  bool has_dynamic_offset = false;
  // An empty optional places no minimum on the bound range.
  std::optional<uint64_t> min_binding_size{};
  bool operator==(const Buffer&) const = default;
};
struct Sampler {
  SamplerBindingType type = SamplerBindingType::Filtering;
  bool operator==(const Sampler&) const = default;
};
struct Texture {
  TextureSampleType sample_type = TextureSampleType::Float;
  bool filterable = true;  // with sample type Float
  TextureViewDimension view_dimension = TextureViewDimension::D2;
  bool multisampled = false;
  bool operator==(const Texture&) const = default;
};
}  // namespace binding
using BindingType = std::variant<binding::Buffer, binding::Sampler, binding::Texture>;

// count is an optional element count for the slot, empty by default. The defaulted equality
// compares binding, visibility, the alternative held in type, and count.
struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  ShaderStages visibility{};
  BindingType type{};
  std::optional<uint32_t> count{};
  bool operator==(const BindGroupLayoutEntry&) const = default;
};

struct BindGroupLayoutDescriptor {
  std::string label{};
  std::vector<BindGroupLayoutEntry> entries{};
};

class BindGroupLayout {
 public:
  BindGroupLayout() = default;
  const std::string& label() const;
  const std::vector<BindGroupLayoutEntry>& entries() const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::BindGroupLayoutImpl>& impl() const { return impl_; }
  explicit BindGroupLayout(std::shared_ptr<detail::BindGroupLayoutImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::BindGroupLayoutImpl> impl_{};
};

// Binds `buffer` starting at byte `offset`. size is optional and empty by default.
struct BufferBinding {
  Buffer buffer{};
  uint64_t offset = 0;
  std::optional<uint64_t> size{};
};
using BindingResource = std::variant<BufferBinding, Sampler, TextureView>;

// Pairs a slot number with the resource placed there. The resource alternative should match the
// BindingType the layout gives that slot.
struct BindGroupEntry {
  uint32_t binding = 0;
  BindingResource resource{};
};

struct BindGroupDescriptor {
  std::string label{};
  // The layout handle is held by value, so the descriptor shares it rather than copying the
  // layout.
  BindGroupLayout layout{};
  std::vector<BindGroupEntry> entries{};
};

class BindGroup {
 public:
  BindGroup() = default;
  const std::string& label() const;
  BindGroupLayout layout() const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::BindGroupImpl>& impl() const { return impl_; }
  explicit BindGroup(std::shared_ptr<detail::BindGroupImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::BindGroupImpl> impl_{};
};

// A byte range given as begin and end, visible to the listed stages.
struct PushConstantRange {
  ShaderStages stages{};
  uint32_t begin = 0;
  uint32_t end = 0;
};

struct PipelineLayoutDescriptor {
  std::string label{};
  std::vector<BindGroupLayout> bind_group_layouts{};
  std::vector<PushConstantRange> push_constant_ranges{};
};

class PipelineLayout {
 public:
  PipelineLayout() = default;
  const std::string& label() const;
  // Returns the vector by value, so callers get a copy of the handles, which share their layouts.
  std::vector<BindGroupLayout> bind_group_layouts() const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::PipelineLayoutImpl>& impl() const { return impl_; }
  explicit PipelineLayout(std::shared_ptr<detail::PipelineLayoutImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::PipelineLayoutImpl> impl_{};
};

// ---- Shaders and pipelines -------------------------------------------------------------------

struct WgslSource {
  std::string code{};
};
// Ready SPIR-V, one module per entry point (what a shading-language front end produces).
struct SpirvEntryPoint {
  std::string name;  // the entry point's name in the shader module
  ShaderStage stage = ShaderStage::Vertex;
  std::vector<uint32_t> words{};
  std::string spirv_name = "main";  // its name inside the SPIR-V module
};
// Holds any number of entry points. Each has its own word array and both a public name and a
// SPIR-V name.
struct SpirvSource {
  std::vector<SpirvEntryPoint> entry_points{};
};
using ShaderSource = std::variant<WgslSource, SpirvSource>;

struct ShaderModuleDescriptor {
  std::string label{};
  ShaderSource source{};
};

class ShaderModule {
 public:
  ShaderModule() = default;
  const std::string& label() const;
  // The compilation error, when the source did not compile.
  std::optional<Error> compilation_error() const;
  // Returned by value as a fresh vector of names.
  std::vector<std::string> entry_points() const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::ShaderModuleImpl>& impl() const { return impl_; }
  explicit ShaderModule(std::shared_ptr<detail::ShaderModuleImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::ShaderModuleImpl> impl_{};
};

struct VertexAttribute {
  // offset is in bytes from the start of a vertex in its buffer.
  VertexFormat format = VertexFormat::Float32x4;
  uint64_t offset = 0;
  uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  // The byte distance between consecutive elements. step_mode chooses whether the buffer advances
  // per vertex or per instance.
  uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes{};
};

struct ConstantEntry {
  std::string name{};
  double value = 0;
};

struct VertexState {
  ShaderModule module{};
  // Defaults to the name vs_main. This must match an entry point of `module`.
  std::string entry_point = "vs_main";
  std::vector<ConstantEntry> constants{};
  std::vector<VertexBufferLayout> buffers{};
};

struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
};

struct BlendState {
  BlendComponent color{};
  BlendComponent alpha{};
  // The defaults are src × One + dst × Zero with Add, so the output is the source unchanged.
  static constexpr BlendState replace() { return {}; }
  // Both colour and alpha compute src + dst × (1 − src.a). For example, a source red of 0.2 with
  // alpha 0.25 over a destination red of 0.8 gives 0.2 + 0.8 × 0.75 = 0.8.
  static constexpr BlendState premultiplied_alpha_blending() {
    constexpr BlendComponent over{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
    return {over, over};
  }
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend{};
  ColorWrites write_mask = ColorWrite::All;
};

struct FragmentState {
  ShaderModule module{};
  // Defaults to the name fs_main. Like the vertex entry point, it must exist in the module.
  std::string entry_point = "fs_main";
  std::vector<ConstantEntry> constants{};
  // Entries are optional, so a colour slot can be left without a target.
  std::vector<std::optional<ColorTargetState>> targets{};
};

struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::optional<IndexFormat> strip_index_format{};
  FrontFace front_face = FrontFace::Ccw;
  std::optional<Face> cull_mode{};
  PolygonMode polygon_mode = PolygonMode::Fill;
  bool unclipped_depth = false;
  bool conservative = false;
};

struct MultisampleState {
  uint32_t count = 1;
  // ~0ull sets every bit, so by default no sample is masked out.
  uint64_t mask = ~0ull;
  bool alpha_to_coverage_enabled = false;
};

struct RenderPipelineDescriptor {
  std::string label{};
  PipelineLayout layout{};
  VertexState vertex{};
  PrimitiveState primitive{};
  MultisampleState multisample{};
  // Optional, so a pipeline can be described with no fragment stage.
  std::optional<FragmentState> fragment{};
};

class RenderPipeline {
 public:
  RenderPipeline() = default;
  const std::string& label() const;
  PipelineLayout layout() const;

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<detail::RenderPipelineImpl>& impl() const { return impl_; }
  explicit RenderPipeline(std::shared_ptr<detail::RenderPipelineImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::RenderPipelineImpl> impl_{};
};

// ---- Commands --------------------------------------------------------------------------------

enum class StoreOp { Store, Discard };
struct LoadOp {
  // load() leaves this empty and clear_to(c) fills it.
  std::optional<Color> clear;  // clear to this colour, else load the current contents
  static LoadOp load() { return {}; }
  static LoadOp clear_to(Color c) { return {c}; }
};
struct Operations {
  LoadOp load{};
  // By default the pass keeps what it wrote.
  StoreOp store = StoreOp::Store;
};

struct RenderPassColorAttachment {
  TextureView view{};
  // Optional, empty by default.
  std::optional<TextureView> resolve_target{};
  Operations ops{};
};

struct RenderPassDescriptor {
  std::string label{};
  // Entries are optional, so an attachment slot can be left empty.
  std::vector<std::optional<RenderPassColorAttachment>> color_attachments{};
};

// Wraps the same implementation type as CommandEncoder. A buffer is only constructed from such a
// pointer; the encoder's finish() returns one.
class CommandBuffer {
 public:
  CommandBuffer() = default;
  const std::string& label() const;
  const std::shared_ptr<detail::CommandEncoderImpl>& impl() const { return impl_; }
  explicit CommandBuffer(std::shared_ptr<detail::CommandEncoderImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::CommandEncoderImpl> impl_{};
};

// Records draws into one render pass. The pass ends with `end()` or when it is dropped.
class RenderPass {
 public:
  // Only moves are declared: the unique_ptr makes a pass exclusively owned, and declaring the move
  // operations suppresses copying.
  RenderPass(RenderPass&&) noexcept;
  RenderPass& operator=(RenderPass&&) noexcept;
  ~RenderPass();

  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(uint32_t index, const BindGroup& group);
  void set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset = 0);
  void set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset = 0);
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0,
            uint32_t first_instance = 0);
  void draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
                    int32_t base_vertex = 0, uint32_t first_instance = 0);
  void end();

  // Public, but a pass is meant to be obtained from CommandEncoder::begin_render_pass.
  explicit RenderPass(std::unique_ptr<detail::RenderPassImpl> impl);

 private:
  // Exclusive ownership, unlike every other handle in this interface. A moved-from pass holds
  // null.
  std::unique_ptr<detail::RenderPassImpl> impl_{};
};

struct TexelCopyTextureInfo {
  Texture texture{};
  uint32_t mip_level = 0;
  Origin3d origin{};
  TextureAspect aspect = TextureAspect::All;
};

struct TexelCopyBufferLayout {
  uint64_t offset = 0;
  // Both are optional, so their defaults are left open.
  std::optional<uint32_t> bytes_per_row{};
  std::optional<uint32_t> rows_per_image{};
};

struct TexelCopyBufferInfo {
  Buffer buffer{};
  TexelCopyBufferLayout layout{};
};

struct CommandEncoderDescriptor {
  std::string label{};
};

class CommandEncoder {
 public:
  const std::string& label() const;
  // Returns the pass by value. Its destructor ends the pass if end() was not called.
  RenderPass begin_render_pass(const RenderPassDescriptor& descriptor);
  void copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                             uint64_t destination_offset, uint64_t size);
  void copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                              Extent3d size);
  // As WebGPU's copyTextureToTexture: the source needs usage CopySrc and the destination CopyDst,
  // their formats may differ only in being sRGB, their sample counts must match, both areas must
  // lie inside their mip levels, and a texture cannot copy into the same mip level of itself.
  void copy_texture_to_texture(const TexelCopyTextureInfo& source, const TexelCopyTextureInfo& destination,
                               Extent3d size);
  CommandBuffer finish();

  // Has no default constructor, so an encoder always holds an implementation pointer when built
  // this way.
  explicit CommandEncoder(std::shared_ptr<detail::CommandEncoderImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::CommandEncoderImpl> impl_{};
};

// ---- Device and queue ------------------------------------------------------------------------

enum class Maintain { Poll, Wait };

// Every method is const, because a Device is only a handle: creation and polling act on the shared
// DeviceImpl, and copies of the handle see the same state.
class Device {
 public:
  const std::string& label() const;
  const Limits& limits() const;
  AdapterInfo adapter_info() const;

  Buffer create_buffer(const BufferDescriptor& descriptor) const;
  // Unlike create_buffer, the size is taken from the contents span.
  Buffer create_buffer_init(const BufferInitDescriptor& descriptor) const;
  Texture create_texture(const TextureDescriptor& descriptor) const;
  Sampler create_sampler(const SamplerDescriptor& descriptor) const;
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;
  BindGroup create_bind_group(const BindGroupDescriptor& descriptor) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  ShaderModule create_shader_module(const ShaderModuleDescriptor& descriptor) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
  CommandEncoder create_command_encoder(const CommandEncoderDescriptor& descriptor = {}) const;

  // Releases what finished GPU work no longer needs; with Wait, first waits for all of it.
  void poll(Maintain maintain) const;

  // Errors of object creation and use land here. The default handler logs the error and aborts.
  void on_uncaptured_error(UncapturedErrorHandler handler) const;

  // Exposes the shared implementation. A Queue holds the same type.
  const std::shared_ptr<detail::DeviceImpl>& impl() const { return impl_; }
  explicit Device(std::shared_ptr<detail::DeviceImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::DeviceImpl> impl_{};
};

// Holds a DeviceImpl rather than its own implementation type, so it stays tied to the device it
// came with.
class Queue {
 public:
  // Writes `data` starting at byte `offset` of the buffer. The span is only borrowed for the call.
  void write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) const;
  void write_texture(const TexelCopyTextureInfo& texture, std::span<const uint8_t> data,
                     const TexelCopyBufferLayout& layout, Extent3d size) const;
  // Returns the submission's index.
  uint64_t submit(std::vector<CommandBuffer> command_buffers) const;

  const std::shared_ptr<detail::DeviceImpl>& impl() const { return impl_; }
  explicit Queue(std::shared_ptr<detail::DeviceImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::DeviceImpl> impl_{};
};

// ---- Surfaces --------------------------------------------------------------------------------

struct SurfaceCapabilities {
  // Lists the formats, present modes and alpha modes a surface offers, and the usages as a mask.
  std::vector<TextureFormat> formats{};
  std::vector<PresentMode> present_modes{};
  std::vector<CompositeAlphaMode> alpha_modes{};
  TextureUsages usages{};
};

struct SurfaceConfiguration {
  TextureUsages usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  // Width and height default to 0, so they have to be set before configuring.
  uint32_t width = 0;
  uint32_t height = 0;
  PresentMode present_mode = PresentMode::Fifo;
  // Defaults to 2.
  uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats{};
};

// Why no surface texture could be had.
struct SurfaceError {
  // The reasons a surface texture request can fail, carried in SurfaceError with an optional
  // message.
  enum class Kind { Timeout, Outdated, Lost, OutOfMemory };
  Kind kind{};
  std::string message{};
  // Builds an error from a kind alone.
  static SurfaceError of(Kind kind);
  bool operator==(const SurfaceError&) const = default;
};

// The texture a frame is drawn into. A surface hands out its few textures in turn, and each keeps
// the pixels it was last presented with: an older frame than the last one presented when the
// surface has more than one. The textures of a new configuration hold nothing known.
class SurfaceTexture {
 public:
  // Move-only: the copy operations are suppressed by these declarations.
  SurfaceTexture(SurfaceTexture&&) noexcept;
  SurfaceTexture& operator=(SurfaceTexture&&) noexcept;
  ~SurfaceTexture();  // a texture dropped unpresented is handed out again by the next request

  // Returns a reference to the handle stored in this object, valid while the SurfaceTexture
  // exists.
  const Texture& texture() const { return texture_; }
  bool suboptimal() const { return suboptimal_; }
  void present();

  // Records the surface, the texture handle, the surface image index it stands for, and whether
  // that image was reported as suboptimal.
  SurfaceTexture(std::shared_ptr<detail::SurfaceImpl> surface, Texture texture, uint32_t image, bool suboptimal);

 private:
  // A shared owner, so the surface's implementation outlives any texture still handed out.
  std::shared_ptr<detail::SurfaceImpl> surface_{};
  Texture texture_{};
  uint32_t image_ = 0;
  bool suboptimal_ = false;
  // Starts false for every new SurfaceTexture.
  bool presented_ = false;
};

class Surface {
 public:
  SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
  // Returns Result<void>, so failure is reported to the caller here rather than through the
  // device's error handler.
  Result<void> configure(const Device& device, const SurfaceConfiguration& config) const;
  // Returns the configuration as a copy in an optional.
  std::optional<SurfaceConfiguration> configuration() const;
  // Returns either a texture to draw into or a SurfaceError saying why none could be had.
  std::expected<SurfaceTexture, SurfaceError> get_current_texture() const;

  const std::shared_ptr<detail::SurfaceImpl>& impl() const { return impl_; }
  explicit Surface(std::shared_ptr<detail::SurfaceImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::SurfaceImpl> impl_{};
};

// Fetches the window handle first, then the display handle, and stops at the first failure. For
// example, if window_handle() fails with the message "closed", the result is an Error reading "The
// window handle is unavailable: closed" and display_handle() is never called.
template <class Source>
Result<Surface> Instance::create_surface_on(std::shared_ptr<Source> source) const {
  // source must not be null, since it is dereferenced without a check.
  auto window = source->window_handle();
  if (!window) return std::unexpected(Error{"The window handle is unavailable: " + window.error().message});
  auto display = source->display_handle();
  if (!display) return std::unexpected(Error{"The display handle is unavailable: " + display.error().message});
  // Moving source comes last because the handle calls above still need it. The shared_ptr<Source>
  // then converts to keep_alive, so the surface keeps the source alive.
  return create_surface(SurfaceTarget{std::move(*window), std::move(*display), std::move(source)});
}

}  // namespace platform::gpu
