// Render pipelines.

#include <fmt/format.h>

#include "platform/gpu/internal.hpp"

namespace platform::gpu {
namespace detail {
namespace {

// Maps each vertex format to the Vulkan format with the same component count and type; Unorm8x4
// becomes four 8-bit components that the shader reads as normalised floats.
VkFormat vk_vertex_format(VertexFormat f) {
  switch (f) {
    case VertexFormat::Float32: return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
    case VertexFormat::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
  }
  // Reached only for a value that no case lists, such as one cast from an out-of-range integer.
  return VK_FORMAT_UNDEFINED;
}

// The colour factors (Src, Dst and their complements) map to Vulkan's COLOR factors. The
// alpha-only ones map to the ALPHA factors, for both the colour and the alpha equation.
VkBlendFactor vk_blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  // Reached only for a value that no case lists.
  return VK_BLEND_FACTOR_ONE;
}

VkBlendOp vk_blend_op(BlendOperation op) {
  switch (op) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  // Reached only for a value that no case lists.
  return VK_BLEND_OP_ADD;
}

// The strip topologies here are the only ones for which primitive restart can be enabled, as
// decided further down.
VkPrimitiveTopology vk_topology(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::PointList: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case PrimitiveTopology::LineList: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case PrimitiveTopology::LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case PrimitiveTopology::TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  }
  // Reached only for a value that no case lists.
  return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

}  // namespace

// A pipeline whose creation failed has no handle, so there is nothing to queue. Otherwise the
// handle is captured by value, because this object is gone by the time the device runs the destroy
// callback after submission `last_use` completes.
RenderPipelineImpl::~RenderPipelineImpl() {
  if (pipeline == VK_NULL_HANDLE) return;
  device->destroy_later(last_use, [p = pipeline](VkDevice d) { vkDestroyPipeline(d, p, nullptr); });
}

}  // namespace detail

// Always returns a RenderPipeline, even when creation fails. In that case the error has gone to
// the device's report path and the returned object has a null Vulkan pipeline. The label and
// layout are set before any check, so a failed pipeline still answers label() and layout().
RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& descriptor) const {
  auto pipeline = std::make_shared<detail::RenderPipelineImpl>();
  pipeline->device = impl_;
  pipeline->label = descriptor.label;
  pipeline->layout = descriptor.layout.impl();
  // Reports the reason, prefixed with the label, and wraps the half-built object. Its destructor
  // then skips destruction because the handle is still null.
  auto fail = [&](std::string why) {
    impl_->report(Error{fmt::format("Render pipeline \"{}\": {}", descriptor.label, why)});
    return RenderPipeline(pipeline);
  };
  // This must come before anything that reads layout->groups or layout->layout further down.
  if (!pipeline->layout || pipeline->layout->layout == VK_NULL_HANDLE) return fail("no valid pipeline layout");
  // Only counts 1 and 4 pass. Each equals the value of its Vulkan sample-count bit, which the cast
  // in the multisample state relies on.
  if (descriptor.multisample.count != 1 && descriptor.multisample.count != 4) return fail("sample count must be 1 or 4");
  if (descriptor.primitive.polygon_mode != PolygonMode::Fill) return fail("only filled polygons are supported");
  if (descriptor.primitive.unclipped_depth || descriptor.primitive.conservative) {
    return fail("unclipped depth and conservative rasterisation are not supported");
  }

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  // An empty module handle gives nullptr, as does an entry point that the module lacks for this
  // stage. Both are reported the same way.
  const auto* vs = descriptor.vertex.module ? descriptor.vertex.module.impl()->find(descriptor.vertex.entry_point,
                                                                                     ShaderStage::Vertex)
                                            : nullptr;
  if (vs == nullptr) return fail(fmt::format("no vertex entry point \"{}\"", descriptor.vertex.entry_point));
  if (!descriptor.vertex.constants.empty()) return fail("overridable constants are not supported");
  // pName points into the module's entry. The descriptor keeps the module alive until
  // vkCreateGraphicsPipelines returns.
  stages.push_back({.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                    .stage = VK_SHADER_STAGE_VERTEX_BIT,
                    .module = vs->module,
                    .pName = vs->spirv_name.c_str()});
  if (descriptor.fragment) {
    const auto& fragment = *descriptor.fragment;
    const auto* fs = fragment.module ? fragment.module.impl()->find(fragment.entry_point, ShaderStage::Fragment) : nullptr;
    if (fs == nullptr) return fail(fmt::format("no fragment entry point \"{}\"", fragment.entry_point));
    if (!fragment.constants.empty()) return fail("overridable constants are not supported");
    stages.push_back({.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                      .stage = VK_SHADER_STAGE_FRAGMENT_BIT,
                      .module = fs->module,
                      .pName = fs->spirv_name.c_str()});
  }

  // Every binding a stage uses must be in the layout, visible to that stage, and a buffer must
  // be at least as large as the shader's block (at once when the layout names a minimum size,
  // else at each draw).
  const auto& groups = pipeline->layout->groups;
  // Walks every binding that the stage's shader reflects and returns the message for the first
  // problem, or nullopt when all are consistent with the layout.
  auto check_stage = [&](const detail::ShaderModuleImpl::Entry& entry) -> std::optional<std::string> {
    const char* stage = entry.stage == ShaderStage::Vertex ? "vertex" : "fragment";
    for (const detail::ShaderBinding& b : entry.bindings) {
      const BindGroupLayoutEntry* slot = nullptr;
      // A group index past the layout's groups counts as absent. If the group repeats a binding
      // number, the last entry with that number is the one checked.
      if (b.group < groups.size()) {
        for (const auto& e : groups[b.group]->entries) {
          if (e.binding == b.binding) slot = &e;
        }
      }
      if (slot == nullptr) {
        return fmt::format("the {} shader's binding {} of group {} is not in the layout", stage, b.binding, b.group);
      }
      if (!slot->visibility.contains(entry.stage)) {
        return fmt::format("binding {} of group {} is not visible to the {} stage", b.binding, b.group, stage);
      }
      const auto* buffer = std::get_if<binding::Buffer>(&slot->type);
      // Fails when one side sees a buffer and the other does not, e.g. a shader uniform block at a
      // binding that the layout declares as a sampler.
      if (b.buffer != (buffer != nullptr)) {
        return fmt::format("binding {} of group {} is of another type in the {} shader than in the layout", b.binding,
                           b.group, stage);
      }
      if (buffer == nullptr) continue;
      // With no minimum (or a minimum of 0), the check waits for draw time and the binding is
      // remembered in buffer_sizes. With a minimum of 16 and a shader block of 64 bytes, creation
      // fails here; with a minimum of 64 or more, it passes.
      if (buffer->min_binding_size.value_or(0) == 0) {
        pipeline->buffer_sizes.push_back(b);
      } else if (*buffer->min_binding_size < b.min_size) {
        return fmt::format("binding {} of group {} has a minimum size of {} bytes, less than the {} shader's {}",
                           b.binding, b.group, *buffer->min_binding_size, stage, b.min_size);
      }
    }
    return std::nullopt;
  };
  // The fragment entry is looked up again because fs was scoped to the earlier block. It cannot be
  // null there, since a missing fragment entry already failed.
  if (auto why = check_stage(*vs)) return fail(*why);
  if (descriptor.fragment) {
    const auto* fs = descriptor.fragment->module.impl()->find(descriptor.fragment->entry_point, ShaderStage::Fragment);
    if (auto why = check_stage(*fs)) return fail(*why);
  }
  // Recorded so that the draw-time check can tell whether every vertex buffer slot the pipeline
  // declares has been set.
  pipeline->vertex_buffers = static_cast<uint32_t>(descriptor.vertex.buffers.size());

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // Vulkan binding numbers are the slot indices, and each attribute names its slot. Stride and
  // offset are narrowed to 32 bits.
  for (uint32_t slot = 0; slot < descriptor.vertex.buffers.size(); ++slot) {
    const VertexBufferLayout& b = descriptor.vertex.buffers[slot];
    bindings.push_back({slot, static_cast<uint32_t>(b.array_stride),
                        b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const VertexAttribute& a : b.attributes) {
      attributes.push_back({a.shader_location, slot, detail::vk_vertex_format(a.format), static_cast<uint32_t>(a.offset)});
    }
  }
  const VkPipelineVertexInputStateCreateInfo vertex_input{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
      .vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size()),
      .pVertexBindingDescriptions = bindings.data(),
      .vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size()),
      .pVertexAttributeDescriptions = attributes.data()};
  const PrimitiveState& p = descriptor.primitive;
  // Primitive restart is enabled only for a strip topology that names a strip index format. List
  // topologies never enable it, even with a format given.
  const bool strip = p.topology == PrimitiveTopology::LineStrip || p.topology == PrimitiveTopology::TriangleStrip;
  const VkPipelineInputAssemblyStateCreateInfo input_assembly{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
      .topology = detail::vk_topology(p.topology),
      .primitiveRestartEnable = strip && p.strip_index_format ? VK_TRUE : VK_FALSE};
  // One viewport and one scissor with no data, because both are dynamic state that the render pass
  // sets.
  const VkPipelineViewportStateCreateInfo viewport{.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
                                                   .viewportCount = 1,
                                                   .scissorCount = 1};
  // Render passes flip the viewport (negative height) so that clip-space y points up; the
  // winding seen by the rasteriser is then the one of clip space, and WebGPU's counter-clockwise
  // front faces map to Vulkan's counter-clockwise ones.
  VkCullModeFlags cull = VK_CULL_MODE_NONE;
  // With no cull mode, culling stays off; otherwise the named face is culled.
  if (p.cull_mode) cull = *p.cull_mode == Face::Front ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_BACK_BIT;
  const VkPipelineRasterizationStateCreateInfo raster{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
      .depthClampEnable = VK_FALSE,
      .rasterizerDiscardEnable = VK_FALSE,
      .polygonMode = VK_POLYGON_MODE_FILL,
      .cullMode = cull,
      .frontFace = p.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE,
      .lineWidth = 1.0f};
  // Only the low 32 bits are kept. Vulkan reads one mask word for every 32 samples, so a single
  // word covers counts 1 and 4.
  const VkSampleMask mask = static_cast<VkSampleMask>(descriptor.multisample.mask & 0xffffffffu);
  const VkPipelineMultisampleStateCreateInfo multisample{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
      .rasterizationSamples = static_cast<VkSampleCountFlagBits>(descriptor.multisample.count),
      .pSampleMask = &mask,
      .alphaToCoverageEnable = descriptor.multisample.alpha_to_coverage_enabled ? VK_TRUE : VK_FALSE};

  // One blend state and one format per fragment target, including empty targets. An empty target
  // gets VK_FORMAT_UNDEFINED and a zero write mask, so attachment indices stay aligned with the
  // render pass's colour attachments. With no fragment stage, both lists stay empty.
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> formats;
  if (descriptor.fragment) {
    for (const auto& target : descriptor.fragment->targets) {
      pipeline->targets.push_back(target ? std::optional(target->format) : std::nullopt);
      formats.push_back(target ? detail::vk_format(target->format) : VK_FORMAT_UNDEFINED);
      // The write mask bits pass through unchanged as Vulkan colour component flags. Blending
      // stays disabled unless the target names a blend state.
      VkPipelineColorBlendAttachmentState blend{.colorWriteMask = target ? target->write_mask.bits : 0};
      if (target && target->blend) {
        const BlendState& b = *target->blend;
        blend.blendEnable = VK_TRUE;
        blend.srcColorBlendFactor = detail::vk_blend_factor(b.color.src_factor);
        blend.dstColorBlendFactor = detail::vk_blend_factor(b.color.dst_factor);
        blend.colorBlendOp = detail::vk_blend_op(b.color.operation);
        blend.srcAlphaBlendFactor = detail::vk_blend_factor(b.alpha.src_factor);
        blend.dstAlphaBlendFactor = detail::vk_blend_factor(b.alpha.dst_factor);
        blend.alphaBlendOp = detail::vk_blend_op(b.alpha.operation);
      }
      blends.push_back(blend);
    }
  }
  // With no fragment stage, attachmentCount is 0.
  const VkPipelineColorBlendStateCreateInfo blend_state{.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
                                                        .attachmentCount = static_cast<uint32_t>(blends.size()),
                                                        .pAttachments = blends.data()};
  // Viewport and scissor come from each render pass, so one pipeline serves targets of any size.
  const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  const VkPipelineDynamicStateCreateInfo dynamic_state{.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
                                                       .dynamicStateCount = 2,
                                                       .pDynamicStates = dynamic};
  // Dynamic rendering: the attachment formats are chained through pNext in place of a
  // VkRenderPass, and only colour formats are given.
  const VkPipelineRenderingCreateInfo rendering{.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
                                                .colorAttachmentCount = static_cast<uint32_t>(formats.size()),
                                                .pColorAttachmentFormats = formats.data()};
  const VkGraphicsPipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                          .pNext = &rendering,
                                          .stageCount = static_cast<uint32_t>(stages.size()),
                                          .pStages = stages.data(),
                                          .pVertexInputState = &vertex_input,
                                          .pInputAssemblyState = &input_assembly,
                                          .pViewportState = &viewport,
                                          .pRasterizationState = &raster,
                                          .pMultisampleState = &multisample,
                                          .pColorBlendState = &blend_state,
                                          .pDynamicState = &dynamic_state,
                                          .layout = pipeline->layout->layout};
  // Created without a pipeline cache. On failure the handle is reset to null so that the
  // destructor queues nothing for it.
  if (VkResult r = vkCreateGraphicsPipelines(impl_->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline);
      r != VK_SUCCESS) {
    pipeline->pipeline = VK_NULL_HANDLE;
    return fail(fmt::format("creation failed ({})", detail::vk_result_text(r)));
  }
  // Attaches the label to the Vulkan object for debugging tools, through the device's name helper.
  impl_->name(VK_OBJECT_TYPE_PIPELINE, pipeline->pipeline, descriptor.label);
  return RenderPipeline(std::move(pipeline));
}

// The label given at creation, whether or not creation succeeded.
const std::string& RenderPipeline::label() const { return impl_->label; }
// Wraps the layout given at creation. It can be empty when the descriptor named no layout.
PipelineLayout RenderPipeline::layout() const { return PipelineLayout(impl_->layout); }

}  // namespace platform::gpu
