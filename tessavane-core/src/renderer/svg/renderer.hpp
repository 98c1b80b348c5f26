#pragma once
// The SVG clock. It starts on the calling thread (metadata, GPU, pipelines, a first loading
// frame, the background text), is prepared on a worker thread (a preview of the background and
// the element renderers) while the loading indicator turns, and then draws its frames: the
// background on a letterboxed quad with every element renderer on top.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metadata/element.hpp"
#include "platform/gpu/gpu.hpp"
#include "platform/svg/pixmap.hpp"
#include "renderer/gpu.hpp"
#include "renderer/svg/channel.hpp"
#include "renderer/svg/element/element.hpp"
#include "renderer/svg/loading.hpp"
#include "timer.hpp"
#include "view.hpp"

namespace tessavane_core::renderer::svg {

using element::ElementRenderer;
using ElementRenderers = std::vector<std::unique_ptr<ElementRenderer>>;
// Half the width and half the height of a viewBox, in document units.
using HalfSize = std::array<float, 2>;

// ---- Background --------------------------------------------------------------------------------

// The ten ids of a glyph placement's glyph groups: prefix_0 to prefix_9.
std::vector<std::string> glyph_ids(const metadata::GlyphPlacement& placement);

// The ids an element occupies in the document: its own, then its pivot marker, its ten sprite
// frames, or its ten glyphs and their marker.
std::vector<std::string> background_ids(const metadata::ClockElement& element);

// Half the width and height of the first viewBox="..." in the text; 300 for a side that cannot
// be read.
HalfSize view_box_half_size(std::string_view svg);

struct Background {
  std::string background_svg;
  HalfSize view_box_half_size;
};

// The document without its clock elements and the hidden ids. Never fails: when the cut cannot
// be made, the whole document is the background.
Background extract_background(std::string_view svg_source, const std::vector<metadata::ClockElement>& elements,
                              const std::vector<std::string>& hidden_ids);

// ---- Workers -----------------------------------------------------------------------------------

namespace message {
struct Prepared {
  platform::svg::Pixmap preview;
  ElementRenderers element_renderers;
  PixelSize fitted_size;
};
struct PreparationFailed {
  std::string text;
};
struct FullSizeBackground {
  platform::svg::Pixmap pixmap;
};
}  // namespace message

// What a worker thread reports, once.
using WorkerMessage = std::variant<message::Prepared, message::PreparationFailed, message::FullSizeBackground>;

struct PreparationJob {
  Sender<WorkerMessage> sender;
  std::string background_svg;
  std::string svg_source;
  std::vector<metadata::ClockElement> elements;  // the elements to draw, in drawing order
  platform::gpu::Device device;
  platform::gpu::Queue queue;
  std::shared_ptr<const ClockPipelines> pipelines;
  uint32_t width = 0;  // the view's size at start-up
  uint32_t height = 0;
  HalfSize view_box_half_size{};
};

struct FullSizeJob {
  Sender<WorkerMessage> sender;
  std::string background_svg;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The preparation worker's body: a preview of the background at a third of the size and the
// prepared element renderers. Sends one message, or none when the background cannot be
// rasterised.
void run_preparation(PreparationJob job);

// The full-size worker's body: the background at the full size. Sends one message, or none when
// rasterising fails.
void run_full_size_background(FullSizeJob job);

// Starts `body` on a detached worker thread. False when no thread could be started; the job
// (and with it the sending end of its channel) is then dropped on the calling thread.
bool spawn_worker(std::function<void()> body);

// Worker threads of SVG clocks that have not ended yet, in this process.
int running_workers();
// Waits until no worker runs, or the timeout passes; true when none runs. For tests and tools
// that must not end the process under a running worker.
bool wait_for_workers(std::chrono::milliseconds timeout);

struct ElementPreparation {
  platform::gpu::Device device;
  platform::gpu::Queue queue;
  std::shared_ptr<const ClockPipelines> pipelines;
  std::string_view svg_source;
  HalfSize view_box_half_size{};
  uint32_t width = 0;
  uint32_t height = 0;
  PixelSize fitted_size{};
};

// Creates and prepares one renderer per element, in order, in one pass with one glyph cache.
// The first failure ends the pass and drops every renderer built so far.
std::expected<ElementRenderers, std::string> create_element_renderers(const ElementPreparation& preparation,
                                                                      std::vector<metadata::ClockElement> elements);

// The document's size scaled uniformly to fit width x height, each side truncated.
PixelSize compute_fitted_size(float svg_width, float svg_height, uint32_t width, uint32_t height);

// Clip-space half sizes of the letterboxed background quad.
HalfSize letterbox_half_size(PixelSize fitted_size, uint32_t width, uint32_t height);

// Writes the centred letterbox quad into the shared vertex buffer.
void write_letterbox_quad(const platform::gpu::Queue& queue, const ClockPipelines& pipelines, PixelSize fitted_size,
                          uint32_t width, uint32_t height);

// ---- The renderer ------------------------------------------------------------------------------

class PendingSvgRenderer;

// An SVG clock once prepared: owned by the clock view.
class SvgRenderer final : public ClockRenderer {
 public:
  // Accepts SVG from a file or text; refuses other formats and SVG bytes.
  static std::expected<std::unique_ptr<PendingSvgRenderer>, ClockError> start(const ContentSource& source,
                                                                              ContentFormat format,
                                                                              std::shared_ptr<ViewHandle> view,
                                                                              const ClockSettings& settings);
  // The start-up body: up to the first loading frame and the running preparation worker.
  static std::expected<std::unique_ptr<PendingSvgRenderer>, ClockError> start_with_text(
      std::string svg_source, std::shared_ptr<ViewHandle> view, const ClockSettings& settings);

  void render(const ClockTime& time) override;
  void resize(uint32_t width, uint32_t height) override;
  std::optional<time::Instant> next_frame_deadline() const override;

  // For tests and tools.
  PixelSize fitted_size() const { return fitted_size_; }
  PixelSize surface_size() const { return {surface_config_.width, surface_config_.height}; }
  size_t element_count() const { return element_renderers_.size(); }
  bool listening_for_full_size() const { return full_size_receiver_.has_value(); }
  bool full_size_wanted() const { return spawn_full_size_; }
  // The full-size background is drawn (the preview is gone) and no resize has come since.
  bool full_size_background_ready() const { return full_size_ready_; }
  platform::gpu::Extent3d background_size() const { return background_.texture.size(); }

 private:
  friend class PendingSvgRenderer;
  SvgRenderer() = default;

  std::optional<Receiver<WorkerMessage>> full_size_receiver_;
  std::string svg_source_;
  ElementRenderers element_renderers_;
  std::string background_svg_;
  platform::gpu::SurfaceConfiguration surface_config_;
  BoundTexture background_;
  time::Instant full_size_started_{};
  time::Instant last_frame_{};
  std::optional<platform::gpu::Device> device_;
  std::optional<platform::gpu::Queue> queue_;
  std::optional<platform::gpu::Surface> surface_;
  std::shared_ptr<const ClockPipelines> pipelines_;
  HalfSize view_box_half_size_{};
  PixelSize fitted_size_{};
  bool spawn_full_size_ = true;
  bool full_size_ready_ = false;
};

struct PendingSvgRendererDescriptor {
  std::optional<Receiver<WorkerMessage>> preparation_receiver;  // none once the preparation is taken
  std::string svg_source;
  std::string background_svg;
  platform::gpu::SurfaceConfiguration surface_config;
  PhaseTimer startup_timer;
  LoadingIndicator loading_indicator;
  platform::gpu::Device device;
  platform::gpu::Queue queue;
  platform::gpu::Surface surface;
  std::shared_ptr<const ClockPipelines> pipelines;
  HalfSize view_box_half_size{};
  uint32_t width = 0;
  uint32_t height = 0;
};

// An SVG clock whose preparation runs on its worker; polled once per frame by the clock view.
class PendingSvgRenderer final : public PendingPreparation {
 public:
  explicit PendingSvgRenderer(PendingSvgRendererDescriptor descriptor);

  // Never waits. Draws a loading frame while nothing has arrived.
  PollOutcome poll() override;

  const LoadingIndicator& loading_indicator() const { return state_.loading_indicator; }
  LoadingIndicator& loading_indicator() { return state_.loading_indicator; }

 private:
  PendingSvgRendererDescriptor state_;
};

}  // namespace tessavane_core::renderer::svg
