#pragma once
// The Vulkan objects behind the GPU layer's handles. Private to the layer.

#include <vulkan/vulkan.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/testing.hpp"

namespace platform::gpu::testing::detail_access {
std::optional<SurfaceError::Kind> next_surface_failure();
void add_validation_message(std::string message);
bool validation_wanted();
}  // namespace platform::gpu::testing::detail_access

namespace platform::gpu::detail {

inline constexpr std::string_view kTarget = "platform::gpu";

std::string vk_result_text(VkResult result);

// A binding that a shader entry point uses; for a buffer, the least number of bytes it reads.
struct ShaderBinding {
  uint32_t group = 0;
  uint32_t binding = 0;
  bool buffer = false;
  uint64_t min_size = 0;
};
std::vector<ShaderBinding> reflect_bindings(std::span<const uint32_t> spirv);
VkFormat vk_format(TextureFormat format);
std::optional<TextureFormat> from_vk_format(VkFormat format);

struct InstanceImpl {
  Backends backends;
  // The back ends over which this instance's Vulkan adapters are offered.
  Backends adapter_backends;
  VkInstance instance = VK_NULL_HANDLE;
  std::string vulkan_error;  // why there is no Vulkan instance, when there is none
  bool validation = false;
  bool xlib_surface = false;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;

  InstanceImpl() = default;
  InstanceImpl(const InstanceImpl&) = delete;
  InstanceImpl& operator=(const InstanceImpl&) = delete;
  ~InstanceImpl();
};

struct AdapterImpl {
  std::shared_ptr<InstanceImpl> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  AdapterInfo info;
  Limits limits;
  uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  bool swapchain = false;
};

// Something that GPU work can use: it records the last submission that did, so that its Vulkan
// objects are destroyed only after that submission has completed.
struct Tracked {
  std::atomic<uint64_t> last_use{0};
  virtual ~Tracked() = default;
  virtual void mark_used(uint64_t submission) {
    uint64_t seen = last_use.load();
    while (seen < submission && !last_use.compare_exchange_weak(seen, submission)) {
    }
  }
};

struct DeviceImpl;
struct BufferImpl;

// The host memory that queue writes pass through: a few persistently mapped buffers ("chunks"),
// each handed out front to back to the writes of the pending submission and the ones after it,
// and rewound once the GPU has finished every submission that read from it. A write larger than
// any chunk has free gets a new chunk, so after the first frames no write allocates. All calls
// are made under the device's queue lock; the bytes themselves may be copied in without it.
class StagingPool {
 public:
  struct Chunk {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
    uint64_t size = 0;
    uint64_t head = 0;      // the first free byte
    uint64_t last_use = 0;  // the last submission that reads from the chunk
    uint32_t writers = 0;   // writes reserved but not yet recorded
  };
  struct Slice {
    Chunk* chunk = nullptr;
    uint64_t offset = 0;
    uint8_t* data = nullptr;
  };

  // Reserves `size` bytes for a write that goes into submission `submission` or a later one.
  // Returns an empty slice (after reporting) when no memory could be had.
  Slice reserve_locked(DeviceImpl& device, uint64_t size, uint64_t submission);
  // The write is recorded into `submission`: the slice may be reused once that has completed.
  static void recorded_locked(const Slice& slice, uint64_t submission);
  // Rewinds the chunks whose readers have all completed.
  void retire_locked(uint64_t completed);
  void destroy(VkDevice device);
  uint64_t bytes() const;  // the memory held, for tests
  std::size_t chunk_count() const { return chunks_.size(); }

 private:
  std::vector<std::unique_ptr<Chunk>> chunks_;
};

struct DeviceImpl : std::enable_shared_from_this<DeviceImpl> {
  std::shared_ptr<AdapterImpl> adapter;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::string label;
  Limits limits;

  std::mutex handler_mutex;
  UncapturedErrorHandler handler;

  // Queue state, all under queue_mutex: submissions, in-flight work, deferred destruction and
  // the open command buffer that collects queue writes until the next submission.
  std::mutex queue_mutex;
  uint64_t last_submitted = 0;
  uint64_t completed = 0;
  // Submission n signals the timeline semaphore with the value n.
  VkSemaphore timeline = VK_NULL_HANDLE;
  struct InFlight {
    uint64_t index = 0;
    std::vector<VkCommandPool> pools;
  };
  std::deque<InFlight> in_flight;
  struct Deferred {
    uint64_t after = 0;
    std::function<void(VkDevice)> destroy;
  };
  std::vector<Deferred> deferred;
  VkCommandPool pending_pool = VK_NULL_HANDLE;
  VkCommandBuffer pending = VK_NULL_HANDLE;
  StagingPool staging;

  std::mutex pool_mutex;
  std::vector<VkCommandPool> free_pools;

  DeviceImpl() = default;
  DeviceImpl(const DeviceImpl&) = delete;
  DeviceImpl& operator=(const DeviceImpl&) = delete;
  ~DeviceImpl();

  void report(Error error);
  void name(VkObjectType type, uint64_t handle, const std::string& label) const;
  template <class H>
  void name(VkObjectType type, H handle, const std::string& label) const {
    name(type, reinterpret_cast<uint64_t>(handle), label);
  }
  // Runs `destroy` once submission `after` has completed (at once when it has).
  void destroy_later(uint64_t after, std::function<void(VkDevice)> destroy);
  std::optional<uint32_t> memory_type(uint32_t bits, VkMemoryPropertyFlags wanted, VkMemoryPropertyFlags fallback) const;

  // Command pools with one primary command buffer each; recycled once their work is done.
  std::pair<VkCommandPool, VkCommandBuffer> acquire_pool();
  void recycle_pool(VkCommandPool pool);

  // Under queue_mutex: the command buffer that queue writes go into, begun on first use.
  VkCommandBuffer pending_locked();
  // A queue write into a buffer, checked for its range only.
  void write_buffer(BufferImpl& buffer, uint64_t offset, std::span<const uint8_t> data);
  // Copies `data` into staging memory and records, into the pending command buffer, a copy from
  // there to what `record` names. `pack` writes the bytes (by default a plain copy of `data`).
  // Returns false when nothing was recorded.
  bool stage(uint64_t size, const std::function<void(uint8_t*)>& pack,
             const std::function<void(VkCommandBuffer, VkBuffer, uint64_t)>& record, Tracked& target);
  // Under queue_mutex: submits the pending writes followed by `buffers`.
  uint64_t submit_locked(std::span<const VkCommandBuffer> buffers, std::vector<VkCommandPool> pools,
                         std::span<const VkSemaphore> wait = {}, std::span<const VkSemaphore> signal = {});
  void retire_locked(bool wait_all);
  void wait_for(uint64_t submission);
  uint64_t next_submission_locked() const { return last_submitted + 1; }
};

// Records a barrier that orders everything before it against everything after it.
void full_barrier(VkCommandBuffer cb);
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to);

struct BufferImpl : Tracked {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  uint64_t size = 0;
  BufferUsages usage;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  ~BufferImpl() override;
};

struct TextureImpl : Tracked {
  std::shared_ptr<DeviceImpl> device;
  TextureDescriptor descriptor;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;  // none for a swapchain's images
  bool owned = true;
  ~TextureImpl() override;
};

struct TextureViewImpl : Tracked {
  std::shared_ptr<TextureImpl> texture;
  std::string label;
  VkImageView view = VK_NULL_HANDLE;
  Extent3d extent;  // of the viewed mip level
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureViewDimension dimension = TextureViewDimension::D2;
  void mark_used(uint64_t submission) override {
    Tracked::mark_used(submission);
    texture->mark_used(submission);
  }
  ~TextureViewImpl() override;
};

struct SamplerImpl : Tracked {
  std::shared_ptr<DeviceImpl> device;
  SamplerDescriptor descriptor;
  VkSampler sampler = VK_NULL_HANDLE;
  ~SamplerImpl() override;
};

struct BindGroupLayoutImpl : Tracked {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  ~BindGroupLayoutImpl() override;
};

struct BindGroupImpl : Tracked {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::shared_ptr<BindGroupLayoutImpl> layout;
  std::vector<std::shared_ptr<Tracked>> resources;
  std::vector<std::pair<uint32_t, uint64_t>> buffer_sizes;  // binding, bytes bound
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  void mark_used(uint64_t submission) override {
    Tracked::mark_used(submission);
    layout->mark_used(submission);
    for (auto& r : resources) r->mark_used(submission);
  }
  ~BindGroupImpl() override;
};

struct PipelineLayoutImpl : Tracked {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  void mark_used(uint64_t submission) override {
    Tracked::mark_used(submission);
    for (auto& g : groups) g->mark_used(submission);
  }
  ~PipelineLayoutImpl() override;
};

struct ShaderModuleImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::optional<Error> error;
  struct Entry {
    std::string name;
    ShaderStage stage;
    std::string spirv_name;
    VkShaderModule module = VK_NULL_HANDLE;
    std::vector<ShaderBinding> bindings;
  };
  std::vector<Entry> entries;
  const Entry* find(std::string_view name, ShaderStage stage) const;
  ~ShaderModuleImpl();
};

struct RenderPipelineImpl : Tracked {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::shared_ptr<PipelineLayoutImpl> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<std::optional<TextureFormat>> targets;
  uint32_t vertex_buffers = 0;
  // Buffers whose layout entry names no minimum size: checked against the bound size at draws.
  std::vector<ShaderBinding> buffer_sizes;
  void mark_used(uint64_t submission) override {
    Tracked::mark_used(submission);
    layout->mark_used(submission);
  }
  ~RenderPipelineImpl() override;
};

struct CommandEncoderImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<Tracked>> used;
  bool in_pass = false;
  bool finished = false;
  bool submitted = false;
  ~CommandEncoderImpl();
};

struct RenderPassImpl {
  std::shared_ptr<CommandEncoderImpl> encoder;
  std::string label;
  std::vector<std::optional<TextureFormat>> formats;  // of the colour attachments
  uint32_t vertex_slots = 0;                          // the vertex buffer slots set
  uint32_t width = 0;
  uint32_t height = 0;
  std::shared_ptr<RenderPipelineImpl> pipeline;
  std::array<std::shared_ptr<BindGroupImpl>, 8> groups{};
  uint32_t dirty_groups = 0;
  bool ended = false;
  bool labelled = false;
  void flush_bind_groups();
  // Whether the pipeline's bind groups and vertex buffers are in place; reports what is not.
  bool ready_to_draw(const char* what);
  void end();
};

}  // namespace platform::gpu::detail
