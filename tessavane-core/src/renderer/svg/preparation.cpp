// The SVG clock's preparation: the worker threads, the element renderers' preparation pass, the
// fitted size and letterbox, and the pending renderer's poll.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "numeric.hpp"
#include "platform/log/log.hpp"
#include "renderer/svg/element/glyph.hpp"
#include "renderer/svg/renderer.hpp"
#include "svg/raster.hpp"

namespace tessavane_core::renderer::svg {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::svg::renderer";

namespace gpu = platform::gpu;

// This is the process-wide count of running workers, guarded by mutex. changed is notified on each
// decrement for wait_for_workers.
struct WorkerCount {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
};

WorkerCount& worker_count() {
  static WorkerCount* count = new WorkerCount();  // never destroyed: workers may outlive main
  return *count;
}

// Counts a worker from before its thread starts to the end of its body.
class WorkerTicket {
 public:
  WorkerTicket() {
    std::lock_guard lock(worker_count().mutex);
    ++worker_count().running;
  }
  ~WorkerTicket() {
    WorkerCount& count = worker_count();
    std::lock_guard lock(count.mutex);
    --count.running;
    count.changed.notify_all();
  }
  WorkerTicket(const WorkerTicket&) = delete;
  WorkerTicket& operator=(const WorkerTicket&) = delete;
};

}  // namespace

// ---- Workers -----------------------------------------------------------------------------------

bool spawn_worker(std::function<void()> body) {
  // The ticket is taken before the thread starts, so running_workers counts the worker at once.
  // The lambda holds a copy, so the count drops only when the lambda is destroyed.
  auto ticket = std::make_shared<WorkerTicket>();
  try {
    std::thread([body = std::move(body), ticket]() mutable {
      body();
      body = nullptr;  // the job's objects go before the ticket
    }).detach();
    return true;
  } catch (const std::system_error& error) {
    platform::log::error(kTarget, "Cannot start a worker thread: {}", error.what());
    return false;
  }
}

int running_workers() {
  std::lock_guard lock(worker_count().mutex);
  return worker_count().running;
}

bool wait_for_workers(std::chrono::milliseconds timeout) {
  WorkerCount& count = worker_count();
  std::unique_lock lock(count.mutex);
  // Returns true once no worker runs, or false when the timeout passes first.
  return count.changed.wait_for(lock, timeout, [&] { return count.running == 0; });
}

void run_preparation(PreparationJob job) {
  PixelSize fitted_size;
  std::optional<platform::svg::Pixmap> preview;
  {
    auto tree = tessavane_core::svg::parse_svg(job.background_svg);
    if (!tree) return;  // the channel closes without a message
    const auto document = tree->size();
    fitted_size = compute_fitted_size(document.width, document.height, job.width, job.height);

    platform::log::debug(kTarget, "Rendering preview background...");
    auto pixmap =
        tessavane_core::svg::rasterize_fit(*tree, std::max(job.width / 3, 1u), std::max(job.height / 3, 1u));
    if (!pixmap) return;
    preview = std::move(*pixmap);
  }

  platform::log::debug(kTarget, "Creating element renderers...");
  auto renderers = create_element_renderers(
      ElementPreparation{
          .device = job.device,
          .queue = job.queue,
          .pipelines = job.pipelines,
          .svg_source = job.svg_source,
          .view_box_half_size = job.view_box_half_size,
          .width = job.width,
          .height = job.height,
          .fitted_size = fitted_size,
      },
      std::move(job.elements));

  // preview is always set here, because both early returns come before this point.
  WorkerMessage message = renderers ? WorkerMessage(message::Prepared{.preview = std::move(*preview),
                                                                      .element_renderers = std::move(*renderers),
                                                                      .fitted_size = fitted_size})
                                    : WorkerMessage(message::PreparationFailed{std::move(renderers.error())});
  // A clock dropped meanwhile hands the message back: it is dropped here, on this thread.
  (void)job.sender.send(std::move(message));
}

void run_full_size_background(FullSizeJob job) {
  auto pixmap = tessavane_core::svg::rasterize_fit(job.background_svg, job.width, job.height);
  if (!pixmap) return;
  (void)job.sender.send(message::FullSizeBackground{std::move(*pixmap)});
}

// Elements are moved one by one into new renderers and prepared in order against one parsed tree.
// The first failure in create or prepare returns that error, and the renderers made so far are
// dropped.
std::expected<ElementRenderers, std::string> create_element_renderers(const ElementPreparation& preparation,
                                                                      std::vector<metadata::ClockElement> elements) {
  auto tree = tessavane_core::svg::parse_svg(preparation.svg_source);
  if (!tree) return std::unexpected(fmt::format("Failed to parse SVG: {}", tree.error()));

  element::GlyphSetCache glyph_cache;
  const element::PrepareContext context{
      .device = preparation.device,
      .queue = preparation.queue,
      .pipelines = preparation.pipelines,
      .svg_source = preparation.svg_source,
      .tree = *tree,
      .glyph_cache = glyph_cache,
      .canvas_size = {preparation.width, preparation.height},
      .fitted_size = preparation.fitted_size,
      .view_box_half_size = preparation.view_box_half_size,
  };

  ElementRenderers renderers;
  renderers.reserve(elements.size());
  for (metadata::ClockElement& element : elements) {
    // The id is copied before the element is moved into its renderer, so the logs can still name
    // it.
    const std::string id = element.id;
    platform::log::debug(kTarget, "  Creating renderer for element '{}'", id);
    const time::Instant began = time::now();
    auto renderer = element::create_element_renderer(std::move(element));
    if (!renderer) return std::unexpected(std::move(renderer.error()));
    if (auto prepared = (*renderer)->prepare(context); !prepared) return std::unexpected(std::move(prepared.error()));
    renderers.push_back(std::move(*renderer));
    platform::log::debug(kTarget, "  Element '{}' prepared in {}", id, format_duration(time::now() - began));
  }
  return renderers;
}

PixelSize compute_fitted_size(float svg_width, float svg_height, uint32_t width, uint32_t height) {
  const float scale =
      tessavane_core::svg::fit_scale(static_cast<float>(width), static_cast<float>(height), svg_width, svg_height);
  return {saturating_u32(svg_width * scale), saturating_u32(svg_height * scale)};
}

// For example, fitted 800x400 (aspect 2.0) on a 1000x1000 surface (aspect 1.0) gives {1, 0.5}, a
// full-width band half the surface's height.
HalfSize letterbox_half_size(PixelSize fitted_size, uint32_t width, uint32_t height) {
  const float clock = static_cast<float>(fitted_size.width) / static_cast<float>(fitted_size.height);
  const float surface = static_cast<float>(width) / static_cast<float>(height);
  if (clock > surface) return {1.0f, surface / clock};
  return {clock / surface, 1.0f};
}

void write_letterbox_quad(const gpu::Queue& queue, const ClockPipelines& pipelines, PixelSize fitted_size,
                          uint32_t width, uint32_t height) {
  const auto [hw, hh] = letterbox_half_size(fitted_size, width, height);
  // Each corner is x, y, z, u, v. v = 1 at -hh and 0 at +hh, so the texture's top row is drawn at
  // the top.
  const std::array<float, 20> vertices = {
      -hw, -hh, 0.0f, 0.0f, 1.0f,  //
      hw,  -hh, 0.0f, 1.0f, 1.0f,  //
      hw,  hh,  0.0f, 1.0f, 0.0f,  //
      -hw, hh,  0.0f, 0.0f, 0.0f,  //
  };
  queue.write_buffer(pipelines.vertex_buffer, 0, {reinterpret_cast<const uint8_t*>(vertices.data()), sizeof(vertices)});
}

// ---- The pending renderer ----------------------------------------------------------------------

PendingSvgRenderer::PendingSvgRenderer(PendingSvgRendererDescriptor descriptor) : state_(std::move(descriptor)) {}

PollOutcome PendingSvgRenderer::poll() {
  // A missing receiver means a message was already taken, so a pending renderer must not be polled
  // again after Complete or Failure.
  if (!state_.preparation_receiver) return poll::Failure{"Renderer preparation panicked"};
  Received<WorkerMessage> received = state_.preparation_receiver->try_recv();
  if (std::holds_alternative<channel::Empty>(received)) {
    // While the worker is busy, each poll draws a loading frame. The indicator itself limits this
    // to one frame per 16 ms.
    state_.loading_indicator.draw();
    return poll::Pending{};
  }
  // Closed means the worker ended without a message: the SVG failed to parse, the preview failed
  // to rasterise, or no thread was started.
  if (std::holds_alternative<channel::Closed>(received)) return poll::Failure{"Renderer preparation panicked"};

  WorkerMessage& message = std::get<WorkerMessage>(received);
  if (auto* failed = std::get_if<message::PreparationFailed>(&message)) return poll::Failure{std::move(failed->text)};
  auto* prepared = std::get_if<message::Prepared>(&message);
  if (prepared == nullptr) return poll::Failure{"Renderer preparation panicked"};  // not a preparation's message

  state_.preparation_receiver.reset();
  state_.startup_timer.phase("preview preparation");
  state_.startup_timer.total();
  // The loading indicator used the same vertex buffer for its own quad, so the letterbox quad must
  // be written before the clock draws.
  write_letterbox_quad(state_.queue, *state_.pipelines, prepared->fitted_size, state_.width, state_.height);
  BoundTexture background = create_bound_texture(state_.device, state_.queue, prepared->preview, "Background");

  std::unique_ptr<SvgRenderer> renderer(new SvgRenderer());
  // std::exchange leaves the pending state's strings empty once they pass to the renderer.
  renderer->svg_source_ = std::exchange(state_.svg_source, {});
  renderer->background_svg_ = std::exchange(state_.background_svg, {});
  renderer->element_renderers_ = std::move(prepared->element_renderers);
  renderer->surface_config_ = state_.surface_config;
  renderer->background_ = std::move(background);
  renderer->full_size_started_ = time::now();
  // last_frame_ starts at hand-over, so next_frame_deadline is defined before the first render.
  renderer->last_frame_ = renderer->full_size_started_;
  renderer->device_ = state_.device;
  renderer->queue_ = state_.queue;
  renderer->surface_ = state_.surface;
  renderer->pipelines_ = state_.pipelines;
  renderer->view_box_half_size_ = state_.view_box_half_size;
  renderer->fitted_size_ = prepared->fitted_size;
  // The first render starts the full-size background worker. Until it delivers, the preview
  // background is drawn.
  renderer->spawn_full_size_ = true;
  return poll::Complete{std::move(renderer)};
}

}  // namespace tessavane_core::renderer::svg
