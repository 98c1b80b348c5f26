#pragma once
// A test seam for the GPU layer: process-wide faults that make the layer behave as on machines
// without a usable GPU, and the sink of validation-layer messages.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/gpu.hpp"

namespace platform::gpu::testing {

struct Faults {
  // The back ends that offer this machine's Vulkan adapters. Unset: Vulkan alone. An empty set
  // leaves the machine without any adapter; {Gl} offers them on OpenGL only.
  std::optional<Backends> adapter_backends{};
  // No adapter can present to any surface.
  bool incompatible_surfaces = false;
  // Surface creation is refused.
  bool refuse_surface = false;
  // Device requests are refused.
  bool refuse_device = false;
  // The next surface-texture requests fail with these, one each, in order.
  std::deque<SurfaceError::Kind> surface_texture_failures{};
  // Headless surfaces configured while this is more than 1 hand out this many textures in turn,
  // each keeping what it was last presented with, as a window's swapchain does.
  uint32_t headless_surface_textures = 1;
};

void set_faults(Faults faults);
Faults faults();

// Sets faults for a scope and restores the previous ones at its end.
class ScopedFaults {
 public:
  explicit ScopedFaults(Faults faults);
  ~ScopedFaults();
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;

 private:
  Faults previous_{};
};

// Validation: with TESSAVANE_GPU_VALIDATION=1 in the environment (or the instance's validation
// flag), every instance runs under the Khronos validation layer and its warnings and errors are
// collected here.
void enable_validation_for_process();
bool validation_available();
std::vector<std::string> take_validation_messages();

// The staging memory that the device holds for queue writes.
uint64_t staging_bytes(const Device& device);

}  // namespace platform::gpu::testing
