// Command encoders, render passes and command buffers.

#include <fmt/format.h>

#include <algorithm>

#include "platform/gpu/internal.hpp"

namespace platform::gpu {
namespace detail {

// Queue::submit swaps the encoder's pool for VK_NULL_HANDLE when it takes the command buffer. A
// non-null pool here therefore means the buffer never reached the queue. Recycling resets the pool
// so that acquire_pool can hand it out again.
CommandEncoderImpl::~CommandEncoderImpl() {
  // An encoder that was never submitted gives its pool straight back.
  if (pool != VK_NULL_HANDLE) device->recycle_pool(pool);
}

// Binds only the groups whose bit in dirty_groups is set, so a draw rebinds just what
// set_bind_group or set_pipeline touched since the last draw; bit i stands for group index i. With
// no pipeline it returns at once, because binding needs the pipeline layout.
void RenderPassImpl::flush_bind_groups() {
  if (!pipeline || dirty_groups == 0) return;
  const auto& layouts = pipeline->layout->groups;
  for (uint32_t i = 0; i < groups.size(); ++i) {
    // A group the current pipeline layout has no slot for keeps its dirty bit. It is bound at a
    // later draw, once a pipeline with enough groups is set.
    if (!(dirty_groups & (1u << i)) || !groups[i] || i >= layouts.size()) continue;
    vkCmdBindDescriptorSets(encoder->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout->layout, i, 1,
                            &groups[i]->set, 0, nullptr);
    // The bit is cleared only after the bind is recorded, so repeated draws with unchanged state
    // record no further descriptor binds.
    dirty_groups &= ~(1u << i);
  }
}

// Checks the state a draw needs and reports the first problem, naming the draw call (`what`) and
// the pass label. It returns false so the caller records nothing. The checks run in order:
// pipeline, every bind group the pipeline layout expects, minimum buffer binding sizes, then
// vertex slots.
bool RenderPassImpl::ready_to_draw(const char* what) {
  auto& device = *encoder->device;
  auto fail = [&](std::string why) {
    device.report(Error{fmt::format("{} in render pass \"{}\": {}", what, label, why)});
    return false;
  };
  if (!pipeline) return fail("no pipeline is set");
  const auto& layouts = pipeline->layout->groups;
  for (uint32_t i = 0; i < layouts.size(); ++i) {
    // Every index below the layout's group count must hold a group; groups set at higher indices
    // are ignored here.
    if (i >= groups.size() || !groups[i]) return fail(fmt::format("bind group {} is not set", i));
    const auto& have = *groups[i]->layout;
    const auto& want = *layouts[i];
    // Two layouts match when they are the same object or have equal entries. A group made from a
    // separately created but identical layout is therefore accepted.
    if (&have != &want && have.entries != want.entries) {
      return fail(fmt::format("bind group \"{}\" at index {} has layout \"{}\", which does not match the pipeline's \"{}\"",
                              groups[i]->label, i, have.label, want.label));
    }
  }
  // Each requirement names a group and a binding, and each group records a size per binding. A
  // binding the group does not list is not reported here. For example, a shader reading 64 bytes
  // from a 48-byte binding fails.
  for (const ShaderBinding& need : pipeline->buffer_sizes) {
    for (const auto& [binding, size] : groups[need.group]->buffer_sizes) {
      if (binding == need.binding && size < need.min_size) {
        return fail(fmt::format("binding {} of bind group \"{}\" has {} bytes, less than the {} the shader reads", binding,
                                groups[need.group]->label, size, need.min_size));
      }
    }
  }
  // Slots are bits of vertex_slots, set by set_vertex_buffer. With pipeline->vertex_buffers = 2,
  // both slot 0 and slot 1 must have been set.
  for (uint32_t slot = 0; slot < pipeline->vertex_buffers; ++slot) {
    if (!(vertex_slots & (1u << slot))) return fail(fmt::format("vertex buffer {} is not set", slot));
  }
  return true;
}

// The ended flag makes this idempotent: RenderPass::end, move assignment and the destructor all
// call it. Passes that failed to begin are created already ended, so nothing is recorded for them.
void RenderPassImpl::end() {
  if (ended) return;
  ended = true;
  // Rendering ends before the debug label because begin_render_pass opened the label before
  // rendering began, and labels must nest.
  vkCmdEndRendering(encoder->cb);
  if (labelled) encoder->device->adapter->instance->end_label(encoder->cb);
  // Clearing in_pass lets the encoder open another pass, copy or finish without an error.
  encoder->in_pass = false;
}

}  // namespace detail

const std::string& CommandBuffer::label() const { return impl_->label; }

// acquire_pool returns a command buffer that is already recording. If acquisition fails, the
// encoder keeps VK_NULL_HANDLE, and later calls report it as invalid instead of recording.
CommandEncoder Device::create_command_encoder(const CommandEncoderDescriptor& descriptor) const {
  auto encoder = std::make_shared<detail::CommandEncoderImpl>();
  encoder->device = impl_;
  encoder->label = descriptor.label;
  std::tie(encoder->pool, encoder->cb) = impl_->acquire_pool();
  if (encoder->cb != VK_NULL_HANDLE) {
    impl_->name(VK_OBJECT_TYPE_COMMAND_BUFFER, encoder->cb, descriptor.label);
    // Starting with a full barrier orders this buffer's work after anything submitted before it,
    // since no per-resource tracking is done.
    detail::full_barrier(encoder->cb);
  }
  return CommandEncoder(std::move(encoder));
}

const std::string& CommandEncoder::label() const { return impl_->label; }

// Validates the encoder state and every colour attachment before recording anything. It then
// begins dynamic rendering at the attachments' common size, opens a debug label when it can, and
// sets a viewport and scissor covering the whole area. On any failure the returned pass is already
// ended, so every call on it is ignored after the single report.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& descriptor) {
  auto pass = std::make_unique<detail::RenderPassImpl>();
  pass->encoder = impl_;
  pass->label = descriptor.label;
  auto& e = *impl_;
  auto fail = [&](std::string why) {
    e.device->report(Error{fmt::format("Render pass \"{}\": {}", descriptor.label, why)});
    pass->ended = true;
    return RenderPass(std::move(pass));
  };
  if (e.cb == VK_NULL_HANDLE || e.finished) return fail("its encoder is finished or invalid");
  if (e.in_pass) return fail("another render pass of the encoder is still open");

  std::vector<VkRenderingAttachmentInfo> attachments;
  // An empty attachment slot still takes a position, with a null image view and a nullopt format.
  // This keeps attachment indices and pass->formats lined up with a pipeline's targets, which
  // set_pipeline compares slot by slot.
  for (const auto& a : descriptor.color_attachments) {
    if (!a) {
      attachments.push_back({.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO, .imageView = VK_NULL_HANDLE});
      pass->formats.push_back(std::nullopt);
      continue;
    }
    if (!a->view || a->view.impl()->view == VK_NULL_HANDLE) return fail("a colour attachment has no valid view");
    const auto& view = *a->view.impl();
    if (!view.texture->descriptor.usage.contains(TextureUsage::RenderAttachment)) {
      return fail(fmt::format("texture \"{}\" is not a render attachment", view.texture->descriptor.label));
    }
    // The first attachment fixes the render area; a width of 0 means not yet set. For example,
    // 800x600 followed by 800x600 passes, but 800x600 followed by 1024x768 fails.
    if (pass->width == 0) {
      pass->width = view.extent.width;
      pass->height = view.extent.height;
    } else if (pass->width != view.extent.width || pass->height != view.extent.height) {
      return fail("colour attachments differ in size");
    }
    // Textures stay in VK_IMAGE_LAYOUT_GENERAL throughout, so no layout transition is recorded for
    // attachments. A clear colour selects the clear load op; otherwise existing contents are
    // loaded. Any store op other than Store discards the results.
    VkRenderingAttachmentInfo info{.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO,
                                   .imageView = view.view,
                                   .imageLayout = VK_IMAGE_LAYOUT_GENERAL,
                                   .loadOp = a->ops.load.clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD,
                                   .storeOp = a->ops.store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE
                                                                            : VK_ATTACHMENT_STORE_OP_DONT_CARE};
    if (a->ops.load.clear) {
      const Color& c = *a->ops.load.clear;
      // The clear colour's components are narrowed to float, the type VkClearColorValue holds.
      info.clearValue.color = {{static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                                static_cast<float>(c.a)}};
    }
    if (a->resolve_target) {
      if (!*a->resolve_target || a->resolve_target->impl()->view == VK_NULL_HANDLE) {
        return fail("a resolve target has no valid view");
      }
      // Multisampled contents are averaged into the resolve target when rendering ends.
      info.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      info.resolveImageView = a->resolve_target->impl()->view;
      info.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      // The resolve target and the attachment view are added to e.used. They are marked with the
      // submission index, so their destruction waits for the GPU.
      e.used.push_back(a->resolve_target->impl());
    }
    e.used.push_back(a->view.impl());
    attachments.push_back(info);
    pass->formats.push_back(view.format);
  }
  // A pass whose slots are all empty, or that has none, has no size and is refused.
  if (pass->width == 0) return fail("it has no colour attachment");

  // The barrier precedes rendering so that earlier copies and passes in this buffer are visible to
  // the attachments.
  detail::full_barrier(e.cb);
  // The pass's label marks its commands for debugging tools.
  const auto& instance = *e.device->adapter->instance;
  // Both function pointers are required because end() calls end_label whenever labelled is set.
  if (!descriptor.label.empty() && instance.begin_label != nullptr && instance.end_label != nullptr) {
    const VkDebugUtilsLabelEXT label{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, .pLabelName = descriptor.label.c_str()};
    instance.begin_label(e.cb, &label);
    pass->labelled = true;
  }
  const VkRenderingInfo info{.sType = VK_STRUCTURE_TYPE_RENDERING_INFO,
                             .renderArea = {{0, 0}, {pass->width, pass->height}},
                             .layerCount = 1,
                             .colorAttachmentCount = static_cast<uint32_t>(attachments.size()),
                             .pColorAttachments = attachments.data()};
  vkCmdBeginRendering(e.cb, &info);
  e.in_pass = true;
  // Viewport and scissor are set through the RenderPass methods once the pass object exists. Every
  // pass therefore starts with defaults covering its whole area, and set_viewport's y flip applies
  // to the default too.
  RenderPass result(std::move(pass));
  result.set_viewport(0, 0, static_cast<float>(info.renderArea.extent.width),
                      static_cast<float>(info.renderArea.extent.height), 0.0f, 1.0f);
  result.set_scissor_rect(0, 0, info.renderArea.extent.width, info.renderArea.extent.height);
  return result;
}

// The bounds checks never compute offset + size. Each offset is first compared with its buffer's
// size, and the size is then compared with the remaining length. For example, a 256-byte source
// read from offset 200 allows a size of up to 56.
void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                                           uint64_t destination_offset, uint64_t size) {
  auto& e = *impl_;
  const auto& s = *source.impl();
  const auto& d = *destination.impl();
  // Usage is checked before bounds. The message names the source when it lacks COPY_SRC, and the
  // destination otherwise.
  if (!s.usage.contains(BufferUsage::CopySrc) || !d.usage.contains(BufferUsage::CopyDst)) {
    const bool src = !s.usage.contains(BufferUsage::CopySrc);
    e.device->report(Error{fmt::format("Copy {} buffer \"{}\" lacks usage {}", src ? "source" : "destination",
                                       src ? s.label : d.label, src ? "COPY_SRC" : "COPY_DST")});
    return;
  }
  if (e.finished || e.in_pass || source_offset > s.size || size > s.size - source_offset ||
      destination_offset > d.size || size > d.size - destination_offset || s.buffer == VK_NULL_HANDLE ||
      d.buffer == VK_NULL_HANDLE) {
    e.device->report(Error{fmt::format("Copy of {} bytes from \"{}\" to \"{}\" is out of bounds or out of place", size,
                                       s.label, d.label)});
    return;
  }
  // A zero-byte copy passes validation but records nothing.
  if (size == 0) return;
  detail::full_barrier(e.cb);
  const VkBufferCopy region{source_offset, destination_offset, size};
  vkCmdCopyBuffer(e.cb, s.buffer, d.buffer, 1, &region);
  e.used.push_back(source.impl());
  e.used.push_back(destination.impl());
}

// Works out where the copy's last byte lands in the buffer and refuses the copy if that lies past
// the buffer's size. bytes_per_row defaults to the tightly packed row, and rows_per_image defaults
// to the copy height.
void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                                            Extent3d size) {
  auto& e = *impl_;
  const auto& t = *source.texture.impl();
  const auto& b = *destination.buffer.impl();
  const uint32_t bpp = bytes_per_pixel(t.descriptor.format);
  const uint64_t row = uint64_t{size.width} * bpp;
  const uint64_t bytes_per_row = destination.layout.bytes_per_row.value_or(static_cast<uint32_t>(row));
  const uint64_t rows = destination.layout.rows_per_image.value_or(size.height);
  // needed = offset, plus the stride of every image but the last, plus the stride of every row but
  // the last, plus one tight row. For example, width 4 at 4 bytes per pixel gives row = 16; with
  // bytes_per_row 256, height 3, depth 1 and offset 0, needed = 0 + 0 + 512 + 16 = 528.
  const uint64_t needed = destination.layout.offset + bytes_per_row * rows * (size.depth_or_array_layers - 1) +
                          bytes_per_row * (size.height == 0 ? 0 : size.height - 1) + row;
  // Mip sizes halve per level with a floor of 1; for example, width 100 at level 3 is 12.
  const uint32_t mip_w = std::max(1u, t.descriptor.size.width >> source.mip_level);
  const uint32_t mip_h = std::max(1u, t.descriptor.size.height >> source.mip_level);
  if (!t.descriptor.usage.contains(TextureUsage::CopySrc)) {
    e.device->report(Error{fmt::format("Copy source texture \"{}\" lacks usage COPY_SRC", t.descriptor.label)});
    return;
  }
  if (!b.usage.contains(BufferUsage::CopyDst)) {
    e.device->report(Error{fmt::format("Copy destination buffer \"{}\" lacks usage COPY_DST", b.label)});
    return;
  }
  // Only x and y are checked against the mip level's size here. A depth of zero is refused before
  // needed is compared.
  if (e.finished || e.in_pass || t.image == VK_NULL_HANDLE || b.buffer == VK_NULL_HANDLE || size.depth_or_array_layers == 0 ||
      uint64_t{source.origin.x} + size.width > mip_w || uint64_t{source.origin.y} + size.height > mip_h ||
      bytes_per_row < row || needed > b.size) {
    e.device->report(Error{fmt::format("Copy of {}x{} from texture \"{}\" to buffer \"{}\" is invalid", size.width,
                                       size.height, t.descriptor.label, b.label)});
    return;
  }
  // A zero width or height is valid but records nothing.
  if (size.width == 0 || size.height == 0) return;
  detail::full_barrier(e.cb);
  // bufferRowLength counts texels, so the byte stride is divided by bytes per pixel: bytes_per_row
  // 256 at 4 bytes per pixel is 64 texels. origin.z becomes the base array layer, and each layer
  // is copied as one slice of depth 1.
  const VkBufferImageCopy region{
      .bufferOffset = destination.layout.offset,
      .bufferRowLength = static_cast<uint32_t>(bytes_per_row / bpp),
      .bufferImageHeight = static_cast<uint32_t>(rows),
      .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, source.mip_level, source.origin.z, size.depth_or_array_layers},
      .imageOffset = {static_cast<int32_t>(source.origin.x), static_cast<int32_t>(source.origin.y), 0},
      .imageExtent = {size.width, size.height, 1}};
  vkCmdCopyImageToBuffer(e.cb, t.image, VK_IMAGE_LAYOUT_GENERAL, b.buffer, 1, &region);
  e.used.push_back(source.texture.impl());
  e.used.push_back(destination.buffer.impl());
}

namespace {

// sRGB and linear forms of the same format copy into each other byte for byte.
TextureFormat without_srgb(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8UnormSrgb: return TextureFormat::Rgba8Unorm;
    case TextureFormat::Bgra8UnormSrgb: return TextureFormat::Bgra8Unorm;
    default: return format;
  }
}

// Whether a copy of `size` at `at` stays inside the texture's mip level and its layers.
bool copy_fits(const detail::TextureImpl& t, const TexelCopyTextureInfo& at, Extent3d size) {
  const TextureDescriptor& d = t.descriptor;
  // A mip level beyond the texture's level count fails before any size is shifted.
  if (at.mip_level >= d.mip_level_count) return false;
  const uint32_t mip_w = std::max(1u, d.size.width >> at.mip_level);
  const uint32_t mip_h = std::max(1u, d.size.height >> at.mip_level);
  // Only 3D textures shrink in depth per mip level; array layers keep their count at every level.
  // For example, depth 16 at level 2 gives 4, while 6 layers stay 6.
  const uint32_t mip_depth = d.dimension == TextureDimension::D3 ? std::max(1u, d.size.depth_or_array_layers >> at.mip_level)
                                                                 : d.size.depth_or_array_layers;
  return uint64_t{at.origin.x} + size.width <= mip_w && uint64_t{at.origin.y} + size.height <= mip_h &&
         uint64_t{at.origin.z} + size.depth_or_array_layers <= mip_depth;
}

}  // namespace

// Checks usages first, then encoder state, handles, formats, sample counts, bounds and overlap. It
// reports the first failure with both texture labels and records nothing in that case.
void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& source, const TexelCopyTextureInfo& destination,
                                             Extent3d size) {
  auto& e = *impl_;
  const auto& s = *source.texture.impl();
  const auto& d = *destination.texture.impl();
  const std::string& from = s.descriptor.label;
  const std::string& to = d.descriptor.label;
  auto fail = [&](std::string why) {
    e.device->report(Error{fmt::format("Copy of {}x{} from texture \"{}\" to texture \"{}\": {}", size.width,
                                       size.height, from, to, why)});
  };
  if (!s.descriptor.usage.contains(TextureUsage::CopySrc)) {
    e.device->report(Error{fmt::format("Copy source texture \"{}\" lacks usage COPY_SRC", from)});
    return;
  }
  if (!d.descriptor.usage.contains(TextureUsage::CopyDst)) {
    e.device->report(Error{fmt::format("Copy destination texture \"{}\" lacks usage COPY_DST", to)});
    return;
  }
  if (e.finished || e.in_pass) return fail("its encoder is finished or inside a render pass");
  if (s.image == VK_NULL_HANDLE || d.image == VK_NULL_HANDLE) return fail("a texture is invalid or destroyed");
  // Formats are compared with their sRGB forms removed. Rgba8UnormSrgb therefore copies to
  // Rgba8Unorm and back, but not to Bgra8Unorm.
  if (without_srgb(s.descriptor.format) != without_srgb(d.descriptor.format)) {
    return fail(fmt::format("the formats {} and {} are not copy-compatible", format_name(s.descriptor.format),
                            format_name(d.descriptor.format)));
  }
  if (s.descriptor.sample_count != d.descriptor.sample_count) return fail("the sample counts differ");
  if (!copy_fits(s, source, size) || !copy_fits(d, destination, size)) {
    return fail("the area lies outside a texture");
  }
  // Any copy within a single mip level of one texture is refused, even between regions that do not
  // touch.
  if (&s == &d && source.mip_level == destination.mip_level) return fail("the source and destination overlap");
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  detail::full_barrier(e.cb);
  // The dimension comes from the source. 3D textures treat z as a depth offset with a single
  // layer. Other textures treat z as the first array layer, copying size.depth_or_array_layers
  // layers at z offset 0.
  const bool is3d = s.descriptor.dimension == TextureDimension::D3;
  const auto layers = [&](const TexelCopyTextureInfo& at) {
    return VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, at.mip_level, is3d ? 0 : at.origin.z,
                                    is3d ? 1 : size.depth_or_array_layers};
  };
  const auto offset = [&](const TexelCopyTextureInfo& at) {
    return VkOffset3D{static_cast<int32_t>(at.origin.x), static_cast<int32_t>(at.origin.y),
                      is3d ? static_cast<int32_t>(at.origin.z) : 0};
  };
  const VkImageCopy region{.srcSubresource = layers(source),
                           .srcOffset = offset(source),
                           .dstSubresource = layers(destination),
                           .dstOffset = offset(destination),
                           .extent = {size.width, size.height, is3d ? size.depth_or_array_layers : 1}};
  vkCmdCopyImage(e.cb, s.image, VK_IMAGE_LAYOUT_GENERAL, d.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  e.used.push_back(source.texture.impl());
  e.used.push_back(destination.texture.impl());
}

// Reports a render pass that is still open but ends recording anyway. The command buffer is ended
// only once, and an encoder with no command buffer is only marked finished. The returned
// CommandBuffer shares the encoder's state, which Queue::submit checks.
CommandBuffer CommandEncoder::finish() {
  auto& e = *impl_;
  if (e.in_pass) e.device->report(Error{fmt::format("Encoder \"{}\" finished inside a render pass", e.label)});
  if (!e.finished && e.cb != VK_NULL_HANDLE) {
    detail::full_barrier(e.cb);
    vkEndCommandBuffer(e.cb);
  }
  e.finished = true;
  return CommandBuffer(impl_);
}

// ---- RenderPass ------------------------------------------------------------------------------

RenderPass::RenderPass(std::unique_ptr<detail::RenderPassImpl> impl) : impl_(std::move(impl)) {}
RenderPass::RenderPass(RenderPass&&) noexcept = default;
// The pass this object holds is ended before it takes over the other's. Overwriting a RenderPass
// thus never leaves a pass open on its encoder.
RenderPass& RenderPass::operator=(RenderPass&& other) noexcept {
  if (this != &other) {
    end();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
// Destruction ends the pass, so a pass going out of scope closes its rendering and frees the
// encoder for the next pass.
RenderPass::~RenderPass() { end(); }

void RenderPass::end() {
  if (impl_) impl_->end();
}

// Like every RenderPass method, this does nothing once the pass has ended or has been moved from.
void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
  if (!impl_ || impl_->ended) return;
  const auto& p = pipeline.impl();
  if (!p || p->pipeline == VK_NULL_HANDLE) {
    impl_->encoder->device->report(Error{"set_pipeline with an invalid pipeline"});
    return;
  }
  // The pipeline's target formats must equal the pass's formats slot by slot, empty slots
  // included. The error lists both, for example [Rgba8Unorm, none] against [Rgba8Unorm].
  if (p->targets != impl_->formats) {
    auto names = [](const std::vector<std::optional<TextureFormat>>& formats) {
      std::string out;
      for (const auto& f : formats) out += fmt::format("{}{}", out.empty() ? "" : ", ", f ? format_name(*f) : "none");
      return out;
    };
    impl_->encoder->device->report(Error{fmt::format("Render pass \"{}\": pipeline \"{}\" draws to [{}] where the pass has [{}]",
                                                     impl_->label, p->label, names(p->targets), names(impl_->formats))});
    return;
  }
  vkCmdBindPipeline(impl_->encoder->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
  // A new layout may disturb earlier bindings: bind every group again at the next draw.
  for (uint32_t i = 0; i < impl_->groups.size(); ++i) {
    if (impl_->groups[i]) impl_->dirty_groups |= 1u << i;
  }
  impl_->pipeline = p;
  // Adding the pipeline to used keeps it from being destroyed before the submission carrying this
  // pass completes.
  impl_->encoder->used.push_back(p);
}

// The group is only stored and marked dirty here. The descriptor bind waits for the next draw,
// when the pipeline layout is known.
void RenderPass::set_bind_group(uint32_t index, const BindGroup& group) {
  if (!impl_ || impl_->ended) return;
  const auto& g = group.impl();
  if (index >= impl_->groups.size() || !g || g->set == VK_NULL_HANDLE) {
    impl_->encoder->device->report(Error{fmt::format("set_bind_group({}) with an invalid bind group", index)});
    return;
  }
  impl_->groups[index] = g;
  impl_->dirty_groups |= 1u << index;
  impl_->encoder->used.push_back(g);
}

// The binding is recorded at once; an offset equal to the buffer size is allowed.
void RenderPass::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset) {
  if (!impl_ || impl_->ended) return;
  const auto& b = buffer.impl();
  if (!b || b->buffer == VK_NULL_HANDLE || !b->usage.contains(BufferUsage::Vertex) || offset > b->size) {
    impl_->encoder->device->report(Error{fmt::format("set_vertex_buffer({}) with an unusable buffer", slot)});
    return;
  }
  const VkDeviceSize off = offset;
  vkCmdBindVertexBuffers(impl_->encoder->cb, slot, 1, &b->buffer, &off);
  // Slots of 32 and above are still bound but cannot be recorded in the 32-bit mask.
  if (slot < 32) impl_->vertex_slots |= 1u << slot;
  impl_->encoder->used.push_back(b);
}

void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset) {
  if (!impl_ || impl_->ended) return;
  const auto& b = buffer.impl();
  if (!b || b->buffer == VK_NULL_HANDLE || !b->usage.contains(BufferUsage::Index) || offset > b->size) {
    impl_->encoder->device->report(Error{"set_index_buffer with an unusable buffer"});
    return;
  }
  vkCmdBindIndexBuffer(impl_->encoder->cb, b->buffer, offset,
                       format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  impl_->encoder->used.push_back(b);
}

// For example, set_viewport(0, 0, 800, 600) records y = 600 and height = -600.
void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  if (!impl_ || impl_->ended) return;
  // Negative height: clip-space y points up while the framebuffer's origin stays top left.
  const VkViewport viewport{x, y + height, width, -height, min_depth, max_depth};
  vkCmdSetViewport(impl_->encoder->cb, 0, 1, &viewport);
}

void RenderPass::set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!impl_ || impl_->ended) return;
  const VkRect2D rect{{static_cast<int32_t>(x), static_cast<int32_t>(y)}, {width, height}};
  vkCmdSetScissor(impl_->encoder->cb, 0, 1, &rect);
}

// A draw is skipped after ready_to_draw reports missing state. Bind groups are flushed only once
// validation has passed, so a refused draw leaves their dirty bits in place.
void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  if (!impl_ || impl_->ended) return;
  if (!impl_->ready_to_draw("draw")) return;
  impl_->flush_bind_groups();
  vkCmdDraw(impl_->encoder->cb, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                              uint32_t first_instance) {
  if (!impl_ || impl_->ended) return;
  if (!impl_->ready_to_draw("draw_indexed")) return;
  impl_->flush_bind_groups();
  vkCmdDrawIndexed(impl_->encoder->cb, index_count, instance_count, first_index, base_vertex, first_instance);
}

}  // namespace platform::gpu
