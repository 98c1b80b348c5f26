// Bind-group layouts, bind groups and pipeline layouts.

#include <algorithm>

#include <fmt/format.h>

#include "platform/gpu/internal.hpp"

namespace platform::gpu {
namespace detail {
namespace {

// Merges the lambdas below into a single visitor for std::visit.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Only the vertex and fragment bits are translated; a set with neither gives zero flags.
VkShaderStageFlags vk_stages(ShaderStages stages) {
  VkShaderStageFlags flags = 0;
  if (stages.contains(ShaderStage::Vertex)) flags |= VK_SHADER_STAGE_VERTEX_BIT;
  if (stages.contains(ShaderStage::Fragment)) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
  return flags;
}

// A uniform buffer with a dynamic offset gives UNIFORM_BUFFER_DYNAMIC; samplers and textures each
// map to one type whatever their other settings.
VkDescriptorType descriptor_type(const BindingType& type) {
  return std::visit(Overloaded{
                        [](const binding::Buffer& b) {
                          if (b.type == BufferBindingType::Uniform) {
                            return b.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                                        : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
                          }
                          // Every buffer binding type other than Uniform becomes a storage buffer
                          // descriptor.
                          return b.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                                      : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                        },
                        [](const binding::Sampler&) { return VK_DESCRIPTOR_TYPE_SAMPLER; },
                        [](const binding::Texture&) { return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE; },
                    },
                    type);
}

}  // namespace

// Destruction waits until the device is done with last_use; the handle is captured by value
// because this object is gone by then. A failed create left a null handle, so nothing is queued.
BindGroupLayoutImpl::~BindGroupLayoutImpl() {
  if (layout == VK_NULL_HANDLE) return;
  device->destroy_later(last_use, [l = layout](VkDevice d) { vkDestroyDescriptorSetLayout(d, l, nullptr); });
}

// If the pool was made but the set was not, s is null and only the pool is destroyed.
BindGroupImpl::~BindGroupImpl() {
  if (pool == VK_NULL_HANDLE) return;
  // The set is freed on its own before its pool: some drivers keep a set's debug name otherwise.
  device->destroy_later(last_use, [p = pool, s = set](VkDevice d) {
    if (s != VK_NULL_HANDLE) vkFreeDescriptorSets(d, p, 1, &s);
    vkDestroyDescriptorPool(d, p, nullptr);
  });
}

PipelineLayoutImpl::~PipelineLayoutImpl() {
  if (layout == VK_NULL_HANDLE) return;
  device->destroy_later(last_use, [l = layout](VkDevice d) { vkDestroyPipelineLayout(d, l, nullptr); });
}

}  // namespace detail

// The entries are kept for create_bind_group to check against. On failure an error is reported and
// a layout with a null handle is still returned; create_bind_group and create_pipeline_layout
// refuse such a layout.
BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const {
  auto layout = std::make_shared<detail::BindGroupLayoutImpl>();
  layout->device = impl_;
  layout->label = descriptor.label;
  layout->entries = descriptor.entries;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const BindGroupLayoutEntry& e : descriptor.entries) {
    bindings.push_back({.binding = e.binding,
                        .descriptorType = detail::descriptor_type(e.type),
                        .descriptorCount = e.count.value_or(1),
                        .stageFlags = detail::vk_stages(e.visibility)});
  }
  const VkDescriptorSetLayoutCreateInfo info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                                             .bindingCount = static_cast<uint32_t>(bindings.size()),
                                             .pBindings = bindings.data()};
  if (VkResult r = vkCreateDescriptorSetLayout(impl_->device, &info, nullptr, &layout->layout); r != VK_SUCCESS) {
    // The handle is forced to null so the destructor and later checks treat this layout as
    // invalid.
    layout->layout = VK_NULL_HANDLE;
    impl_->report(Error{fmt::format("Failed to create bind group layout \"{}\" ({})", descriptor.label,
                                    detail::vk_result_text(r))});
    return BindGroupLayout(std::move(layout));
  }
  impl_->name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, layout->layout, descriptor.label);
  return BindGroupLayout(std::move(layout));
}

const std::string& BindGroupLayout::label() const { return impl_->label; }
const std::vector<BindGroupLayoutEntry>& BindGroupLayout::entries() const { return impl_->entries; }

// Every entry is checked against the layout first; the first mismatch is reported and a group with
// no pool or set is returned. Only when all pass is a one-set pool made and the descriptors
// written.
BindGroup Device::create_bind_group(const BindGroupDescriptor& descriptor) const {
  auto group = std::make_shared<detail::BindGroupImpl>();
  group->device = impl_;
  group->label = descriptor.label;
  // The group shares the layout's impl, keeping the layout alive as long as the group.
  group->layout = descriptor.layout.impl();
  if (!group->layout || group->layout->layout == VK_NULL_HANDLE) {
    impl_->report(Error{fmt::format("Bind group \"{}\" has no valid layout", descriptor.label)});
    return BindGroup(std::move(group));
  }
  const auto& entries = group->layout->entries;

  // Check every entry against the layout before touching Vulkan.
  std::vector<VkDescriptorPoolSize> sizes;
  // Pool sizes come from the layout, one per layout entry, not from the descriptor.
  for (const BindGroupLayoutEntry& e : entries) {
    sizes.push_back({detail::descriptor_type(e.type), e.count.value_or(1)});
  }
  // Counts must match; since unknown and repeated bindings are refused below, equal counts mean
  // each distinct layout binding gets exactly one resource.
  if (descriptor.entries.size() != entries.size()) {
    impl_->report(Error{fmt::format("Bind group \"{}\" has {} entries where its layout \"{}\" has {}", descriptor.label,
                                    descriptor.entries.size(), group->layout->label, entries.size())});
    return BindGroup(std::move(group));
  }
  // Both arrays are sized up front and indexed by i, so the pointers stored in writes stay valid;
  // growing them would move their elements.
  std::vector<VkDescriptorBufferInfo> buffer_infos(descriptor.entries.size());
  std::vector<VkDescriptorImageInfo> image_infos(descriptor.entries.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (size_t i = 0; i < descriptor.entries.size(); ++i) {
    const BindGroupEntry& entry = descriptor.entries[i];
    const BindGroupLayoutEntry* slot = nullptr;
    for (const auto& e : entries) {
      // If the layout repeats a binding number, the last such entry is used.
      if (e.binding == entry.binding) slot = &e;
    }
    const char* mismatch = nullptr;
    std::string detail_text;
    VkWriteDescriptorSet write{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                               .dstBinding = entry.binding,
                               .descriptorCount = 1};
    if (slot == nullptr) {
      mismatch = "no such binding in the layout";
    } else if (std::any_of(descriptor.entries.begin(), descriptor.entries.begin() + i,
                           [&](const BindGroupEntry& e) { return e.binding == entry.binding; })) {
      mismatch = "bound twice";
    } else if (auto* b = std::get_if<BufferBinding>(&entry.resource)) {
      const auto* want = std::get_if<binding::Buffer>(&slot->type);
      if (want == nullptr || !b->buffer || b->buffer.impl()->buffer == VK_NULL_HANDLE) {
        mismatch = "a buffer where the layout wants something else";
      } else {
        const detail::BufferImpl& buffer = *b->buffer.impl();
        const bool uniform = want->type == BufferBindingType::Uniform;
        // Without a size the binding runs from offset to the buffer's end: offset 64 in a 256-byte
        // buffer gives 192. An offset past the end gives 0, which is refused below.
        const uint64_t size = b->size.value_or(b->offset <= buffer.size ? buffer.size - b->offset : 0);
        const uint32_t alignment = impl_->limits.min_uniform_buffer_offset_alignment;
        if (!buffer.usage.contains(uniform ? BufferUsage::Uniform : BufferUsage::Storage)) {
          detail_text = fmt::format("buffer \"{}\" lacks usage {}", buffer.label, uniform ? "UNIFORM" : "STORAGE");
        } else if (size == 0 || b->offset > buffer.size || size > buffer.size - b->offset) {
          detail_text = fmt::format("{} bytes at {} are outside buffer \"{}\" of {} bytes", size, b->offset, buffer.label,
                                    buffer.size);
        } else if (alignment != 0 && b->offset % alignment != 0) {
          detail_text = fmt::format("offset {} is not a multiple of {}", b->offset, alignment);
        } else if (size < want->min_binding_size.value_or(0)) {
          // min_binding_size is dereferenced only here, which is reached only when it holds a
          // value above size.
          detail_text = fmt::format("{} bytes are fewer than the layout's minimum of {}", size, *want->min_binding_size);
        } else if (uniform && size > impl_->limits.max_uniform_buffer_binding_size) {
          detail_text = fmt::format("{} bytes are more than a uniform binding may have ({})", size,
                                    impl_->limits.max_uniform_buffer_binding_size);
        } else {
          buffer_infos[i] = {buffer.buffer, b->offset, size};
          write.pBufferInfo = &buffer_infos[i];
          // The group holds the buffer's impl so the buffer lives as long as the group.
          group->resources.push_back(b->buffer.impl());
          group->buffer_sizes.emplace_back(entry.binding, size);
        }
      }
    } else if (auto* s = std::get_if<Sampler>(&entry.resource)) {
      const auto* want = std::get_if<binding::Sampler>(&slot->type);
      if (want == nullptr || !*s || s->impl()->sampler == VK_NULL_HANDLE) {
        mismatch = "a sampler where the layout wants something else";
      } else if ((want->type == SamplerBindingType::Comparison) != s->descriptor().compare.has_value()) {
        detail_text = fmt::format("sampler \"{}\" is {}a comparison sampler", s->label(),
                                  s->descriptor().compare ? "" : "not ");
      } else if (want->type == SamplerBindingType::NonFiltering &&
                 (s->descriptor().mag_filter == FilterMode::Linear || s->descriptor().min_filter == FilterMode::Linear ||
                  s->descriptor().mipmap_filter == FilterMode::Linear)) {
        detail_text = fmt::format("sampler \"{}\" filters where the layout wants a non-filtering one", s->label());
      } else {
        // A sampler descriptor uses only the sampler field of the image info.
        image_infos[i] = {s->impl()->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        write.pImageInfo = &image_infos[i];
        group->resources.push_back(s->impl());
      }
    } else if (auto* v = std::get_if<TextureView>(&entry.resource)) {
      const auto* want = std::get_if<binding::Texture>(&slot->type);
      if (want == nullptr || !*v || v->impl()->view == VK_NULL_HANDLE) {
        mismatch = "a texture view that the layout's entry cannot take";
      } else if (!v->impl()->texture->descriptor.usage.contains(TextureUsage::TextureBinding)) {
        detail_text = fmt::format("texture \"{}\" lacks usage TEXTURE_BINDING", v->impl()->texture->descriptor.label);
      } else if (v->impl()->dimension != want->view_dimension) {
        detail_text = fmt::format("the view of texture \"{}\" has another dimension than the layout's",
                                  v->impl()->texture->descriptor.label);
      } else if (want->sample_type != TextureSampleType::Float && want->sample_type != TextureSampleType::UnfilterableFloat) {
        detail_text = fmt::format("texture \"{}\" of format {} cannot be sampled as the layout's sample type",
                                  v->impl()->texture->descriptor.label, format_name(v->impl()->format));
      } else {
        // Sampled views are written in the GENERAL image layout.
        image_infos[i] = {VK_NULL_HANDLE, v->impl()->view, VK_IMAGE_LAYOUT_GENERAL};
        write.pImageInfo = &image_infos[i];
        group->resources.push_back(v->impl());
      }
    }
    // detail_text lives until the end of this loop pass, so its c_str stays valid through the
    // report below.
    if (!detail_text.empty()) mismatch = detail_text.c_str();
    if (mismatch != nullptr) {
      impl_->report(Error{fmt::format("Bind group \"{}\" binding {}: {}", descriptor.label, entry.binding, mismatch)});
      return BindGroup(std::move(group));
    }
    // The descriptor type comes from the layout's slot, so the dynamic-offset choice follows the
    // layout.
    write.descriptorType = detail::descriptor_type(slot->type);
    writes.push_back(write);
  }

  const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                             .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
                                             .maxSets = 1,
                                             .poolSizeCount = static_cast<uint32_t>(sizes.size()),
                                             .pPoolSizes = sizes.data()};
  VkResult r = VK_SUCCESS;
  if (sizes.empty()) {
    // A pool needs at least one size; an empty layout still gets its (empty) set.
    static const VkDescriptorPoolSize one{VK_DESCRIPTOR_TYPE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo empty = pool_info;
    empty.poolSizeCount = 1;
    empty.pPoolSizes = &one;
    r = vkCreateDescriptorPool(impl_->device, &empty, nullptr, &group->pool);
  } else {
    r = vkCreateDescriptorPool(impl_->device, &pool_info, nullptr, &group->pool);
  }
  if (r == VK_SUCCESS) {
    const VkDescriptorSetAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                            .descriptorPool = group->pool,
                                            .descriptorSetCount = 1,
                                            .pSetLayouts = &group->layout->layout};
    r = vkAllocateDescriptorSets(impl_->device, &alloc, &group->set);
  }
  // When the pool was made but the set allocation failed, the pool stays in the group and its
  // destructor frees it.
  if (r != VK_SUCCESS) {
    impl_->report(Error{fmt::format("Failed to create bind group \"{}\" ({})", descriptor.label, detail::vk_result_text(r))});
    return BindGroup(std::move(group));
  }
  // The set exists only now, so the target of each write is filled in here.
  for (auto& w : writes) w.dstSet = group->set;
  vkUpdateDescriptorSets(impl_->device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  impl_->name(VK_OBJECT_TYPE_DESCRIPTOR_SET, group->set, descriptor.label);
  return BindGroup(std::move(group));
}

const std::string& BindGroup::label() const { return impl_->label; }
BindGroupLayout BindGroup::layout() const { return BindGroupLayout(impl_->layout); }

// The bind group layouts are kept in the layout both to keep them alive and to return them from
// bind_group_layouts; any invalid one is reported and a layout with a null handle is returned.
PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const {
  auto layout = std::make_shared<detail::PipelineLayoutImpl>();
  layout->device = impl_;
  layout->label = descriptor.label;
  std::vector<VkDescriptorSetLayout> sets;
  for (const BindGroupLayout& g : descriptor.bind_group_layouts) {
    if (!g || g.impl()->layout == VK_NULL_HANDLE) {
      impl_->report(Error{fmt::format("Pipeline layout \"{}\" names an invalid bind group layout", descriptor.label)});
      return PipelineLayout(std::move(layout));
    }
    layout->groups.push_back(g.impl());
    sets.push_back(g.impl()->layout);
  }
  // The device limit is checked only after every bind group layout has proved valid.
  if (sets.size() > impl_->limits.max_bind_groups) {
    impl_->report(Error{fmt::format("Pipeline layout \"{}\" has {} bind groups; the device allows {}", descriptor.label,
                                    sets.size(), impl_->limits.max_bind_groups)});
    return PipelineLayout(std::move(layout));
  }
  std::vector<VkPushConstantRange> ranges;
  for (const PushConstantRange& p : descriptor.push_constant_ranges) {
    // Ranges are given as begin and end; begin 16, end 80 becomes offset 16, size 64.
    ranges.push_back({detail::vk_stages(p.stages), p.begin, p.end - p.begin});
  }
  const VkPipelineLayoutCreateInfo info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                        .setLayoutCount = static_cast<uint32_t>(sets.size()),
                                        .pSetLayouts = sets.data(),
                                        .pushConstantRangeCount = static_cast<uint32_t>(ranges.size()),
                                        .pPushConstantRanges = ranges.data()};
  if (VkResult r = vkCreatePipelineLayout(impl_->device, &info, nullptr, &layout->layout); r != VK_SUCCESS) {
    layout->layout = VK_NULL_HANDLE;
    impl_->report(Error{fmt::format("Failed to create pipeline layout \"{}\" ({})", descriptor.label,
                                    detail::vk_result_text(r))});
    return PipelineLayout(std::move(layout));
  }
  impl_->name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, layout->layout, descriptor.label);
  return PipelineLayout(std::move(layout));
}

const std::string& PipelineLayout::label() const { return impl_->label; }
std::vector<BindGroupLayout> PipelineLayout::bind_group_layouts() const {
  std::vector<BindGroupLayout> out;
  // Each returned handle shares the stored impl, not a copy of it.
  for (const auto& g : impl_->groups) out.emplace_back(g);
  return out;
}

}  // namespace platform::gpu
