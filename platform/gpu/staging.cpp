// The staging pool that queue writes pass through.

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "platform/gpu/internal.hpp"

namespace platform::gpu::detail {
namespace {

// Offsets into a chunk stay aligned for any texel copy (Vulkan wants the texel size and 4).
constexpr uint64_t kAlignment = 16;
// New chunks are at least 4 MiB. A larger write gets the next power of two.
constexpr uint64_t kMinChunk = uint64_t{4} << 20;
// Idle chunks beyond this much memory are given back.
constexpr uint64_t kKeep = uint64_t{64} << 20;
// Writes up to this size are copied in under the queue lock; larger ones without it.
constexpr uint64_t kSmallWrite = uint64_t{64} << 10;

// Rounds up to a multiple of 16 (20 becomes 32, 16 stays 16). The mask works only because
// kAlignment is a power of two.
uint64_t align_up(uint64_t n) { return (n + kAlignment - 1) & ~(kAlignment - 1); }

// Frees the buffer and then its memory, and resets the chunk to its default value.
void free_chunk(VkDevice device, StagingPool::Chunk& chunk) {
  if (chunk.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, chunk.buffer, nullptr);
  if (chunk.memory != VK_NULL_HANDLE) vkFreeMemory(device, chunk.memory, nullptr);
  chunk = {};
}

}  // namespace

// The caller holds the queue mutex. Each chunk hands out slices by moving head forward, and head
// only returns to 0 when the whole chunk is retired. A 1-byte request takes 16 bytes. On failure
// an empty slice with a null chunk is returned.
StagingPool::Slice StagingPool::reserve_locked(DeviceImpl& device, uint64_t size, uint64_t submission) {
  size = align_up(std::max<uint64_t>(size, 4));
  // Retiring first lets chunks whose work has completed be reused before a new one is allocated.
  retire_locked(device.completed);
  Chunk* found = nullptr;
  for (auto& c : chunks_) {
    // First fit, in the order the chunks were made.
    if (c->size - c->head >= size) {
      found = c.get();
      break;
    }
  }
  if (found == nullptr) {
    // Idle chunks too small for this write go first when memory is plentiful.
    uint64_t held = bytes();
    std::erase_if(chunks_, [&](const std::unique_ptr<Chunk>& c) {
      // Frees only while more than 64 MiB is held, and only chunks that are idle (no writers,
      // rewound) and too small for this request; held drops as each one goes.
      if (held <= kKeep || c->writers != 0 || c->head != 0 || c->size >= size) return false;
      held -= c->size;
      free_chunk(device.device, *c);
      return true;
    });
    auto chunk = std::make_unique<Chunk>();
    // A 5 MiB write gets an 8 MiB chunk; a 100 KiB write gets 4 MiB.
    chunk->size = std::max(kMinChunk, std::bit_ceil(size));
    const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  .size = chunk->size,
                                  .usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                  .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
    VkResult r = vkCreateBuffer(device.device, &info, nullptr, &chunk->buffer);
    if (r == VK_SUCCESS) {
      VkMemoryRequirements req;
      vkGetBufferMemoryRequirements(device.device, chunk->buffer, &req);
      const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      // Host-visible, coherent memory lets the mapped pointer be written with no flush.
      const auto type = device.memory_type(req.memoryTypeBits, host, host);
      const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                       .allocationSize = req.size,
                                       .memoryTypeIndex = type.value_or(0)};
      // Having no suitable memory type is reported as out of device memory.
      r = type ? vkAllocateMemory(device.device, &alloc, nullptr, &chunk->memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
      void* mapped = nullptr;
      if (r == VK_SUCCESS) r = vkBindBufferMemory(device.device, chunk->buffer, chunk->memory, 0);
      if (r == VK_SUCCESS) r = vkMapMemory(device.device, chunk->memory, 0, VK_WHOLE_SIZE, 0, &mapped);
      // The memory stays mapped for the chunk's whole life; every slice's data points into it.
      chunk->mapped = static_cast<uint8_t*>(mapped);
    }
    if (r != VK_SUCCESS) {
      // Frees whatever part was created before the failure.
      free_chunk(device.device, *chunk);
      device.report(Error{fmt::format("Failed to allocate {} bytes of staging memory ({})", size, vk_result_text(r))});
      return {};
    }
    device.name(VK_OBJECT_TYPE_BUFFER, chunk->buffer, "Staging Memory");
    found = chunk.get();
    chunks_.push_back(std::move(chunk));
  }
  Slice slice{found, found->head, found->mapped + found->head};
  found->head += size;
  // last_use is the latest submission that may read the chunk. retire_locked rewinds the chunk
  // only once completed reaches it.
  found->last_use = std::max(found->last_use, submission);
  // A chunk with a slice that is reserved but not yet recorded is neither rewound nor freed.
  ++found->writers;
  return slice;
}

// Pairs with reserve_locked: each reserved slice must come here exactly once, or its chunk can
// never be rewound.
void StagingPool::recorded_locked(const Slice& slice, uint64_t submission) {
  slice.chunk->last_use = std::max(slice.chunk->last_use, submission);
  --slice.chunk->writers;
}

void StagingPool::retire_locked(uint64_t completed) {
  for (auto& c : chunks_) {
    // One pending slice keeps the whole chunk from being rewound. Memory is kept, not freed.
    if (c->writers == 0 && c->last_use <= completed) c->head = 0;
  }
}

void StagingPool::destroy(VkDevice device) {
  for (auto& c : chunks_) free_chunk(device, *c);
  chunks_.clear();
}

uint64_t StagingPool::bytes() const {
  uint64_t total = 0;
  for (const auto& c : chunks_) total += c->size;
  return total;
}

// Reserves a staging slice, fills it with pack, then records a copy from it into the target.
// Returns false when no staging memory or no command buffer could be had.
bool DeviceImpl::stage(uint64_t size, const std::function<void(uint8_t*)>& pack,
                       const std::function<void(VkCommandBuffer, VkBuffer, uint64_t)>& record, Tracked& target) {
  std::unique_lock lock(queue_mutex);
  // The slice is tagged with the submission its copy will join, so it cannot be rewound before
  // that work completes.
  StagingPool::Slice slice = staging.reserve_locked(*this, size, next_submission_locked());
  if (slice.chunk == nullptr) return false;
  if (size > kSmallWrite) {
    // Other threads may write and submit meanwhile: the reservation keeps the slice.
    lock.unlock();
    // Large packs run unlocked so a long copy does not hold up other users of the queue.
    pack(slice.data);
    lock.lock();
  } else {
    pack(slice.data);
  }
  VkCommandBuffer cb = pending_locked();
  // Read after relocking, because the pending submission may have moved on while the lock was
  // released.
  const uint64_t submission = next_submission_locked();
  if (cb != VK_NULL_HANDLE) {
    full_barrier(cb);  // after earlier writes and clears of the same object
    record(cb, slice.chunk->buffer, slice.offset);
    target.mark_used(submission);
  }
  // Runs even when nothing was recorded, so that the writer count still drops.
  StagingPool::recorded_locked(slice, submission);
  return cb != VK_NULL_HANDLE;
}

}  // namespace platform::gpu::detail

namespace platform::gpu::testing {
// Total size of all chunks, idle ones included, read under the queue mutex.
uint64_t staging_bytes(const Device& device) {
  std::lock_guard lock(device.impl()->queue_mutex);
  return device.impl()->staging.bytes();
}
}  // namespace platform::gpu::testing
