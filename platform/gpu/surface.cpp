// Surfaces: a headless view (offscreen images copied into the view's pixel buffer at present)
// or an X11 window (a Vulkan swapchain).

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include <fmt/format.h>

#include "platform/gpu/internal.hpp"
#include "platform/window/headless.hpp"
#include "platform/window/appkit.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
#undef None
#undef Bool
#undef Status
#undef Always
#undef Success

namespace platform::gpu {
namespace detail {

// Shared by a Surface and every SurfaceTexture it hands out; each field below is read and written
// under mutex.
struct SurfaceImpl {
  std::shared_ptr<InstanceImpl> instance;
  // Whatever the target's keep_alive held is kept alive until the surface is destroyed.
  std::shared_ptr<const void> keep_alive;
  std::shared_ptr<window::HeadlessView> headless;  // set for a headless surface
  VkSurfaceKHR surface = VK_NULL_HANDLE;           // set for a window surface

  std::mutex mutex;
  // Empty until configure succeeds, and cleared when swapchain creation fails.
  std::optional<SurfaceConfiguration> config;
  std::shared_ptr<DeviceImpl> device;
  // For a headless surface these are textures that configure made. For a window they wrap the
  // swapchain's images without owning them.
  std::vector<std::shared_ptr<TextureImpl>> images;
  // Whether each image has been presented: its pixels are kept when it is acquired again.
  std::vector<bool> presented;
  // Headless: where presented frames are read back, and the image handed out next.
  Buffer readback;
  // Advances only on present, so until then get_current_texture keeps returning the same texture.
  uint32_t next_image = 0;
  // Window: the swapchain with its semaphores.
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  // One more semaphore than images, used in turn by next_slot.
  std::vector<VkSemaphore> acquire_semaphores;
  std::vector<uint64_t> acquire_done;  // the submission that waited on each acquire semaphore
  // Indexed by image index, unlike the acquire semaphores.
  std::vector<VkSemaphore> present_semaphores;  // one per image
  uint32_t next_slot = 0;
  // Acquired images that were dropped without being presented; handed out again first.
  std::deque<uint32_t> discarded;

  // Not copyable, since the destructor destroys the Vulkan handles it holds.
  SurfaceImpl() = default;
  SurfaceImpl(const SurfaceImpl&) = delete;
  SurfaceImpl& operator=(const SurfaceImpl&) = delete;
  ~SurfaceImpl();

  // keep_handle leaves the swapchain in place so configure can pass it as oldSwapchain.
  void drop_swapchain_locked(bool keep_handle);
  void present(uint32_t image, const Texture& texture);
  void discard(uint32_t image, const Texture& texture);
};

namespace {

// Fifo is the fallback; the Auto modes never get here, because configure resolves them first.
VkPresentModeKHR vk_present_mode(PresentMode mode) {
  switch (mode) {
    case PresentMode::Immediate: return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::Mailbox: return VK_PRESENT_MODE_MAILBOX_KHR;
    case PresentMode::FifoRelaxed: return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    default: return VK_PRESENT_MODE_FIFO_KHR;
  }
}

// Vulkan modes with no PresentMode counterpart are left out of the capabilities.
std::optional<PresentMode> from_vk_present_mode(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return PresentMode::Immediate;
    case VK_PRESENT_MODE_MAILBOX_KHR: return PresentMode::Mailbox;
    case VK_PRESENT_MODE_FIFO_KHR: return PresentMode::Fifo;
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return PresentMode::FifoRelaxed;
    default: return std::nullopt;
  }
}

// Opaque is the fallback; configure resolves Auto to a listed mode before this is called.
VkCompositeAlphaFlagBitsKHR vk_alpha(CompositeAlphaMode mode) {
  switch (mode) {
    case CompositeAlphaMode::PreMultiplied: return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::PostMultiplied: return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::Inherit: return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    default: return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  }
}

// Only these four usages are mapped; any other usage bit gives no flag.
VkImageUsageFlags vk_surface_usage(TextureUsages usage) {
  VkImageUsageFlags flags = 0;
  if (usage.contains(TextureUsage::CopySrc)) flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (usage.contains(TextureUsage::CopyDst)) flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (usage.contains(TextureUsage::TextureBinding)) flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (usage.contains(TextureUsage::RenderAttachment)) flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return flags;
}

// Copies a frame read back from the GPU into the view's RGBA bytes, swapping red and blue for a
// BGRA surface and making alpha 1 for an opaque one, a vector of pixels at a time.
template <bool Bgra, bool Opaque>
void convert_frame(const uint8_t* from, std::span<uint8_t> to) {
  static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");
  using Pixels = uint32_t __attribute__((vector_size(16)));
  constexpr uint32_t kAlpha = Opaque ? 0xff000000u : 0u;
  // The pixel count. Bytes past a whole pixel are not written.
  const std::size_t n = to.size() / 4;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Pixels p;
    std::memcpy(&p, from + i * 4, sizeof p);
    // Keeps bytes 1 and 3 and swaps bytes 0 and 2: bytes 10 20 30 40 read as 0x40302010, become
    // 0x40102030, and are stored as 30 20 10 40.
    if constexpr (Bgra) p = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
    p |= kAlpha;
    std::memcpy(to.data() + i * 4, &p, sizeof p);
  }
  // The last 0 to 3 pixels, one at a time.
  for (; i < n; ++i) {
    uint32_t p;
    std::memcpy(&p, from + i * 4, 4);
    if constexpr (Bgra) p = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
    p |= kAlpha;
    std::memcpy(to.data() + i * 4, &p, 4);
  }
}

// Picks a converter for the format and alpha mode. RGBA with alpha kept needs only a plain copy.
// from must hold at least to.size() bytes.
void copy_frame(const uint8_t* from, std::span<uint8_t> to, bool bgra, bool opaque) {
  if (bgra) {
    opaque ? convert_frame<true, true>(from, to) : convert_frame<true, false>(from, to);
  } else if (opaque) {
    convert_frame<false, true>(from, to);
  } else if (!to.empty()) {
    std::memcpy(to.data(), from, to.size());
  }
}

}  // namespace

// A headless surface works with any adapter. A window needs the same instance, swapchain support,
// and present support on the adapter's queue family.
bool surface_supported(const SurfaceImpl& surface, const AdapterImpl& adapter) {
  if (surface.headless) return true;
  if (surface.instance != adapter.instance || !adapter.swapchain) return false;
  VkBool32 supported = VK_FALSE;
  if (vkGetPhysicalDeviceSurfaceSupportKHR(adapter.physical, adapter.queue_family, surface.surface, &supported) !=
      VK_SUCCESS) {
    return false;
  }
  return supported == VK_TRUE;
}

void SurfaceImpl::drop_swapchain_locked(bool keep_handle) {
  if (!device) return;
  Device(device).poll(Maintain::Wait);
  {
    // Presentation is not on the timeline: only an idle queue has finished waiting on the
    // present semaphores.
    std::lock_guard queue_lock(device->queue_mutex);
    vkQueueWaitIdle(device->queue);
  }
  for (VkSemaphore s : acquire_semaphores) vkDestroySemaphore(device->device, s, nullptr);
  for (VkSemaphore s : present_semaphores) vkDestroySemaphore(device->device, s, nullptr);
  acquire_semaphores.clear();
  acquire_done.clear();
  present_semaphores.clear();
  next_slot = 0;
  // With keep_handle set, configure destroys the old swapchain after the new one is made.
  if (swapchain != VK_NULL_HANDLE && !keep_handle) {
    vkDestroySwapchainKHR(device->device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
  }
  for (auto& image : images) image->image = VK_NULL_HANDLE;  // belonged to the swapchain
  // Textures still held elsewhere are no longer in images, so present and discard ignore them.
  images.clear();
  presented.clear();
  discarded.clear();
}

// The swapchain is torn down under the lock before the VkSurfaceKHR is destroyed, because a
// swapchain must not outlive its surface.
SurfaceImpl::~SurfaceImpl() {
  {
    std::lock_guard lock(mutex);
    if (headless) {
      images.clear();
      readback = Buffer();
    } else {
      drop_swapchain_locked(false);
    }
    device.reset();
  }
  if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance->instance, surface, nullptr);
}

void SurfaceImpl::present(uint32_t image, const Texture& texture) {
  std::lock_guard lock(mutex);
  // Presenting before a successful configure does nothing.
  if (!device || !config) return;
  if (headless) {
    const uint32_t w = texture.width();
    const uint32_t h = texture.height();
    // A texture from before the last configure has nowhere to go.
    if (w != config->width || h != config->height || image >= images.size() || texture.impl() != images[image]) return;
    // With 3 images, presenting image 2 makes image 0 the next one handed out.
    next_image = (image + 1) % static_cast<uint32_t>(images.size());
    const auto* bytes = static_cast<const uint8_t*>(readback.impl()->mapped);
    // Without a mapping nothing is shown, though next_image has already moved on.
    if (bytes == nullptr) return;
    Device dev(device);
    CommandEncoder encoder = dev.create_command_encoder({.label = "Surface Present"});
    // Rows are packed at w * 4 bytes, matching the w * h * 4 bytes of the readback buffer made in
    // configure.
    encoder.copy_texture_to_buffer({.texture = texture}, {.buffer = readback, .layout = {.bytes_per_row = w * 4}},
                                   {w, h, 1});
    // Blocks until the copy is done, so the mapped bytes hold this frame.
    device->wait_for(Queue(device).submit({encoder.finish()}));
    // The read-back memory stays mapped from frame to frame: one pass converts it into the view.
    const TextureFormat f = config->format;
    const bool bgra = f == TextureFormat::Bgra8Unorm || f == TextureFormat::Bgra8UnormSrgb;
    const bool opaque = config->alpha_mode == CompositeAlphaMode::Opaque;
    headless->present_with(w, h, [&](std::span<uint8_t> to) { copy_frame(bytes, to, bgra, opaque); });
    return;
  }
  // A texture from before the last configure belongs to a swapchain that is gone.
  if (swapchain == VK_NULL_HANDLE || image >= images.size() || texture.impl() != images[image]) return;
  // Set before submitting so that the next acquire of this image moves it from the present layout
  // and keeps its pixels.
  presented[image] = true;
  std::lock_guard queue_lock(device->queue_mutex);
  // Without a command buffer the image is not presented.
  auto [pool, cb] = device->acquire_pool();
  if (cb == VK_NULL_HANDLE) return;
  image_barrier(cb, images[image]->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  vkEndCommandBuffer(cb);
  const VkSemaphore signal = present_semaphores[image];
  // The submission signals this image's present semaphore, which the present below waits on.
  device->submit_locked(std::span(&cb, 1), {pool}, {}, std::span(&signal, 1));
  const VkPresentInfoKHR info{.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                              .waitSemaphoreCount = 1,
                              .pWaitSemaphores = &signal,
                              .swapchainCount = 1,
                              .pSwapchains = &swapchain,
                              .pImageIndices = &image};
  // An out-of-date swapchain shows up again at the next acquire.
  vkQueuePresentKHR(device->queue, &info);
}

// Only a window needs this: a headless surface does not advance next_image until a present, so the
// same texture comes back anyway.
void SurfaceImpl::discard(uint32_t image, const Texture& texture) {
  std::lock_guard lock(mutex);
  if (headless || swapchain == VK_NULL_HANDLE || image >= images.size() || texture.impl() != images[image]) return;
  discarded.push_back(image);
}

}  // namespace detail

// Gives each kind its message; a value outside the enum gets a generic one.
SurfaceError SurfaceError::of(Kind kind) {
  switch (kind) {
    case Kind::Timeout: return {kind, "Timed out waiting for the surface's next texture"};
    case Kind::Outdated: return {kind, "The surface has changed and must be configured again"};
    case Kind::Lost: return {kind, "The surface was lost"};
    case Kind::OutOfMemory: return {kind, "Out of memory while acquiring the surface's next texture"};
  }
  return {kind, "Unknown surface error"};
}

// An AppKit handle is first resolved to a window and display. A headless handle needs a view.
// Anything else is taken as an Xlib window, which needs a display and a Vulkan instance with Xlib
// surface support.
Result<Surface> Instance::create_surface(SurfaceTarget target) const {
  // Test fault injection makes surface creation fail.
  if (testing::faults().refuse_surface) {
    return std::unexpected(Error{"The window system refused a surface on the view"});
  }
  if (const auto* appkit = std::get_if<window::AppKitWindowHandle>(&target.window)) {
    auto resolved = window::resolve_appkit_view(*appkit, "AppKit views are not supported on this platform");
    if (!resolved) return std::unexpected(Error{resolved.error().message});
    target.window = std::move(resolved->window);
    target.display = std::move(resolved->display);
  }
  auto impl = std::make_shared<detail::SurfaceImpl>();
  impl->instance = impl_;
  impl->keep_alive = std::move(target.keep_alive);
  if (auto* h = std::get_if<window::HeadlessWindowHandle>(&target.window)) {
    if (!h->view) return std::unexpected(Error{"The headless window handle has no view"});
    impl->headless = h->view;
    return Surface(std::move(impl));
  }
  const auto& x = std::get<window::XlibWindowHandle>(target.window);
  const auto* display = std::get_if<window::XlibDisplayHandle>(&target.display);
  if (display == nullptr || display->display == nullptr) {
    return std::unexpected(Error{"An X11 window needs an X11 display handle"});
  }
  if (x.window == 0) return std::unexpected(Error{"The X11 window handle is empty"});
  if (impl_->instance == VK_NULL_HANDLE || !impl_->xlib_surface) {
    return std::unexpected(Error{"Vulkan cannot present to X11 windows on this machine"});
  }
  const VkXlibSurfaceCreateInfoKHR info{.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
                                        .dpy = static_cast<Display*>(display->display),
                                        .window = static_cast<Window>(x.window)};
  // Looked up at run time; null when the instance does not provide the Xlib surface function.
  auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
      vkGetInstanceProcAddr(impl_->instance, "vkCreateXlibSurfaceKHR"));
  if (create == nullptr) return std::unexpected(Error{"Vulkan cannot present to X11 windows on this machine"});
  if (VkResult r = create(impl_->instance, &info, nullptr, &impl->surface); r != VK_SUCCESS) {
    impl->surface = VK_NULL_HANDLE;
    return std::unexpected(Error{fmt::format("Vulkan refused a surface on the X11 window ({})", detail::vk_result_text(r))});
  }
  return Surface(std::move(impl));
}

SurfaceCapabilities Surface::get_capabilities(const Adapter& adapter) const {
  SurfaceCapabilities caps;
  // An unsupported surface gives empty capabilities, and configure rejects a surface with no
  // formats.
  if (!detail::surface_supported(*impl_, *adapter.impl())) return caps;
  if (impl_->headless) {
    caps.formats = {TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8Unorm,
                    TextureFormat::Rgba8UnormSrgb};
    caps.present_modes = {PresentMode::Fifo, PresentMode::Immediate};
    caps.alpha_modes = {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied};
    caps.usages = TextureUsage::RenderAttachment | TextureUsage::CopySrc;
    caps.usages = caps.usages | TextureUsage::CopyDst | TextureUsage::TextureBinding;
    return caps;
  }
  VkPhysicalDevice physical = adapter.impl()->physical;
  uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, impl_->surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, impl_->surface, &count, formats.data());
  for (const auto& f : formats) {
    // Only sRGB-nonlinear formats are kept, matching the color space the swapchain is made with. A
    // format listed more than once is added once.
    if (f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
    if (auto format = detail::from_vk_format(f.format);
        format && std::find(caps.formats.begin(), caps.formats.end(), *format) == caps.formats.end()) {
      caps.formats.push_back(*format);
    }
  }
  // count is reused for the usual two-call query: the first call sizes the vector, the second
  // fills it.
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, impl_->surface, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, impl_->surface, &count, modes.data());
  for (VkPresentModeKHR m : modes) {
    if (auto mode = detail::from_vk_present_mode(m)) caps.present_modes.push_back(*mode);
  }
  VkSurfaceCapabilitiesKHR sc{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, impl_->surface, &sc);
  const std::pair<VkCompositeAlphaFlagBitsKHR, CompositeAlphaMode> alphas[] = {
      {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, CompositeAlphaMode::Opaque},
      {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, CompositeAlphaMode::PreMultiplied},
      {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, CompositeAlphaMode::PostMultiplied},
      {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, CompositeAlphaMode::Inherit}};
  // Opaque is checked first, so it is what Auto picks through front() when the surface offers it.
  for (auto [bit, mode] : alphas) {
    if (sc.supportedCompositeAlpha & bit) caps.alpha_modes.push_back(mode);
  }
  uint32_t usage = 0;
  if (sc.supportedUsageFlags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) usage |= uint32_t(TextureUsage::RenderAttachment);
  if (sc.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) usage |= uint32_t(TextureUsage::CopySrc);
  if (sc.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) usage |= uint32_t(TextureUsage::CopyDst);
  if (sc.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT) usage |= uint32_t(TextureUsage::TextureBinding);
  caps.usages = TextureUsages::from(usage);
  return caps;
}

std::optional<SurfaceConfiguration> Surface::configuration() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->config;
}

// Checks the request against the adapter's capabilities and resolves the Auto values before taking
// the lock. Then it builds the headless textures, or it replaces the swapchain.
Result<void> Surface::configure(const Device& device, const SurfaceConfiguration& requested) const {
  auto& s = *impl_;
  const Adapter adapter(device.impl()->adapter);
  const SurfaceCapabilities caps = get_capabilities(adapter);
  if (caps.formats.empty()) return std::unexpected(Error{"The surface is not supported by the device's adapter"});
  SurfaceConfiguration config = requested;
  if (config.width == 0 || config.height == 0 || config.width > device.limits().max_texture_dimension_2d ||
      config.height > device.limits().max_texture_dimension_2d) {
    return std::unexpected(Error{fmt::format("Surface size {}x{} is outside 1 to {} a side", config.width,
                                             config.height, device.limits().max_texture_dimension_2d)});
  }
  if (std::find(caps.formats.begin(), caps.formats.end(), config.format) == caps.formats.end()) {
    return std::unexpected(Error{fmt::format("The surface does not support format {}", format_name(config.format))});
  }
  // Any requested usage bit that the capabilities lack is refused.
  if ((config.usage.bits & ~caps.usages.bits) != 0) {
    return std::unexpected(Error{"The surface does not support the requested texture usage"});
  }
  auto has_mode = [&](PresentMode m) {
    return std::find(caps.present_modes.begin(), caps.present_modes.end(), m) != caps.present_modes.end();
  };
  if (config.present_mode == PresentMode::AutoVsync) config.present_mode = PresentMode::Fifo;
  // AutoNoVsync prefers Immediate, then Mailbox, then Fifo: capabilities of {Fifo, Mailbox} give
  // Mailbox.
  if (config.present_mode == PresentMode::AutoNoVsync) {
    config.present_mode = has_mode(PresentMode::Immediate) ? PresentMode::Immediate
                          : has_mode(PresentMode::Mailbox) ? PresentMode::Mailbox
                                                           : PresentMode::Fifo;
  }
  if (!has_mode(config.present_mode)) return std::unexpected(Error{"The surface does not support the present mode"});
  if (config.alpha_mode == CompositeAlphaMode::Auto) config.alpha_mode = caps.alpha_modes.front();
  if (std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), config.alpha_mode) == caps.alpha_modes.end()) {
    return std::unexpected(Error{"The surface does not support the alpha mode"});
  }

  std::lock_guard lock(s.mutex);
  if (s.headless) {
    s.images.clear();
    s.next_image = 0;
    s.device = device.impl();
    // The texture count comes from test faults, clamped to 1 to 8, so 0 gives one texture.
    const uint32_t count = std::clamp(testing::faults().headless_surface_textures, 1u, 8u);
    for (uint32_t i = 0; i < count; ++i) {
      Texture texture = device.create_texture({.label = "Surface Texture",
                                               .size = {config.width, config.height, 1},
                                               .format = config.format,
                                               .usage = config.usage | TextureUsage::CopySrc,
                                               .view_formats = config.view_formats});
      s.images.push_back(texture.impl());
    }
    s.readback = device.create_buffer({.label = "Surface Readback",
                                       .size = uint64_t{config.width} * config.height * 4,
                                       .usage = BufferUsage::MapRead | BufferUsage::CopyDst});
    s.config = config;
    return {};
  }

  // A window: (re)build the swapchain, handing the old one over.
  if (s.device && s.device != device.impl()) s.drop_swapchain_locked(false);
  VkSwapchainKHR old = s.swapchain;
  if (s.device) s.drop_swapchain_locked(true);
  s.device = device.impl();
  detail::DeviceImpl& d = *s.device;
  VkSurfaceCapabilitiesKHR sc{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d.adapter->physical, s.surface, &sc);
  VkExtent2D extent{config.width, config.height};
  // Clamped to the surface's extent limits. The max keeps the upper bound at or above the lower
  // one, as std::clamp requires: a request of 5000 with a maximum of 4096 gives 4096.
  extent.width = std::clamp(extent.width, sc.minImageExtent.width, std::max(sc.minImageExtent.width, sc.maxImageExtent.width));
  extent.height =
      std::clamp(extent.height, sc.minImageExtent.height, std::max(sc.minImageExtent.height, sc.maxImageExtent.height));
  // Frame latency is clamped to 1 to 3, plus one image, then kept at least minImageCount and at
  // most maxImageCount (0 means no maximum). Latency 2 with a minimum of 2 gives 3.
  uint32_t images = std::max(sc.minImageCount, std::clamp(config.desired_maximum_frame_latency, 1u, 3u) + 1);
  if (sc.maxImageCount != 0) images = std::min(images, sc.maxImageCount);
  // The swapchain's own format comes first. The list is chained, along with the mutable-format
  // flag, only when view formats were requested.
  std::vector<VkFormat> view_formats{detail::vk_format(config.format)};
  for (TextureFormat f : config.view_formats) view_formats.push_back(detail::vk_format(f));
  const VkImageFormatListCreateInfo format_list{.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO,
                                                .viewFormatCount = static_cast<uint32_t>(view_formats.size()),
                                                .pViewFormats = view_formats.data()};
  const VkSwapchainCreateInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
      .pNext = config.view_formats.empty() ? nullptr : &format_list,
      .flags = config.view_formats.empty() ? 0u : static_cast<VkSwapchainCreateFlagsKHR>(VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR),
      .surface = s.surface,
      .minImageCount = images,
      .imageFormat = detail::vk_format(config.format),
      .imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
      .imageExtent = extent,
      .imageArrayLayers = 1,
      .imageUsage = detail::vk_surface_usage(config.usage),
      .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .preTransform = sc.currentTransform,
      .compositeAlpha = detail::vk_alpha(config.alpha_mode),
      .presentMode = detail::vk_present_mode(config.present_mode),
      // Surface textures keep their pixels from one present to the next, hidden parts included.
      .clipped = VK_FALSE,
      .oldSwapchain = old};
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  const VkResult r = vkCreateSwapchainKHR(d.device, &info, nullptr, &swapchain);
  // The old swapchain is destroyed whether or not creation worked. On failure the surface has no
  // swapchain, and config is cleared.
  if (old != VK_NULL_HANDLE) vkDestroySwapchainKHR(d.device, old, nullptr);
  s.swapchain = VK_NULL_HANDLE;
  if (r != VK_SUCCESS) {
    s.config.reset();
    return std::unexpected(Error{fmt::format("The swapchain could not be created ({})", detail::vk_result_text(r))});
  }
  s.swapchain = swapchain;
  uint32_t count = 0;
  vkGetSwapchainImagesKHR(d.device, swapchain, &count, nullptr);
  std::vector<VkImage> vk_images(count);
  vkGetSwapchainImagesKHR(d.device, swapchain, &count, vk_images.data());
  const VkSemaphoreCreateInfo sem_info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (uint32_t i = 0; i < count; ++i) {
    auto texture = std::make_shared<detail::TextureImpl>();
    texture->device = s.device;
    // The image belongs to the swapchain, not to this texture.
    texture->owned = false;
    texture->image = vk_images[i];
    // Sized with the clamped extent, which can differ from the request.
    texture->descriptor = TextureDescriptor{.label = "Surface Texture",
                                            .size = {extent.width, extent.height, 1},
                                            .format = config.format,
                                            .usage = config.usage,
                                            .view_formats = config.view_formats};
    s.images.push_back(std::move(texture));
    s.presented.push_back(false);
    VkSemaphore sem = VK_NULL_HANDLE;
    vkCreateSemaphore(d.device, &sem_info, nullptr, &sem);
    s.present_semaphores.push_back(sem);
  }
  // One more acquire semaphore than images: 3 images give 4. acquire_done starts at 0, so nothing
  // is waited for at first.
  for (uint32_t i = 0; i <= count; ++i) {
    VkSemaphore sem = VK_NULL_HANDLE;
    vkCreateSemaphore(d.device, &sem_info, nullptr, &sem);
    s.acquire_semaphores.push_back(sem);
    s.acquire_done.push_back(0);
  }
  // Stored with the extent actually used, so configuration() reports the real size.
  config.width = extent.width;
  config.height = extent.height;
  s.config = config;
  return {};
}

// An injected test failure comes first. A headless surface returns next_image without advancing
// it. A window reuses a discarded image before acquiring a new one.
std::expected<SurfaceTexture, SurfaceError> Surface::get_current_texture() const {
  if (auto kind = testing::detail_access::next_surface_failure()) return std::unexpected(SurfaceError::of(*kind));
  auto& s = *impl_;
  std::unique_lock lock(s.mutex);
  if (!s.config || !s.device) {
    return std::unexpected(SurfaceError{SurfaceError::Kind::Outdated, "The surface is not configured"});
  }
  if (s.headless) {
    const uint32_t image = s.next_image;
    // A texture whose image could not be made is reported as out of memory.
    if (image >= s.images.size() || s.images[image]->image == VK_NULL_HANDLE) {
      return std::unexpected(SurfaceError::of(SurfaceError::Kind::OutOfMemory));
    }
    return SurfaceTexture(impl_, Texture(s.images[image]), image, false);
  }
  if (s.swapchain == VK_NULL_HANDLE) return std::unexpected(SurfaceError::of(SurfaceError::Kind::Outdated));
  // Discarded images come back in the order they were dropped.
  if (!s.discarded.empty()) {
    // Still acquired and ready for drawing: no new acquire is needed.
    const uint32_t image = s.discarded.front();
    s.discarded.pop_front();
    return SurfaceTexture(impl_, Texture(s.images[image]), image, false);
  }
  detail::DeviceImpl& d = *s.device;
  const uint32_t slot = s.next_slot;
  // Slots go round in turn: with 4 semaphores the order is 0, 1, 2, 3, 0.
  s.next_slot = (s.next_slot + 1) % static_cast<uint32_t>(s.acquire_semaphores.size());
  // A semaphore is reused only after the submission that last waited on it has finished.
  d.wait_for(s.acquire_done[slot]);
  uint32_t index = 0;
  constexpr uint64_t kTimeoutNs = 1'000'000'000;
  // Waits at most one second for an image.
  const VkResult r = vkAcquireNextImageKHR(d.device, s.swapchain, kTimeoutNs, s.acquire_semaphores[slot], VK_NULL_HANDLE, &index);
  switch (r) {
    case VK_SUCCESS:
    // A suboptimal image is still used; the texture is flagged instead.
    case VK_SUBOPTIMAL_KHR: break;
    case VK_TIMEOUT:
    case VK_NOT_READY: return std::unexpected(SurfaceError::of(SurfaceError::Kind::Timeout));
    case VK_ERROR_OUT_OF_DATE_KHR: return std::unexpected(SurfaceError::of(SurfaceError::Kind::Outdated));
    case VK_ERROR_SURFACE_LOST_KHR: return std::unexpected(SurfaceError::of(SurfaceError::Kind::Lost));
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return std::unexpected(SurfaceError::of(SurfaceError::Kind::OutOfMemory));
    // Any other result is treated as a lost surface.
    default: return std::unexpected(SurfaceError::of(SurfaceError::Kind::Lost));
  }
  {
    // Wait for the image, then put it in the general layout that every texture lives in; an image
    // presented before keeps its pixels.
    std::lock_guard queue_lock(d.queue_mutex);
    auto [pool, cb] = d.acquire_pool();
    if (cb != VK_NULL_HANDLE) {
      detail::image_barrier(cb, s.images[index]->image,
                            s.presented[index] ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_UNDEFINED,
                            VK_IMAGE_LAYOUT_GENERAL);
      vkEndCommandBuffer(cb);
    }
    const VkSemaphore wait = s.acquire_semaphores[slot];
    // The submission goes ahead even without a command buffer, so that the acquire semaphore is
    // still waited on. Its number guards the slot's next reuse.
    s.acquire_done[slot] = d.submit_locked(cb != VK_NULL_HANDLE ? std::span(&cb, 1) : std::span<VkCommandBuffer>(),
                                           {pool}, std::span(&wait, 1));
  }
  // Flagged when the swapchain no longer matches the surface exactly.
  return SurfaceTexture(impl_, Texture(s.images[index]), index, r == VK_SUBOPTIMAL_KHR);
}

SurfaceTexture::SurfaceTexture(std::shared_ptr<detail::SurfaceImpl> surface, Texture texture, uint32_t image,
                               bool suboptimal)
    : surface_(std::move(surface)), texture_(std::move(texture)), image_(image), suboptimal_(suboptimal) {}
// The moved-from texture is marked presented so that its destructor does not discard the image.
SurfaceTexture::SurfaceTexture(SurfaceTexture&& other) noexcept
    : surface_(std::move(other.surface_)),
      texture_(std::move(other.texture_)),
      image_(other.image_),
      suboptimal_(other.suboptimal_),
      presented_(std::exchange(other.presented_, true)) {}
SurfaceTexture& SurfaceTexture::operator=(SurfaceTexture&& other) noexcept {
  if (this == &other) return *this;
  // A texture that was never presented is discarded before being overwritten, so its image can be
  // handed out again.
  if (!presented_ && surface_) surface_->discard(image_, texture_);
  surface_ = std::move(other.surface_);
  texture_ = std::move(other.texture_);
  image_ = other.image_;
  suboptimal_ = other.suboptimal_;
  presented_ = std::exchange(other.presented_, true);
  return *this;
}
// An image dropped without a present goes to the discard queue and is returned by the next
// get_current_texture.
SurfaceTexture::~SurfaceTexture() {
  if (!presented_ && surface_) surface_->discard(image_, texture_);
}

// Only the first call presents; later calls, and calls on a moved-from texture, do nothing.
void SurfaceTexture::present() {
  if (presented_ || !surface_) return;
  presented_ = true;
  surface_->present(image_, texture_);
}

}  // namespace platform::gpu
