// Instances and adapters; the test seam and the validation sink.

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/gpu/internal.hpp"
#include "platform/log/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Defined when the build carries a leak checker. GCC signals AddressSanitizer through
// __SANITIZE_ADDRESS__, while Clang reports an address or leak sanitizer through __has_feature.
// The nested #if keeps __has_feature away from compilers that lack it.
#define TESSAVANE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TESSAVANE_LEAK_CHECKED 1
#endif
#endif

namespace platform::gpu {

#ifdef TESSAVANE_LEAK_CHECKED
// Turns the macro into a constant so that Instance::create can test it in an ordinary if, next to
// the runtime validation flag.
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

namespace testing {
namespace {

// Guards every read and write of the Faults held by seam(). Both are function-local statics, so
// each is constructed on its first call rather than at program start.
std::mutex& seam_mutex() {
  static std::mutex m;
  return m;
}
// The Faults currently in force; callers outside this block only ever see copies made through
// faults().
Faults& seam() {
  static Faults f;
  return f;
}
// Set by enable_validation_for_process and never cleared in this file. It is atomic so that
// validation_wanted can read it without a lock.
std::atomic<bool> g_validation_for_process{false};
// Guards sink(), which Instance::create and the debug callback append to and
// take_validation_messages drains.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
// Validation messages in arrival order, kept until a test takes them.
std::vector<std::string>& sink() {
  static std::vector<std::string> s;
  return s;
}

}  // namespace

// Replaces the whole Faults set under the lock; fields left unset in f are not merged with the old
// values.
void set_faults(Faults f) {
  std::lock_guard lock(seam_mutex());
  seam() = std::move(f);
}

// Returns a copy taken under the lock, so the caller holds a snapshot that later set_faults calls
// do not change.
Faults faults() {
  std::lock_guard lock(seam_mutex());
  return seam();
}

// previous_ is filled by faults() before the body installs f, and the destructor puts it back.
// Nested ScopedFaults therefore unwind in reverse order and leave the seam as it was before the
// outermost one.
ScopedFaults::ScopedFaults(Faults f) : previous_(faults()) { set_faults(std::move(f)); }
ScopedFaults::~ScopedFaults() { set_faults(std::move(previous_)); }

// Makes validation_wanted return true for every later Instance::create in this process.
void enable_validation_for_process() { g_validation_for_process = true; }

// Uses the two-call enumeration: the first call sizes the vector, the second fills it. A failing
// first call counts as no layer, and zero layers gives an empty range, so any_of returns false.
bool validation_available() {
  uint32_t count = 0;
  if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  return std::any_of(layers.begin(), layers.end(), [](const VkLayerProperties& l) {
    return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
  });
}

// std::exchange hands back everything gathered so far and leaves the sink empty. Each message is
// therefore returned once, and a second call with nothing new in between yields an empty vector.
std::vector<std::string> take_validation_messages() {
  std::lock_guard lock(sink_mutex());
  return std::exchange(sink(), {});
}

namespace detail_access {
// Pops the next surface-texture failure, if the seam holds one.
std::optional<SurfaceError::Kind> next_surface_failure() {
  std::lock_guard lock(seam_mutex());
  auto& queue = seam().surface_texture_failures;
  // An empty queue means no injected failure, so the caller takes its normal path.
  if (queue.empty()) return std::nullopt;
  // Failures come out in the order they were queued, one per call. For example, a queue {A, B}
  // yields A, then B, then nullopt.
  SurfaceError::Kind kind = queue.front();
  queue.pop_front();
  return kind;
}
// Takes sink_mutex because the debug callback and Instance::create both append here while tests
// may drain the sink concurrently.
void add_validation_message(std::string message) {
  std::lock_guard lock(sink_mutex());
  sink().push_back(std::move(message));
}
// The process flag wins. Otherwise the variable must be exactly "1": "true", "yes", "0" or an
// empty value all leave validation off.
bool validation_wanted() {
  if (g_validation_for_process) return true;
  const char* env = std::getenv("TESSAVANE_GPU_VALIDATION");
  return env != nullptr && std::strcmp(env, "1") == 0;
}
}  // namespace detail_access
}  // namespace testing

namespace detail {

// Names the results this layer reports. Any other value is printed as a number;
// VK_ERROR_FRAGMENTED_POOL (-12), for instance, becomes "VkResult -12".
std::string vk_result_text(VkResult result) {
  switch (result) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    default: return fmt::format("VkResult {}", static_cast<int>(result));
  }
}

// Rgb10a2Unorm maps to the A2B10G10R10 packed format, whose name lists components from the most
// significant bits down, so red occupies the low 10 bits. A value outside the enum falls past the
// switch and yields VK_FORMAT_UNDEFINED.
VkFormat vk_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Rgb10a2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

// The inverse of vk_format for the same seven formats. Any other Vulkan format gives nullopt,
// which lets callers skip formats this layer cannot express.
std::optional<TextureFormat> from_vk_format(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM: return TextureFormat::R8Unorm;
    case VK_FORMAT_R8G8B8A8_UNORM: return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB: return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM: return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB: return TextureFormat::Bgra8UnormSrgb;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return TextureFormat::Rgb10a2Unorm;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return TextureFormat::Rgba16Float;
    default: return std::nullopt;
  }
}

namespace {

// Messages below warning severity are dropped. Kept messages go both to the error log and to the
// test sink, where take_validation_messages collects them. The callback always returns VK_FALSE,
// which tells the layer to let the triggering Vulkan call proceed.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
  std::string message = data->pMessage != nullptr ? data->pMessage : "(no message)";
  log::error(kTarget, "Vulkan validation: {}", message);
  testing::detail_access::add_validation_message(std::move(message));
  return VK_FALSE;
}

// Linear strcmp search; extension lists are short, and a name absent from the list gives false.
bool has_extension(const std::vector<VkExtensionProperties>& extensions, const char* name) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Device types this layer does not distinguish, including future ones, become DeviceType::Other.
DeviceType device_type(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    default: return DeviceType::Other;
  }
}

// The adapter behind a physical device, or none when it lacks what the layer needs (Vulkan 1.3
// with dynamic rendering and a graphics queue).
std::shared_ptr<AdapterImpl> make_adapter(const std::shared_ptr<InstanceImpl>& instance, VkPhysicalDevice physical,
                                          Backend backend) {
  // A single vkGetPhysicalDeviceProperties2 call fills the chain props → driver → props13. The
  // sType on each struct is what tells the driver which structure it is writing.
  VkPhysicalDeviceVulkan13Properties props13{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
  VkPhysicalDeviceDriverProperties driver{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES,
                                          .pNext = &props13};
  VkPhysicalDeviceProperties2 props{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, .pNext = &driver};
  vkGetPhysicalDeviceProperties2(physical, &props);
  // Vulkan packs versions as major, then minor, then patch from the high bits down, so any 1.2.x
  // compares below VK_API_VERSION_1_3 and the device is rejected.
  if (props.properties.apiVersion < VK_API_VERSION_1_3) return nullptr;

  // A second chain, features → features13 → features12, reports 1.3 and 1.2 features in one call.
  VkPhysicalDeviceVulkan12Features features12{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features features13{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                              .pNext = &features12};
  VkPhysicalDeviceFeatures2 features{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, .pNext = &features13};
  vkGetPhysicalDeviceFeatures2(physical, &features);
  // Both features are required; the error text in request_adapter names these same requirements.
  if (!features13.dynamicRendering || !features12.timelineSemaphore) return nullptr;

  uint32_t family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
  std::optional<uint32_t> family;
  // Picks the lowest-indexed family with graphics support. Presentation support is not checked
  // here; surface_supported does that later in request_adapter.
  for (uint32_t i = 0; i < family_count; ++i) {
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      family = i;
      break;
    }
  }
  if (!family) return nullptr;

  uint32_t ext_count = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, nullptr);
  std::vector<VkExtensionProperties> extensions(ext_count);
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, extensions.data());

  auto adapter = std::make_shared<AdapterImpl>();
  adapter->instance = instance;
  adapter->physical = physical;
  adapter->queue_family = *family;
  // Records whether the device can present at all; devices without the swapchain extension are
  // still offered, for example for offscreen work.
  adapter->swapchain = has_extension(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  vkGetPhysicalDeviceMemoryProperties(physical, &adapter->memory);

  const VkPhysicalDeviceProperties& p = props.properties;
  // The name is copied out of the fixed-size deviceName array. The driver string joins name and
  // info with one space, such as "driverName driverInfo".
  adapter->info = AdapterInfo{
      .name = p.deviceName,
      .vendor = p.vendorID,
      .device = p.deviceID,
      .device_type = device_type(p.deviceType),
      .driver = fmt::format("{} {}", driver.driverName, driver.driverInfo),
      .backend = backend,
  };
  const VkPhysicalDeviceLimits& l = p.limits;
  // max_bind_groups is capped at 8: a device reporting 32 sets gives 8, and one reporting 4 gives
  // 4. When props13 reports no maxBufferSize, 1 << 28 = 268,435,456 bytes (256 MiB) is assumed.
  // The 64-bit offset alignment is narrowed to 32 bits.
  adapter->limits = Limits{
      .max_texture_dimension_1d = l.maxImageDimension1D,
      .max_texture_dimension_2d = l.maxImageDimension2D,
      .max_texture_dimension_3d = l.maxImageDimension3D,
      .max_texture_array_layers = l.maxImageArrayLayers,
      .max_bind_groups = std::min<uint32_t>(l.maxBoundDescriptorSets, 8),
      .max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages,
      .max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers,
      .max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers,
      .max_uniform_buffer_binding_size = l.maxUniformBufferRange,
      .max_vertex_buffers = l.maxVertexInputBindings,
      .max_vertex_attributes = l.maxVertexInputAttributes,
      .max_vertex_buffer_array_stride = l.maxVertexInputBindingStride,
      .max_buffer_size = props13.maxBufferSize != 0 ? props13.maxBufferSize : uint64_t{1} << 28,
      .min_uniform_buffer_offset_alignment = static_cast<uint32_t>(l.minUniformBufferOffsetAlignment),
  };
  return adapter;
}

}  // namespace

// Drivers and layers keep a few allocations for the life of the process, referenced from
// their globals; once the loader unloads them, leak checkers see those as leaks and cannot name
// them. Under validation (tests and debugging) and in builds with a leak checker they therefore
// stay loaded.
void keep_vulkan_libraries_loaded() {
  // Walks every loaded object. A path containing "/libvulkan_" (the underscore excludes the
  // loader's own libvulkan.so) or "/libVkLayer_" is reopened with RTLD_NOLOAD, which loads nothing
  // new, and RTLD_NODELETE, which keeps it mapped after the loader closes it. Returning 0
  // continues the walk.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        if (name != nullptr && (std::strstr(name, "/libvulkan_") != nullptr || std::strstr(name, "/libVkLayer_") != nullptr)) {
          dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

// A null handle means Instance::create failed and nothing was created. The messenger is a child of
// the instance, so it is destroyed first, through an entry point looked up on that instance.
InstanceImpl::~InstanceImpl() {
  if (instance == VK_NULL_HANDLE) return;
  if (messenger != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy != nullptr) destroy(instance, messenger, nullptr);
  }
  vkDestroyInstance(instance, nullptr);
}

// The back ends whose adapters this machine offers: Vulkan, unless the seam says otherwise.
Backends offering_backends() {
  // An unset adapter_backends in the seam means Vulkan alone. A test can set, say, {Metal} to make
  // this machine appear to offer only Metal.
  auto f = testing::faults();
  return f.adapter_backends.value_or(Backends{Backend::Vulkan});
}

}  // namespace detail

// "Unknown" covers values outside the enum, which fall past the switch.
std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Noop: return "Noop";
    case Backend::Vulkan: return "Vulkan";
    case Backend::Metal: return "Metal";
    case Backend::Dx12: return "Dx12";
    case Backend::Gl: return "Gl";
    case Backend::BrowserWebGpu: return "BrowserWebGpu";
  }
  return "Unknown";
}

std::string_view format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return "R8Unorm";
    case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TextureFormat::Bgra8Unorm: return "Bgra8Unorm";
    case TextureFormat::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
    case TextureFormat::Rgb10a2Unorm: return "Rgb10a2Unorm";
    case TextureFormat::Rgba16Float: return "Rgba16Float";
  }
  return "Unknown";
}

// Only these two formats carry sRGB encoding; all other formats are linear.
bool is_srgb(TextureFormat format) {
  return format == TextureFormat::Rgba8UnormSrgb || format == TextureFormat::Bgra8UnormSrgb;
}

// Rgba16Float has four 2-byte channels, giving 8 bytes. Every other format, including
// Rgb10a2Unorm's 10+10+10+2 = 32 bits, takes 4, and so would any format added to the enum without
// a case here.
uint32_t bytes_per_pixel(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::Rgba16Float: return 8;
    default: return 4;
  }
}

// Never throws or returns an error. Failures are recorded in vulkan_error, and the returned
// Instance keeps a null handle that request_adapter later reports.
Instance Instance::create(const InstanceDescriptor& descriptor) {
  auto impl = std::make_shared<detail::InstanceImpl>();
  impl->backends = descriptor.backends;
  // Requested back ends are intersected with those on offer. For example, {Vulkan, Metal} against
  // {Vulkan} gives {Vulkan}, while {Metal} alone gives an empty set and returns before any Vulkan
  // call.
  impl->adapter_backends = detail::offering_backends() & descriptor.backends;
  if (impl->adapter_backends.empty()) {
    impl->vulkan_error = "no back end of this instance is available on this machine";
    return Instance(std::move(impl));
  }

  uint32_t ext_count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &ext_count, nullptr);
  std::vector<VkExtensionProperties> extensions(ext_count);
  vkEnumerateInstanceExtensionProperties(nullptr, &ext_count, extensions.data());
  std::vector<const char*> enabled;
  // Debug utils is enabled whenever present, even without validation, so that object names and
  // command labels still reach debugging tools.
  const bool debug_utils = detail::has_extension(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (debug_utils) enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  // Surface support is enabled only as a pair with Xlib. xlib_surface tells later code whether
  // windows can be presented to.
  if (detail::has_extension(extensions, VK_KHR_SURFACE_EXTENSION_NAME) &&
      detail::has_extension(extensions, "VK_KHR_xlib_surface")) {
    enabled.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    enabled.push_back("VK_KHR_xlib_surface");
    impl->xlib_surface = true;
  }

  std::vector<const char*> layers;
  const bool wanted = descriptor.flags.validation || testing::detail_access::validation_wanted();
  // Validation needs the messenger extension as well as the layer itself. Without either, the
  // request is reported through the sink rather than silently dropped.
  const bool validation = wanted && debug_utils && testing::validation_available();
  // Tests that ask for validation and run without it would pass unchecked: they are told.
  if (wanted && !validation) {
    testing::detail_access::add_validation_message("The Khronos validation layer could not be loaded");
  }
  if (validation) layers.push_back("VK_LAYER_KHRONOS_validation");

  // Asks for Vulkan 1.3, the same minimum make_adapter demands of every device.
  const VkApplicationInfo app{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                              .pApplicationName = "Tessavane",
                              .applicationVersion = 1,
                              .pEngineName = "Tessavane",
                              .engineVersion = 1,
                              .apiVersion = VK_API_VERSION_1_3};
  // Used twice: chained into the create info so that messages during vkCreateInstance and
  // vkDestroyInstance are caught, and later to create the long-lived messenger.
  const VkDebugUtilsMessengerCreateInfoEXT messenger_info{
      .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
      .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
      // Performance hints are left out: every texture lives in the general layout on purpose.
      .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
      .pfnUserCallback = detail::on_debug_message};
  // Synchronisation validation as well: hazards between commands are errors too.
  const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  // Completes the chain info → features → messenger_info, so the layer sees both structures at
  // creation.
  const VkValidationFeaturesEXT features{.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT,
                                         .pNext = &messenger_info,
                                         .enabledValidationFeatureCount = 1,
                                         .pEnabledValidationFeatures = enables};
  // Without validation the chain is left off entirely, so neither validation features nor a
  // messenger reach the loader.
  const VkInstanceCreateInfo info{.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
                                  .pNext = validation ? &features : nullptr,
                                  .pApplicationInfo = &app,
                                  .enabledLayerCount = static_cast<uint32_t>(layers.size()),
                                  .ppEnabledLayerNames = layers.data(),
                                  .enabledExtensionCount = static_cast<uint32_t>(enabled.size()),
                                  .ppEnabledExtensionNames = enabled.data()};
  const VkResult result = vkCreateInstance(&info, nullptr, &impl->instance);
  if (result != VK_SUCCESS) {
    // The handle is reset so the destructor skips vkDestroyInstance, and xlib_surface is cleared
    // because no instance exists to make surfaces from. A failure reads, for example, "the Vulkan
    // instance could not be created (VK_ERROR_INCOMPATIBLE_DRIVER)".
    impl->instance = VK_NULL_HANDLE;
    impl->xlib_surface = false;
    impl->vulkan_error = fmt::format("the Vulkan instance could not be created ({})", detail::vk_result_text(result));
    return Instance(std::move(impl));
  }
  impl->validation = validation;
  // Runs after vkCreateInstance, when the loader has opened the driver and layer libraries, so the
  // walk can find them.
  if (validation || kLeakChecked) detail::keep_vulkan_libraries_loaded();
  // These entry points are looked up only when the extension was enabled above.
  if (debug_utils) {
    impl->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkSetDebugUtilsObjectNameEXT"));
    impl->begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCmdBeginDebugUtilsLabelEXT"));
    impl->end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCmdEndDebugUtilsLabelEXT"));
  }
  // The messenger is created only under validation. If the lookup returns null, no messenger is
  // created and validation output is limited to instance creation and destruction.
  if (validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create != nullptr) create(impl->instance, &messenger_info, nullptr, &impl->messenger);
  }
  return Instance(std::move(impl));
}

// Returns the back ends the descriptor asked for, not the narrower set actually on offer.
Backends Instance::backends() const { return impl_->backends; }

std::vector<Adapter> Instance::enumerate_adapters(Backends backends) const {
  std::vector<Adapter> adapters;
  const Backends offered = impl_->adapter_backends & backends;
  // A failed Create or no overlap between requested and offered back ends gives an empty list
  // rather than an error.
  if (impl_->instance == VK_NULL_HANDLE || offered.empty()) return adapters;
  // Vulkan adapters are reported on the first offering back end, Vulkan itself when it is one.
  Backend backend = Backend::Vulkan;
  // When Vulkan is not on offer, the devices are labelled with the first offered back end in
  // kBackends order. A seam offering only Metal therefore yields Vulkan devices reported as Metal.
  if (!offered.contains(Backend::Vulkan)) {
    for (Backend b : kBackends) {
      if (offered.contains(b)) {
        backend = b;
        break;
      }
    }
  }
  uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(impl_->instance, &count, nullptr) != VK_SUCCESS) return adapters;
  std::vector<VkPhysicalDevice> physical(count);
  vkEnumeratePhysicalDevices(impl_->instance, &count, physical.data());
  // The second call may write fewer handles than the first reported, so the vector is shrunk to
  // the count actually written.
  physical.resize(count);
  for (VkPhysicalDevice p : physical) {
    // Devices that fail make_adapter's checks are dropped silently; only the empty-list case is
    // reported, by request_adapter.
    if (auto adapter = detail::make_adapter(impl_, p, backend)) adapters.emplace_back(std::move(adapter));
  }
  return adapters;
}

namespace detail {
bool surface_supported(const SurfaceImpl& surface, const AdapterImpl& adapter);
}

// All the work happens before returning, and every path sets the promise, so the returned future
// is already ready.
std::future<Result<Adapter>> Instance::request_adapter(const RequestAdapterOptions& options) const {
  std::promise<Result<Adapter>> promise;
  auto future = promise.get_future();
  if (impl_->instance == VK_NULL_HANDLE) {
    promise.set_value(std::unexpected(Error{fmt::format("No adapter found: {}", impl_->vulkan_error)}));
    return future;
  }
  std::vector<Adapter> adapters = enumerate_adapters(impl_->backends);
  if (adapters.empty()) {
    promise.set_value(std::unexpected(Error{"No adapter found: no Vulkan 1.3 device with a graphics queue, dynamic rendering and timeline semaphores"}));
    return future;
  }
  if (options.force_fallback_adapter) {
    // The fallback request keeps only CPU-type devices.
    std::erase_if(adapters, [](const Adapter& a) { return a.info().device_type != DeviceType::Cpu; });
    if (adapters.empty()) {
      promise.set_value(std::unexpected(Error{"No adapter found: no fallback adapter on this machine"}));
      return future;
    }
  }
  if (options.compatible_surface != nullptr) {
    // When the seam sets incompatible_surfaces, every adapter is refused, which drives the "cannot
    // present" error without real hardware.
    const bool refuse = testing::faults().incompatible_surfaces;
    std::erase_if(adapters, [&](const Adapter& a) {
      return refuse || !detail::surface_supported(*options.compatible_surface->impl(), *a.impl());
    });
    if (adapters.empty()) {
      promise.set_value(std::unexpected(Error{"No adapter found that can present to the surface"}));
      return future;
    }
  }
  // Order by the power preference: discrete first for high performance, integrated first for
  // low power; without a preference the driver's order stands.
  auto rank = [&](const Adapter& a) {
    // Rank 0 is preferred and 1 is everything else; with no preference every adapter ranks 0.
    const DeviceType t = a.info().device_type;
    switch (options.power_preference) {
      case PowerPreference::HighPerformance: return t == DeviceType::DiscreteGpu ? 0 : 1;
      case PowerPreference::LowPower: return t == DeviceType::IntegratedGpu ? 0 : 1;
      case PowerPreference::None: return 0;
    }
    return 0;
  };
  // The strict < keeps the earliest adapter among equal ranks. For example, [integrated, discrete,
  // discrete] under HighPerformance picks the first discrete, and under None the front adapter
  // wins.
  const Adapter* best = &adapters.front();
  for (const Adapter& a : adapters) {
    if (rank(a) < rank(*best)) best = &a;
  }
  promise.set_value(*best);
  return future;
}

// Both return references into the adapter's shared AdapterImpl, filled once by make_adapter.
const AdapterInfo& Adapter::info() const { return impl_->info; }
const Limits& Adapter::limits() const { return impl_->limits; }

}  // namespace platform::gpu
