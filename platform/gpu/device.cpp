// Devices and their queue: submissions, queue writes, deferred destruction; buffers, textures
// and samplers.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/gpu/internal.hpp"
#include "platform/log/log.hpp"

namespace platform::gpu {
namespace detail {

// The only kind of synchronisation the command code uses: every earlier write in any stage becomes
// visible to every later read or write in any stage. It is placed between operations instead of
// tracking individual resources.
void full_barrier(VkCommandBuffer cb) {
  const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                                .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0,
                       nullptr, 0, nullptr);
}

// Moves every mip level and array layer of the image to the new layout at once, with the same
// all-stage dependency as full_barrier. create_texture uses it to take new images from undefined
// to general.
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  const VkImageMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
      .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
      .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
      .oldLayout = from,
      .newLayout = to,
      .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .image = image,
      .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
}

// Teardown order matters. First pending queue work is flushed and the device waits until idle.
// Then every deferred destruction runs and the staging memory is freed. Only then are the
// semaphore, the pools and the device destroyed, because the retire step and the deferred
// callbacks still need them.
DeviceImpl::~DeviceImpl() {
  if (device == VK_NULL_HANDLE) return;
  {
    std::lock_guard lock(queue_mutex);
    // The pending buffer holds recorded queue writes and texture clears; submitting it keeps
    // recorded work from being dropped unrun.
    if (pending != VK_NULL_HANDLE) submit_locked({}, {});
  }
  vkDeviceWaitIdle(device);
  {
    std::lock_guard lock(queue_mutex);
    // Waiting on every submission lets retire_locked recycle all in-flight pools into free_pools,
    // which are destroyed a few lines below.
    retire_locked(true);
    for (auto& d : deferred) d.destroy(device);
    deferred.clear();
    staging.destroy(device);
  }
  vkDestroySemaphore(device, timeline, nullptr);
  for (VkCommandPool p : free_pools) vkDestroyCommandPool(device, p, nullptr);
  vkDestroyDevice(device, nullptr);
}

// The handler is copied under its mutex and called outside it. A handler may therefore replace
// itself through on_uncaptured_error without deadlocking. With no handler installed, the error is
// logged and the process aborts.
void DeviceImpl::report(Error error) {
  UncapturedErrorHandler h;
  {
    std::lock_guard lock(handler_mutex);
    h = handler;
  }
  if (h) {
    h(error);
    return;
  }
  log::error(kTarget, "Uncaptured GPU error on device \"{}\": {}", label, error.message);
  std::abort();
}

// Naming is best effort. It is skipped when the debug-utils function was not loaded, the text is
// empty or the handle is zero.
void DeviceImpl::name(VkObjectType type, uint64_t handle, const std::string& text) const {
  auto set = adapter->instance->set_object_name;
  if (set == nullptr || text.empty() || handle == 0) return;
  const VkDebugUtilsObjectNameInfoEXT info{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT,
                                           .objectType = type,
                                           .objectHandle = handle,
                                           .pObjectName = text.c_str()};
  set(device, &info);
}

// Retires first so that completed is current. If submission `after` has already finished, the
// callback runs at once, after the lock is released. Otherwise it waits in deferred until
// retire_locked sees that submission complete. For example, after = 0 with completed = 0 destroys
// immediately.
void DeviceImpl::destroy_later(uint64_t after, std::function<void(VkDevice)> destroy) {
  std::unique_lock lock(queue_mutex);
  retire_locked(false);
  if (after <= completed) {
    lock.unlock();
    destroy(device);
    return;
  }
  deferred.push_back({after, std::move(destroy)});
}

// Tries `wanted` over every type allowed by `bits`, then tries `fallback`; within each pass the
// lowest index wins. A fallback of 0 matches any allowed type. For example, bits 0b110 with no
// device-local type among types 1 and 2 returns 1.
std::optional<uint32_t> DeviceImpl::memory_type(uint32_t bits, VkMemoryPropertyFlags wanted,
                                                VkMemoryPropertyFlags fallback) const {
  const auto& mem = adapter->memory;
  for (VkMemoryPropertyFlags flags : {wanted, fallback}) {
    for (uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & flags) == flags) return i;
    }
  }
  return std::nullopt;
}

// Reuses a recycled pool when one is free, or else creates a transient pool for the adapter's
// queue family. It then allocates one primary command buffer and begins it for a single
// submission. On failure it reports and returns two null handles, and callers test the command
// buffer.
std::pair<VkCommandPool, VkCommandBuffer> DeviceImpl::acquire_pool() {
  VkCommandPool pool = VK_NULL_HANDLE;
  {
    std::lock_guard lock(pool_mutex);
    if (!free_pools.empty()) {
      pool = free_pools.back();
      free_pools.pop_back();
    }
  }
  // A new pool is created outside pool_mutex; only access to the list is locked.
  if (pool == VK_NULL_HANDLE) {
    const VkCommandPoolCreateInfo info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                       .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                       .queueFamilyIndex = adapter->queue_family};
    if (VkResult r = vkCreateCommandPool(device, &info, nullptr, &pool); r != VK_SUCCESS) {
      report(Error{fmt::format("Failed to create a command pool ({})", vk_result_text(r))});
      return {VK_NULL_HANDLE, VK_NULL_HANDLE};
    }
  }
  VkCommandBuffer cb = VK_NULL_HANDLE;
  const VkCommandBufferAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                          .commandPool = pool,
                                          .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                          .commandBufferCount = 1};
  if (VkResult r = vkAllocateCommandBuffers(device, &alloc, &cb); r != VK_SUCCESS) {
    // When allocation fails, the pool is destroyed rather than returned to the free list.
    vkDestroyCommandPool(device, pool, nullptr);
    report(Error{fmt::format("Failed to allocate a command buffer ({})", vk_result_text(r))});
    return {VK_NULL_HANDLE, VK_NULL_HANDLE};
  }
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  vkBeginCommandBuffer(cb, &begin);
  return {pool, cb};
}

// The reset releases the pool's command buffers and their resources, so every pool in free_pools
// is empty. Only the push takes the lock.
void DeviceImpl::recycle_pool(VkCommandPool pool) {
  if (pool == VK_NULL_HANDLE) return;
  vkResetCommandPool(device, pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
  std::lock_guard lock(pool_mutex);
  free_pools.push_back(pool);
}

// Lazily starts the device's own command buffer, which carries queue writes and texture clears;
// callers hold queue_mutex. It opens with a full barrier so that its work follows everything
// submitted before it.
VkCommandBuffer DeviceImpl::pending_locked() {
  if (pending == VK_NULL_HANDLE) {
    std::tie(pending_pool, pending) = acquire_pool();
    if (pending != VK_NULL_HANDLE) full_barrier(pending);
  }
  return pending;
}

// Submits the pending buffer first and then `buffers`, in one vkQueueSubmit. Queue writes recorded
// before the call therefore run before the submitted commands. The timeline semaphore is added to
// the signals with value last_submitted + 1. The new entry's pools are recycled once the timeline
// reaches that value.
uint64_t DeviceImpl::submit_locked(std::span<const VkCommandBuffer> buffers, std::vector<VkCommandPool> pools,
                                   std::span<const VkSemaphore> wait, std::span<const VkSemaphore> signal) {
  std::vector<VkCommandBuffer> all;
  InFlight entry;
  if (pending != VK_NULL_HANDLE) {
    full_barrier(pending);
    vkEndCommandBuffer(pending);
    all.push_back(pending);
    entry.pools.push_back(pending_pool);
    pending = VK_NULL_HANDLE;
    pending_pool = VK_NULL_HANDLE;
  }
  all.insert(all.end(), buffers.begin(), buffers.end());
  entry.pools.insert(entry.pools.end(), pools.begin(), pools.end());

  entry.index = last_submitted + 1;
  std::vector<VkSemaphore> signals(signal.begin(), signal.end());
  signals.push_back(timeline);
  // Values for the caller's semaphores stay 0; only the last value, the timeline's, is set.
  std::vector<uint64_t> signal_values(signals.size(), 0);
  signal_values.back() = entry.index;
  // Each wait semaphore gets value 0 and blocks all stages.
  const std::vector<uint64_t> wait_values(wait.size(), 0);
  const VkTimelineSemaphoreSubmitInfo values{.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO,
                                             .waitSemaphoreValueCount = static_cast<uint32_t>(wait_values.size()),
                                             .pWaitSemaphoreValues = wait_values.data(),
                                             .signalSemaphoreValueCount = static_cast<uint32_t>(signal_values.size()),
                                             .pSignalSemaphoreValues = signal_values.data()};
  const std::vector<VkPipelineStageFlags> wait_stages(wait.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  const VkSubmitInfo info{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                          .pNext = &values,
                          .waitSemaphoreCount = static_cast<uint32_t>(wait.size()),
                          .pWaitSemaphores = wait.data(),
                          .pWaitDstStageMask = wait_stages.data(),
                          .commandBufferCount = static_cast<uint32_t>(all.size()),
                          .pCommandBuffers = all.data(),
                          .signalSemaphoreCount = static_cast<uint32_t>(signals.size()),
                          .pSignalSemaphores = signals.data()};
  if (VkResult r = vkQueueSubmit(queue, 1, &info, VK_NULL_HANDLE); r != VK_SUCCESS) {
    report(Error{fmt::format("Queue submission failed ({})", vk_result_text(r))});
  }
  // The entry is queued under its index, and work that has already finished is retired before the
  // new index is returned.
  last_submitted = entry.index;
  in_flight.push_back(std::move(entry));
  retire_locked(false);
  return last_submitted;
}

// With wait_all, first blocks until the timeline reaches last_submitted. It then reads the
// timeline, keeps completed monotone through max, and recycles the pools of every in-flight entry
// up to that value. Last it runs each deferred destruction whose index has been reached; the rest
// keep their order.
void DeviceImpl::retire_locked(bool wait_all) {
  if (wait_all && last_submitted > completed && timeline != VK_NULL_HANDLE) {
    const VkSemaphoreWaitInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
                                   .semaphoreCount = 1,
                                   .pSemaphores = &timeline,
                                   .pValues = &last_submitted};
    vkWaitSemaphores(device, &info, UINT64_MAX);
  }
  uint64_t reached = completed;
  // If reading the counter fails, completed keeps its previous value and only work already known
  // to be complete is retired.
  if (timeline != VK_NULL_HANDLE && vkGetSemaphoreCounterValue(device, timeline, &reached) == VK_SUCCESS) completed = std::max(completed, reached);
  // in_flight is in index order, so the scan stops at the first submission that has not finished.
  while (!in_flight.empty() && in_flight.front().index <= completed) {
    InFlight& front = in_flight.front();
    for (VkCommandPool p : front.pools) recycle_pool(p);
    in_flight.pop_front();
  }
  std::vector<Deferred> waiting;
  for (Deferred& d : deferred) {
    if (d.after > completed) {
      waiting.push_back(std::move(d));
    } else {
      d.destroy(device);
    }
  }
  deferred = std::move(waiting);
}

// Clamps the index to last_submitted, so asking for a submission never made waits for the last one
// instead of forever. It returns at once if that index has completed. For example, wait_for(10)
// with last_submitted 7 and completed 5 waits for 7.
void DeviceImpl::wait_for(uint64_t submission) {
  {
    std::lock_guard lock(queue_mutex);
    submission = std::min(submission, last_submitted);
    if (submission <= completed) return;
  }
  // The timeline semaphore may be waited on from any thread without the queue lock.
  const VkSemaphoreWaitInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
                                 .semaphoreCount = 1,
                                 .pSemaphores = &timeline,
                                 .pValues = &submission};
  vkWaitSemaphores(device, &info, UINT64_MAX);
  std::lock_guard lock(queue_mutex);
  // Retiring after the wait updates completed and frees the pools and deferred objects the wait
  // has finished.
  retire_locked(false);
}

namespace {

// Usages other than those listed add no Vulkan flag of their own. MapRead adds the transfer-source
// flag, the same as CopySrc.
VkBufferUsageFlags vk_buffer_usage(BufferUsages usage) {
  VkBufferUsageFlags flags = VK_BUFFER_USAGE_TRANSFER_DST_BIT;  // queue writes copy into every buffer
  if (usage.contains(BufferUsage::CopySrc) || usage.contains(BufferUsage::MapRead)) flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (usage.contains(BufferUsage::Index)) flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (usage.contains(BufferUsage::Vertex)) flags |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (usage.contains(BufferUsage::Uniform)) flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (usage.contains(BufferUsage::Storage)) flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (usage.contains(BufferUsage::Indirect)) flags |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  return flags;
}

VkImageUsageFlags vk_image_usage(TextureUsages usage) {
  VkImageUsageFlags flags = 0;
  if (usage.contains(TextureUsage::CopySrc)) flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (usage.contains(TextureUsage::CopyDst)) flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (usage.contains(TextureUsage::TextureBinding)) flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (usage.contains(TextureUsage::StorageBinding)) flags |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (usage.contains(TextureUsage::RenderAttachment)) flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return flags;
}

VkSamplerAddressMode vk_address(AddressMode mode) {
  switch (mode) {
    case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
  // This return, like the one after vk_compare's switch, covers values outside the enumeration.
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// Any mode other than Linear filters as nearest.
VkFilter vk_filter(FilterMode mode) { return mode == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

}  // namespace

VkCompareOp vk_compare(CompareFunction f) {
  switch (f) {
    case CompareFunction::Never: return VK_COMPARE_OP_NEVER;
    case CompareFunction::Less: return VK_COMPARE_OP_LESS;
    case CompareFunction::Equal: return VK_COMPARE_OP_EQUAL;
    case CompareFunction::LessEqual: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case CompareFunction::Greater: return VK_COMPARE_OP_GREATER;
    case CompareFunction::NotEqual: return VK_COMPARE_OP_NOT_EQUAL;
    case CompareFunction::GreaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case CompareFunction::Always: return VK_COMPARE_OP_ALWAYS;
  }
  return VK_COMPARE_OP_ALWAYS;
}

// Handles are captured by value because the callback may run after this object is gone.
// Destruction waits for the last submission that used the buffer.
BufferImpl::~BufferImpl() {
  if (buffer == VK_NULL_HANDLE) return;
  device->destroy_later(last_use, [b = buffer, m = memory](VkDevice d) {
    vkDestroyBuffer(d, b, nullptr);
    if (m != VK_NULL_HANDLE) vkFreeMemory(d, m, nullptr);
  });
}

TextureImpl::~TextureImpl() {
  // Textures with owned false, such as those create_texture refused, schedule no destruction.
  if (!owned || image == VK_NULL_HANDLE) return;
  device->destroy_later(last_use, [i = image, m = memory](VkDevice d) {
    vkDestroyImage(d, i, nullptr);
    if (m != VK_NULL_HANDLE) vkFreeMemory(d, m, nullptr);
  });
}

TextureViewImpl::~TextureViewImpl() {
  if (view == VK_NULL_HANDLE) return;
  // A view is destroyed through its texture's device, after the view's own last use.
  texture->device->destroy_later(last_use, [v = view](VkDevice d) { vkDestroyImageView(d, v, nullptr); });
}

SamplerImpl::~SamplerImpl() {
  if (sampler == VK_NULL_HANDLE) return;
  device->destroy_later(last_use, [s = sampler](VkDevice d) { vkDestroySampler(d, s, nullptr); });
}

}  // namespace detail

// ---- Adapter::request_device -----------------------------------------------------------------

namespace {

// The first limit that asks for more than the adapter has, as text.
std::optional<std::string> limit_beyond(const Limits& want, const Limits& have) {
// Each listed limit is one where more is better, so asking for more than the adapter has fails:
// for example, max_bind_groups 8 against 4. The macro returns from the function at the first such
// field.
#define TESSAVANE_CHECK_LIMIT(field)                                                                    \
  if (want.field > have.field)                                                                          \
    return fmt::format("Limit '{}' value {} is better than allowed {}", #field, want.field, have.field);
  TESSAVANE_CHECK_LIMIT(max_texture_dimension_1d)
  TESSAVANE_CHECK_LIMIT(max_texture_dimension_2d)
  TESSAVANE_CHECK_LIMIT(max_texture_dimension_3d)
  TESSAVANE_CHECK_LIMIT(max_texture_array_layers)
  TESSAVANE_CHECK_LIMIT(max_bind_groups)
  TESSAVANE_CHECK_LIMIT(max_sampled_textures_per_shader_stage)
  TESSAVANE_CHECK_LIMIT(max_samplers_per_shader_stage)
  TESSAVANE_CHECK_LIMIT(max_uniform_buffers_per_shader_stage)
  TESSAVANE_CHECK_LIMIT(max_uniform_buffer_binding_size)
  TESSAVANE_CHECK_LIMIT(max_vertex_buffers)
  TESSAVANE_CHECK_LIMIT(max_vertex_attributes)
  TESSAVANE_CHECK_LIMIT(max_vertex_buffer_array_stride)
  TESSAVANE_CHECK_LIMIT(max_buffer_size)
#undef TESSAVANE_CHECK_LIMIT
  if (want.min_uniform_buffer_offset_alignment < have.min_uniform_buffer_offset_alignment) {
    return fmt::format("Limit 'min_uniform_buffer_offset_alignment' value {} is better than allowed {}",
                       want.min_uniform_buffer_offset_alignment, have.min_uniform_buffer_offset_alignment);
  }
  return std::nullopt;
}

}  // namespace

// The returned future is always satisfied before it is returned. The device is created
// synchronously, and each failure sets an error through fail. The testing fault hook and the limit
// check run before any Vulkan call.
std::future<Result<std::pair<Device, Queue>>> Adapter::request_device(const DeviceDescriptor& descriptor) const {
  std::promise<Result<std::pair<Device, Queue>>> promise;
  auto future = promise.get_future();
  auto fail = [&](std::string message) {
    promise.set_value(std::unexpected(Error{std::move(message)}));
    return std::move(future);
  };
  if (testing::faults().refuse_device) return fail("The adapter refused to open a device (VK_ERROR_INITIALIZATION_FAILED)");
  if (auto beyond = limit_beyond(descriptor.required_limits, impl_->limits)) return fail(*beyond);

  const float priority = 1.0f;
  const VkDeviceQueueCreateInfo queue_info{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                           .queueFamilyIndex = impl_->queue_family,
                                           .queueCount = 1,
                                           .pQueuePriorities = &priority};
  // submit_locked and retire_locked need timeline semaphores, and begin_render_pass needs dynamic
  // rendering. The 1.3 features chain to the 1.2 features through pNext.
  VkPhysicalDeviceVulkan12Features features12{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                              .timelineSemaphore = VK_TRUE};
  VkPhysicalDeviceVulkan13Features features13{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                              .pNext = &features12,
                                              .dynamicRendering = VK_TRUE};
  std::vector<const char*> extensions;
  // The swapchain extension is requested only when the adapter reports swapchain support.
  if (impl_->swapchain) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  const VkDeviceCreateInfo info{.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                .pNext = &features13,
                                .queueCreateInfoCount = 1,
                                .pQueueCreateInfos = &queue_info,
                                .enabledExtensionCount = static_cast<uint32_t>(extensions.size()),
                                .ppEnabledExtensionNames = extensions.data()};
  auto device = std::make_shared<detail::DeviceImpl>();
  device->adapter = impl_;
  device->label = descriptor.label;
  // The device keeps the requested limits rather than the adapter's, so checks such as
  // create_buffer's size limit apply what was asked for.
  device->limits = descriptor.required_limits;
  if (VkResult r = vkCreateDevice(impl_->physical, &info, nullptr, &device->device); r != VK_SUCCESS) {
    // Resetting the handle makes the DeviceImpl destructor return early when device goes out of
    // scope.
    device->device = VK_NULL_HANDLE;
    return fail(fmt::format("The device could not be created ({})", detail::vk_result_text(r)));
  }
  // Takes queue 0 of the single family created above.
  vkGetDeviceQueue(device->device, impl_->queue_family, 0, &device->queue);
  // The timeline starts at 0; each submission signals its own index on it.
  const VkSemaphoreTypeCreateInfo timeline_type{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                                .semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE,
                                                .initialValue = 0};
  const VkSemaphoreCreateInfo timeline_info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &timeline_type};
  if (VkResult r = vkCreateSemaphore(device->device, &timeline_info, nullptr, &device->timeline); r != VK_SUCCESS) {
    return fail(fmt::format("The device could not be created ({})", detail::vk_result_text(r)));
  }
  device->name(VK_OBJECT_TYPE_DEVICE, device->device, descriptor.label);
  // The Device and the Queue share the same DeviceImpl.
  promise.set_value(std::pair{Device(device), Queue(device)});
  return future;
}

// ---- Device ----------------------------------------------------------------------------------

const std::string& Device::label() const { return impl_->label; }
const Limits& Device::limits() const { return impl_->limits; }
AdapterInfo Device::adapter_info() const { return impl_->adapter->info; }

// Setting the handler under handler_mutex pairs with report's copy. A report already in progress
// keeps the handler it read.
void Device::on_uncaptured_error(UncapturedErrorHandler handler) const {
  std::lock_guard lock(impl_->handler_mutex);
  impl_->handler = std::move(handler);
}

// Wait flushes pending queue work and blocks until everything submitted so far has finished. Any
// other mode only retires work that is already complete, without blocking.
void Device::poll(Maintain maintain) const {
  std::unique_lock lock(impl_->queue_mutex);
  if (maintain == Maintain::Wait) {
    if (impl_->pending != VK_NULL_HANDLE) impl_->submit_locked({}, {});
    const uint64_t last = impl_->last_submitted;
    // The lock is released before waiting because wait_for takes the lock itself.
    lock.unlock();
    impl_->wait_for(last);
    return;
  }
  impl_->retire_locked(false);
}

// Every failure reports and still returns a Buffer, whose handle may be VK_NULL_HANDLE; copies and
// bindings check for that handle. Size and usage are recorded even for a refused buffer.
Buffer Device::create_buffer(const BufferDescriptor& descriptor) const {
  auto buffer = std::make_shared<detail::BufferImpl>();
  buffer->device = impl_;
  buffer->label = descriptor.label;
  buffer->size = descriptor.size;
  buffer->usage = descriptor.usage;
  if (descriptor.size > impl_->limits.max_buffer_size) {
    impl_->report(Error{fmt::format("Buffer \"{}\" of {} bytes is larger than the device allows", descriptor.label,
                                    descriptor.size)});
    return Buffer(std::move(buffer));
  }
  const VkDevice d = impl_->device;
  // Vulkan does not allow zero-sized buffers, so a 0-byte request creates 4 bytes while size()
  // still reports 0.
  const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                .size = std::max<uint64_t>(descriptor.size, 4),
                                .usage = detail::vk_buffer_usage(descriptor.usage),
                                .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
  VkResult r = vkCreateBuffer(d, &info, nullptr, &buffer->buffer);
  if (r != VK_SUCCESS) {
    buffer->buffer = VK_NULL_HANDLE;
    impl_->report(Error{fmt::format("Failed to create buffer \"{}\" ({})", descriptor.label, detail::vk_result_text(r))});
    return Buffer(std::move(buffer));
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d, buffer->buffer, &req);
  // Mappable buffers prefer host-visible, coherent and cached memory, and fall back to
  // host-visible coherent memory. Other buffers prefer device-local memory and fall back to any
  // allowed type.
  const bool mappable = descriptor.usage.contains(BufferUsage::MapRead) || descriptor.usage.contains(BufferUsage::MapWrite);
  const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  const auto type = mappable ? impl_->memory_type(req.memoryTypeBits, host | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, host)
                             : impl_->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                   .allocationSize = req.size,
                                   .memoryTypeIndex = type.value_or(0)};
  // Finding no matching memory type is reported as out of device memory.
  r = type ? vkAllocateMemory(d, &alloc, nullptr, &buffer->memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (r == VK_SUCCESS) r = vkBindBufferMemory(d, buffer->buffer, buffer->memory, 0);
  // Mappable memory stays mapped over the whole allocation for the buffer's lifetime; read_mapped
  // reads through this pointer.
  if (r == VK_SUCCESS && mappable) r = vkMapMemory(d, buffer->memory, 0, VK_WHOLE_SIZE, 0, &buffer->mapped);
  if (r != VK_SUCCESS) {
    impl_->report(Error{fmt::format("Failed to allocate memory for buffer \"{}\" ({})", descriptor.label,
                                    detail::vk_result_text(r))});
    return Buffer(std::move(buffer));
  }
  impl_->name(VK_OBJECT_TYPE_BUFFER, buffer->buffer, descriptor.label);
  return Buffer(std::move(buffer));
}

// Writes through DeviceImpl::write_buffer, which skips Queue::write_buffer's COPY_DST and 4-byte
// alignment checks. That works because vk_buffer_usage always adds transfer destination. Empty
// contents make a zero-sized buffer and write nothing.
Buffer Device::create_buffer_init(const BufferInitDescriptor& descriptor) const {
  Buffer buffer = create_buffer({.label = descriptor.label,
                                 .size = descriptor.contents.size(),
                                 .usage = descriptor.usage});
  // Like a buffer mapped at creation: written whatever its usage.
  if (!descriptor.contents.empty()) impl_->write_buffer(*buffer.impl(), 0, descriptor.contents);
  return buffer;
}

const std::string& Buffer::label() const { return impl_->label; }
uint64_t Buffer::size() const { return impl_->size; }
BufferUsages Buffer::usage() const { return impl_->usage; }

// Flushes the pending queue buffer when this buffer's last use has not been submitted yet. It
// waits for that submission, then copies size() bytes out of the mapping. An unmappable buffer is
// reported and yields an empty vector.
std::vector<uint8_t> Buffer::read_mapped() const {
  if (impl_->mapped == nullptr) {
    impl_->device->report(Error{fmt::format("Buffer \"{}\" cannot be mapped for reading", impl_->label)});
    return {};
  }
  uint64_t last = 0;
  {
    std::lock_guard lock(impl_->device->queue_mutex);
    // A last_use beyond last_submitted means the buffer's latest use has not yet gone to the
    // queue.
    if (impl_->last_use > impl_->device->last_submitted && impl_->device->pending != VK_NULL_HANDLE) {
      impl_->device->submit_locked({}, {});
    }
    last = impl_->last_use;
  }
  // wait_for clamps to last_submitted, so the wait covers only work that has actually been
  // submitted.
  impl_->device->wait_for(last);
  const auto* bytes = static_cast<const uint8_t*>(impl_->mapped);
  return std::vector<uint8_t>(bytes, bytes + impl_->size);
}

// Refused descriptors and failed creations still return a Texture after reporting. Its image may
// be null, and the copy and view code checks for that.
Texture Device::create_texture(const TextureDescriptor& descriptor) const {
  auto texture = std::make_shared<detail::TextureImpl>();
  texture->device = impl_;
  texture->descriptor = descriptor;
  const Extent3d& size = descriptor.size;
  // The side limit depends on the dimension, and width and height are both compared with it. For
  // example, a 2D limit of 8192 refuses width 10000.
  const uint32_t max_dim = descriptor.dimension == TextureDimension::D3 ? impl_->limits.max_texture_dimension_3d
                           : descriptor.dimension == TextureDimension::D1 ? impl_->limits.max_texture_dimension_1d
                                                                          : impl_->limits.max_texture_dimension_2d;
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0 || size.width > max_dim ||
      size.height > max_dim || descriptor.mip_level_count == 0 || descriptor.usage.bits == 0) {
    impl_->report(Error{fmt::format("Texture \"{}\" of {}x{}x{} is invalid (the device allows {} a side)", descriptor.label,
                                    size.width, size.height, size.depth_or_array_layers, max_dim)});
    // owned = false keeps the destructor from scheduling destruction for a texture that has no
    // image.
    texture->owned = false;
    return Texture(std::move(texture));
  }
  const VkDevice d = impl_->device;
  const bool is3d = descriptor.dimension == TextureDimension::D3;
  // Listing any view format sets MUTABLE_FORMAT, so views may use a format other than the
  // texture's. 3D textures keep their depth in the extent with a single layer. Other textures use
  // depth_or_array_layers as the layer count with depth 1. sample_count is cast straight to the
  // Vulkan flag, whose bit values equal the counts 1, 2, 4 and so on.
  const VkImageCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
      .flags = descriptor.view_formats.empty() ? 0u : static_cast<VkImageCreateFlags>(VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT),
      .imageType = is3d                                              ? VK_IMAGE_TYPE_3D
                   : descriptor.dimension == TextureDimension::D1 ? VK_IMAGE_TYPE_1D
                                                                  : VK_IMAGE_TYPE_2D,
      .format = detail::vk_format(descriptor.format),
      .extent = {size.width, size.height, is3d ? size.depth_or_array_layers : 1},
      .mipLevels = descriptor.mip_level_count,
      .arrayLayers = is3d ? 1 : size.depth_or_array_layers,
      .samples = static_cast<VkSampleCountFlagBits>(descriptor.sample_count),
      .tiling = VK_IMAGE_TILING_OPTIMAL,
      // Queue writes and clears copy into every texture; every texture can have views, as in WebGPU.
      .usage = detail::vk_image_usage(descriptor.usage) | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
  VkResult r = vkCreateImage(d, &info, nullptr, &texture->image);
  if (r != VK_SUCCESS) {
    texture->image = VK_NULL_HANDLE;
    impl_->report(Error{fmt::format("Failed to create texture \"{}\" ({})", descriptor.label, detail::vk_result_text(r))});
    return Texture(std::move(texture));
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d, texture->image, &req);
  // Images prefer device-local memory and take any allowed type otherwise.
  const auto type = impl_->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                   .allocationSize = req.size,
                                   .memoryTypeIndex = type.value_or(0)};
  r = type ? vkAllocateMemory(d, &alloc, nullptr, &texture->memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (r == VK_SUCCESS) r = vkBindImageMemory(d, texture->image, texture->memory, 0);
  if (r != VK_SUCCESS) {
    impl_->report(Error{fmt::format("Failed to allocate memory for texture \"{}\" ({})", descriptor.label,
                                    detail::vk_result_text(r))});
    return Texture(std::move(texture));
  }
  impl_->name(VK_OBJECT_TYPE_IMAGE, texture->image, descriptor.label);
  // Every texture lives in the general layout; its contents start cleared to zero.
  {
    // The transition and the clear are recorded in the pending buffer under queue_mutex. They
    // therefore run before the commands of any later submission.
    std::lock_guard lock(impl_->queue_mutex);
    VkCommandBuffer cb = impl_->pending_locked();
    if (cb != VK_NULL_HANDLE) {
      detail::image_barrier(cb, texture->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
      const VkClearColorValue zero{};
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                          VK_REMAINING_ARRAY_LAYERS};
      vkCmdClearColorImage(cb, texture->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
    // last_use takes the index from next_submission_locked(). The destroy_later call in the
    // destructor then waits for that index, so the image is not destroyed while the pending clear
    // may still run.
    texture->last_use = impl_->next_submission_locked();
  }
  return Texture(std::move(texture));
}

const std::string& Texture::label() const { return impl_->descriptor.label; }
Extent3d Texture::size() const { return impl_->descriptor.size; }
TextureFormat Texture::format() const { return impl_->descriptor.format; }
TextureUsages Texture::usage() const { return impl_->descriptor.usage; }
uint32_t Texture::mip_level_count() const { return impl_->descriptor.mip_level_count; }
uint32_t Texture::sample_count() const { return impl_->descriptor.sample_count; }
TextureDimension Texture::dimension() const { return impl_->descriptor.dimension; }

// The view's format defaults to the texture's. The extent halves per base mip level with a floor
// of 1, and the shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined.
// If the texture has no image, the view is returned with a null handle.
TextureView Texture::create_view(const TextureViewDescriptor& descriptor) const {
  auto view = std::make_shared<detail::TextureViewImpl>();
  view->texture = impl_;
  view->label = descriptor.label;
  const TextureDescriptor& t = impl_->descriptor;
  view->format = descriptor.format.value_or(t.format);
  const uint32_t shift = std::min(descriptor.base_mip_level, 31u);
  view->extent = {std::max(1u, t.size.width >> shift), std::max(1u, t.size.height >> shift), t.size.depth_or_array_layers};
  if (impl_->image == VK_NULL_HANDLE) return TextureView(std::move(view));
  // A 3D texture offers exactly one array layer to its views.
  const uint32_t layers = t.dimension == TextureDimension::D3 ? 1 : t.size.depth_or_array_layers;
  // Counts default to everything from the base level or layer onward; for example, 5 mip levels
  // with base 2 gives 3. std::min keeps the subtraction from wrapping when the base lies past the
  // end, giving 0, which the check below refuses.
  const uint64_t mips = descriptor.mip_level_count.value_or(t.mip_level_count - std::min(descriptor.base_mip_level, t.mip_level_count));
  const uint64_t array_layers =
      descriptor.array_layer_count.value_or(layers - std::min(descriptor.base_array_layer, layers));
  if (mips == 0 || array_layers == 0 || descriptor.base_mip_level + mips > t.mip_level_count ||
      descriptor.base_array_layer + array_layers > layers) {
    impl_->device->report(Error{fmt::format(
        "View \"{}\" of texture \"{}\" selects mip levels {} to {} and layers {} to {}, outside the texture's {} and {}",
        descriptor.label, t.label, descriptor.base_mip_level, descriptor.base_mip_level + mips,
        descriptor.base_array_layer, descriptor.base_array_layer + array_layers, t.mip_level_count, layers)});
    return TextureView(std::move(view));
  }
  // The default view dimension follows the texture; a 2D texture with more than one layer gets a
  // 2D array view.
  const bool array = t.dimension == TextureDimension::D2 && t.size.depth_or_array_layers > 1;
  TextureViewDimension dim = descriptor.dimension.value_or(
      t.dimension == TextureDimension::D1   ? TextureViewDimension::D1
      : t.dimension == TextureDimension::D3 ? TextureViewDimension::D3
      : array                                ? TextureViewDimension::D2Array
                                             : TextureViewDimension::D2);
  view->dimension = dim;
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  switch (dim) {
    case TextureViewDimension::D1: type = VK_IMAGE_VIEW_TYPE_1D; break;
    case TextureViewDimension::D2: type = VK_IMAGE_VIEW_TYPE_2D; break;
    case TextureViewDimension::D2Array: type = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
    case TextureViewDimension::Cube: type = VK_IMAGE_VIEW_TYPE_CUBE; break;
    case TextureViewDimension::CubeArray: type = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; break;
    case TextureViewDimension::D3: type = VK_IMAGE_VIEW_TYPE_3D; break;
  }
  // Unset counts pass VK_REMAINING_* to Vulkan, which selects the same ranges as the defaults
  // validated above.
  const VkImageViewCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
      .image = impl_->image,
      .viewType = type,
      .format = detail::vk_format(view->format),
      .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, descriptor.base_mip_level,
                           descriptor.mip_level_count.value_or(VK_REMAINING_MIP_LEVELS), descriptor.base_array_layer,
                           descriptor.array_layer_count.value_or(VK_REMAINING_ARRAY_LAYERS)}};
  if (VkResult r = vkCreateImageView(impl_->device->device, &info, nullptr, &view->view); r != VK_SUCCESS) {
    view->view = VK_NULL_HANDLE;
    impl_->device->report(
        Error{fmt::format("Failed to create a view of texture \"{}\" ({})", t.label, detail::vk_result_text(r))});
    return TextureView(std::move(view));
  }
  impl_->device->name(VK_OBJECT_TYPE_IMAGE_VIEW, view->view, descriptor.label);
  return TextureView(std::move(view));
}

const std::string& TextureView::label() const { return impl_->label; }
Texture TextureView::texture() const { return Texture(impl_->texture); }

// Anisotropy is always off, with maxAnisotropy 1. Comparison is enabled only when the descriptor
// sets a compare function.
Sampler Device::create_sampler(const SamplerDescriptor& descriptor) const {
  auto sampler = std::make_shared<detail::SamplerImpl>();
  sampler->device = impl_;
  sampler->descriptor = descriptor;
  const VkSamplerCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
      .magFilter = detail::vk_filter(descriptor.mag_filter),
      .minFilter = detail::vk_filter(descriptor.min_filter),
      .mipmapMode = descriptor.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                   : VK_SAMPLER_MIPMAP_MODE_NEAREST,
      .addressModeU = detail::vk_address(descriptor.address_mode_u),
      .addressModeV = detail::vk_address(descriptor.address_mode_v),
      .addressModeW = detail::vk_address(descriptor.address_mode_w),
      .mipLodBias = 0.0f,
      .anisotropyEnable = VK_FALSE,  // anisotropy clamps above 1 are treated as 1
      .maxAnisotropy = 1.0f,
      .compareEnable = descriptor.compare ? VK_TRUE : VK_FALSE,
      .compareOp = descriptor.compare ? detail::vk_compare(*descriptor.compare) : VK_COMPARE_OP_NEVER,
      .minLod = descriptor.lod_min_clamp,
      .maxLod = descriptor.lod_max_clamp,
      .borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
      .unnormalizedCoordinates = VK_FALSE};
  if (VkResult r = vkCreateSampler(impl_->device, &info, nullptr, &sampler->sampler); r != VK_SUCCESS) {
    sampler->sampler = VK_NULL_HANDLE;
    impl_->report(Error{fmt::format("Failed to create sampler \"{}\" ({})", descriptor.label, detail::vk_result_text(r))});
    return Sampler(std::move(sampler));
  }
  impl_->name(VK_OBJECT_TYPE_SAMPLER, sampler->sampler, descriptor.label);
  return Sampler(std::move(sampler));
}

const std::string& Sampler::label() const { return impl_->descriptor.label; }
const SamplerDescriptor& Sampler::descriptor() const { return impl_->descriptor; }

// ---- Queue -----------------------------------------------------------------------------------

void Queue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) const {
  // Queue writes need COPY_DST plus an offset and size that are both multiples of 4; for example,
  // 6 bytes at offset 4 is refused. Bounds are checked in DeviceImpl::write_buffer.
  detail::BufferImpl& b = *buffer.impl();
  if (!b.usage.contains(BufferUsage::CopyDst)) {
    impl_->report(Error{fmt::format("Buffer \"{}\" cannot be written by the queue: it lacks usage COPY_DST", b.label)});
    return;
  }
  if (offset % 4 != 0 || data.size() % 4 != 0) {
    impl_->report(Error{fmt::format("Write of {} bytes at {} into buffer \"{}\" is not aligned to 4 bytes", data.size(),
                                    offset, b.label)});
    return;
  }
  impl_->write_buffer(b, offset, data);
}

// The bounds check never computes offset + size; for example, a 16-byte buffer accepts 8 bytes at
// offset 8 but not at offset 12. Of the two callbacks passed to stage, the first fills staging
// memory of data.size() bytes. The second records a copy from staging offset `at` to `offset` in
// the buffer.
void detail::DeviceImpl::write_buffer(BufferImpl& b, uint64_t offset, std::span<const uint8_t> data) {
  if (offset > b.size || data.size() > b.size - offset) {
    report(Error{fmt::format("Write of {} bytes at {} overruns buffer \"{}\" of {} bytes", data.size(), offset, b.label,
                             b.size)});
    return;
  }
  // Empty writes, and writes to buffers without a handle, are accepted silently once the bounds
  // check passes.
  if (data.empty() || b.buffer == VK_NULL_HANDLE) return;
  stage(
      data.size(), [&](uint8_t* to) { std::memcpy(to, data.data(), data.size()); },
      [&](VkCommandBuffer cb, VkBuffer staging, uint64_t at) {
        const VkBufferCopy region{at, offset, data.size()};
        vkCmdCopyBuffer(cb, staging, b.buffer, 1, &region);
      },
      b);
}

// Checks that the rectangle fits the mip level and that data holds every byte the write reads. It
// then stages only the rectangle's rows. bytes_per_row defaults to the tight row and
// rows_per_image to the height.
void Queue::write_texture(const TexelCopyTextureInfo& destination, std::span<const uint8_t> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) const {
  detail::TextureImpl& t = *destination.texture.impl();
  if (!t.descriptor.usage.contains(TextureUsage::CopyDst)) {
    impl_->report(Error{fmt::format("Texture \"{}\" cannot be written by the queue: it lacks usage COPY_DST",
                                    t.descriptor.label)});
    return;
  }
  const uint32_t bpp = bytes_per_pixel(t.descriptor.format);
  const uint64_t row = uint64_t{size.width} * bpp;
  const uint64_t bytes_per_row = layout.bytes_per_row.value_or(static_cast<uint32_t>(row));
  const uint64_t rows_per_image = layout.rows_per_image.value_or(size.height);
  const uint32_t mip_w = std::max(1u, t.descriptor.size.width >> destination.mip_level);
  const uint32_t mip_h = std::max(1u, t.descriptor.size.height >> destination.mip_level);
  // The z origin and depth are not part of this bounds check.
  const bool fits = destination.mip_level < t.descriptor.mip_level_count &&
                    uint64_t{destination.origin.x} + size.width <= mip_w &&
                    uint64_t{destination.origin.y} + size.height <= mip_h;
  // needed is one past the last byte read: offset, plus every image but the last at full image
  // stride, plus every row but the last at row stride, plus one tight row. For example, width 2 at
  // 4 bytes per pixel (row 8), bytes_per_row 16, height 2, rows_per_image 2, 2 layers and offset 0
  // gives 0 + 32 + 16 + 8 = 56.
  const uint64_t needed = size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0
                              ? 0
                              : layout.offset + bytes_per_row * rows_per_image * (size.depth_or_array_layers - 1) +
                                    bytes_per_row * (size.height - 1) + row;
  // bytes_per_row must be at least the tight row and a multiple of the pixel size, and
  // rows_per_image must be at least the copy height.
  if (!fits || bytes_per_row < row || bytes_per_row % bpp != 0 || rows_per_image < size.height || needed > data.size()) {
    impl_->report(Error{fmt::format("Texture write of {}x{} into \"{}\" does not fit its data or the texture",
                                    size.width, size.height, t.descriptor.label)});
    return;
  }
  // A write with a zero extent is accepted and does nothing.
  if (needed == 0 || t.image == VK_NULL_HANDLE) return;
  // Only the rows of the written rectangle go to the GPU, packed tightly: a write costs in
  // proportion to its area, whatever the stride of the data it comes from.
  const uint64_t layers = size.depth_or_array_layers;
  const uint64_t packed = row * size.height * layers;
  // With tight rows, and either one layer or images that follow each other directly, the source
  // already has the packed layout and one memcpy suffices. In the example above, packed = 8 * 2 *
  // 2 = 32 bytes.
  const bool contiguous = bytes_per_row == row && (layers == 1 || rows_per_image == size.height);
  const uint8_t* from = data.data() + layout.offset;
  const bool is3d = t.descriptor.dimension == TextureDimension::D3;
  impl_->stage(
      packed,
      [&](uint8_t* to) {
        if (contiguous) {
          std::memcpy(to, from, packed);
          return;
        }
        // Row y of layer z goes to packed offset (z * height + y) * row. In the example, layer 1
        // row 0 is read from byte 32 and written at byte 16.
        for (uint64_t z = 0; z < layers; ++z) {
          for (uint64_t y = 0; y < size.height; ++y) {
            std::memcpy(to + (z * size.height + y) * row, from + z * bytes_per_row * rows_per_image + y * bytes_per_row,
                        row);
          }
        }
      },
      [&](VkCommandBuffer cb, VkBuffer staging, uint64_t at) {
        // bufferRowLength and bufferImageHeight equal the copy size because the staged data is
        // packed tightly.
        const VkBufferImageCopy region{
            .bufferOffset = at,
            .bufferRowLength = size.width,
            .bufferImageHeight = size.height,
            .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, destination.mip_level, is3d ? 0 : destination.origin.z,
                                 is3d ? 1 : size.depth_or_array_layers},
            .imageOffset = {static_cast<int32_t>(destination.origin.x), static_cast<int32_t>(destination.origin.y),
                            is3d ? static_cast<int32_t>(destination.origin.z) : 0},
            .imageExtent = {size.width, size.height, is3d ? size.depth_or_array_layers : 1}};
        vkCmdCopyBufferToImage(cb, staging, t.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
      },
      t);
}

// Invalid command buffers are reported and skipped, and the rest are still submitted. Each valid
// buffer is marked submitted and gives up its pool. The encoder's destructor then leaves the pool
// alone, and retire_locked recycles it once the submission finishes. Returns the submission's
// index.
uint64_t Queue::submit(std::vector<CommandBuffer> command_buffers) const {
  std::vector<VkCommandBuffer> buffers;
  std::vector<VkCommandPool> pools;
  std::vector<std::shared_ptr<detail::CommandEncoderImpl>> encoders;
  for (const CommandBuffer& c : command_buffers) {
    const auto& e = c.impl();
    if (!e || !e->finished || e->submitted || e->cb == VK_NULL_HANDLE) {
      impl_->report(Error{fmt::format("Command buffer \"{}\" cannot be submitted (unfinished or already submitted)",
                                      e ? e->label : std::string())});
      continue;
    }
    e->submitted = true;
    buffers.push_back(e->cb);
    pools.push_back(std::exchange(e->pool, VK_NULL_HANDLE));
    encoders.push_back(e);
  }
  // Released after the lock: dropping the last reference to an object takes the queue lock.
  std::vector<std::shared_ptr<detail::Tracked>> used;
  for (const auto& e : encoders) {
    used.insert(used.end(), e->used.begin(), e->used.end());
    e->used.clear();
  }
  // Objects the encoders used are marked with next_submission_locked()'s index under the same lock
  // the submission itself runs under.
  std::lock_guard lock(impl_->queue_mutex);
  const uint64_t index = impl_->next_submission_locked();
  for (const auto& u : used) u->mark_used(index);
  return impl_->submit_locked(buffers, std::move(pools));
}

}  // namespace platform::gpu
