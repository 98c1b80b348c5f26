// The SVG clock's frames, resize and pacing.

#include <algorithm>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "renderer/svg/element/glyph.hpp"
#include "renderer/svg/renderer.hpp"
#include "svg/raster.hpp"

namespace tessavane_core::renderer::svg {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::svg::renderer";
constexpr auto kAnimationInterval = std::chrono::milliseconds(16);

namespace gpu = platform::gpu;

}  // namespace

void SvgRenderer::render(const ClockTime& time) {
  // Set at hand-over and on every resize. The first render after either one starts a worker that
  // rasterises the background at the surface's current size.
  if (spawn_full_size_) {
    spawn_full_size_ = false;
    const uint32_t width = surface_config_.width;
    const uint32_t height = surface_config_.height;
    auto [sender, receiver] = make_channel<WorkerMessage>();
    auto job = std::make_shared<FullSizeJob>(
        FullSizeJob{.sender = std::move(sender), .background_svg = background_svg_, .width = width, .height = height});
    platform::log::debug(kTarget, "Rendering full size background {}x{}...", width, height);
    // Without a thread the job is dropped here and the channel reads as closed: the preview stays.
    spawn_worker([job = std::move(job)]() mutable {
      // The job is moved out and the shared pointer is released, so the job's sender and SVG text
      // end with run_full_size_background and not with the lambda.
      FullSizeJob owned = std::move(*job);
      job.reset();
      run_full_size_background(std::move(owned));
    });
    full_size_receiver_ = std::move(receiver);
    full_size_started_ = time::now();
  }

  if (full_size_receiver_) {
    // try_recv never blocks. While it returns Empty, the receiver is kept and the preview stays
    // until a later frame finds the message.
    Received<WorkerMessage> received = full_size_receiver_->try_recv();
    if (auto* message = std::get_if<WorkerMessage>(&received)) {
      if (auto* full = std::get_if<message::FullSizeBackground>(message)) {
        // The full-size pixmap replaces the preview texture. Later frames draw it on the same
        // letterbox quad.
        background_ = create_bound_texture(*device_, *queue_, full->pixmap, "Background");
        full_size_receiver_.reset();
        full_size_ready_ = true;
        platform::log::info(kTarget, "Full size background ready {} after the preview",
                            format_duration(time::now() - full_size_started_));
      } else {
        full_size_receiver_.reset();  // not a full-size worker's message
      }
    } else if (std::holds_alternative<channel::Closed>(received)) {
      // The worker ended without sending, either because rasterising failed or because no thread
      // ran. The preview stays for good.
      full_size_receiver_.reset();
    }
  }

  // This is stamped before the surface check, so next_frame_deadline paces from this attempt even
  // when no texture comes.
  last_frame_ = time::now();

  auto frame = surface_->get_current_texture();
  // Without a texture the surface is reconfigured with the stored configuration and the frame is
  // skipped, renderers' updates included. The result of configure is ignored.
  if (!frame) {
    (void)surface_->configure(*device_, surface_config_);
    return;
  }

  // Every update runs before the pass opens, because an update may write buffers through the queue
  // that the draws below read.
  for (auto& renderer : element_renderers_) {
    renderer->update(*queue_, time, view_box_half_size_[0], view_box_half_size_[1]);
  }

  const gpu::TextureView view = frame->texture().create_view();
  gpu::CommandEncoder encoder = device_->create_command_encoder({.label = "SvgClock Render Encoder"});
  {
    gpu::RenderPass pass = encoder.begin_render_pass({
        .label = "SvgClock Render Pass",
        .color_attachments = {gpu::RenderPassColorAttachment{
            .view = view,
            .resolve_target = std::nullopt,
            .ops = {.load = gpu::LoadOp::clear_to(gpu::Color::black()), .store = gpu::StoreOp::Store},
        }},
    });
    // The background goes first on the shared letterbox quad, so elements then draw over it in the
    // order of element_renderers_.
    pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
    pass.set_index_buffer(pipelines_->index_buffer, gpu::IndexFormat::Uint16);
    pass.set_pipeline(pipelines_->static_pipeline);
    pass.set_bind_group(0, background_.bind_group);
    pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);

    for (auto& renderer : element_renderers_) {
      // Rebound before each renderer so that one which binds its own vertex buffer does not leave
      // it for the next.
      pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
      pass.set_pipeline(renderer->uses_dynamic_pipeline() ? pipelines_->dynamic_pipeline : pipelines_->static_pipeline);
      renderer->render(pass, time);
    }
    pass.end();
  }
  queue_->submit({encoder.finish()});
  frame->present();
}

void SvgRenderer::resize(uint32_t width, uint32_t height) {
  // A zero side, as from a minimised window, changes nothing. The surface keeps its configuration.
  if (width == 0 || height == 0) return;
  if (width == surface_config_.width && height == surface_config_.height) {
    platform::log::debug(kTarget, "Resize to unchanged size {}x{} - skipped", width, height);
    return;
  }

  PhaseTimer timer("Resize");
  // The stored configuration changes only after configure accepts the copy.
  gpu::SurfaceConfiguration config = surface_config_;
  config.width = width;
  config.height = height;
  // A size the device cannot draw (beyond its texture limit) is not taken: the clock keeps
  // drawing at the size it has.
  if (auto configured = surface_->configure(*device_, config); !configured) {
    platform::log::warn(kTarget, "Failed to configure surface on resize: {}", configured.error().message);
    return;
  }
  surface_config_ = config;

  auto background_tree = tessavane_core::svg::parse_svg(background_svg_);
  // The preview is rasterised at a third of each side, at least 1 pixel. For example 1920x1080
  // gives 640x360, and 2x2 gives 1x1.
  auto preview = background_tree ? tessavane_core::svg::rasterize_fit(*background_tree, std::max(width / 3, 1u),
                                                                      std::max(height / 3, 1u))
                                 : std::unexpected(fmt::format("Failed to parse SVG: {}", background_tree.error()));
  if (preview) {
    background_ = create_bound_texture(*device_, *queue_, *preview, "Background");
  } else {
    // Too small to show the document at all: the old background stays until the full-size one.
    platform::log::warn(kTarget, "Failed to rasterise the background preview on resize: {}", preview.error());
  }

  // When the background fails to parse, the fitted size from the previous size stays.
  if (background_tree) {
    const auto document = background_tree->size();
    fitted_size_ = compute_fitted_size(document.width, document.height, width, height);
  }

  // Dropping the receiver discards a full-size result for the old size. The flag makes the next
  // render start a new worker.
  full_size_receiver_.reset();
  spawn_full_size_ = true;
  full_size_ready_ = false;
  timer.phase("background preview");

  // The new pipelines come with their own vertex buffer, so the letterbox quad is written into it
  // again before anything draws.
  pipelines_ = std::make_shared<const ClockPipelines>(create_pipelines(*device_, surface_config_.format));
  write_letterbox_quad(*queue_, *pipelines_, fitted_size_, width, height);

  auto tree = tessavane_core::svg::parse_svg(svg_source_);
  if (!tree) {
    platform::log::warn(kTarget, "Failed to parse SVG on resize: {}", tree.error());
    return;
  }
  // The cache is new for each preparation pass and is dropped when resize returns.
  element::GlyphSetCache glyph_cache;
  const element::PrepareContext context{
      .device = *device_,
      .queue = *queue_,
      .pipelines = pipelines_,
      .svg_source = svg_source_,
      .tree = *tree,
      .glyph_cache = glyph_cache,
      .canvas_size = {width, height},
      .fitted_size = fitted_size_,
      .view_box_half_size = view_box_half_size_,
  };
  for (auto& renderer : element_renderers_) {
    // A renderer that fails keeps what it had before, and the others are still prepared.
    if (auto prepared = renderer->prepare(context); !prepared) {
      platform::log::warn(kTarget, "Failed to re-prepare renderer on resize: {}", prepared.error());
    }
  }
  timer.phase("element renderers");
  timer.total();
}

std::optional<time::Instant> SvgRenderer::next_frame_deadline() const {
  const bool animating = std::any_of(element_renderers_.begin(), element_renderers_.end(),
                                     [](const auto& renderer) { return renderer->is_animating(); });
  // With nothing animating there is no deadline, so the caller waits for other events rather than
  // a timer.
  if (!animating) return std::nullopt;
  return last_frame_ + kAnimationInterval;
}

}  // namespace tessavane_core::renderer::svg
