// The SVG clock's start-up: from the document's text to the first loading frame and the running
// preparation worker. Also the background: the document with the clock elements cut out.

#include "renderer/svg/renderer.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "metadata/parser.hpp"
#include "platform/log/log.hpp"
#include "renderer/swf/renderer.hpp"
#include "svg/processor.hpp"

namespace tessavane_core::renderer::svg {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::svg::renderer";

namespace gpu = platform::gpu;

// Combines several lambdas into one visitor, so std::visit below can handle each transform kind
// separately.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    // Bytes below 0x80 are ASCII and stand alone. Any other byte must be a valid lead byte, or the
    // text is rejected.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t lower = 0x80, upper = 0xBF;
    // C0 and C1 could only start overlong two-byte forms. F5 and above, and continuation bytes in
    // lead position, fall to the else branch.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // E0 needs a second byte from A0 to rule out overlong three-byte forms, and ED stops at 9F
      // to rule out surrogates. Likewise F0 needs 90 and up, and F4 stops at 8F, keeping code
      // points at or below U+10FFFF.
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is rejected.
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(bytes[i + k]);
      // Only the byte right after the lead has the narrowed range. Later bytes take any
      // continuation byte from 80 to BF.
      const uint32_t lo = k == 1 ? lower : 0x80, hi = k == 1 ? upper : 0xBF;
      if (d < lo || d > hi) return false;
    }
    i += length;
  }
  return true;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // errno is read right after the failed open, before any other call can change it.
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  std::error_code ec;
  // A directory can open as a stream, so it is checked separately and reported as EISDIR.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::string(std::strerror(EISDIR)));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Only bad() marks a read error. Stopping at the end of the file is expected.
  if (file.bad()) return std::unexpected(std::string(std::strerror(EIO)));
  if (!is_utf8(text)) return std::unexpected(std::string("the file is not valid UTF-8 text"));
  return text;
}

gpu::TextureFormat pick_format(const std::vector<gpu::TextureFormat>& formats) {
  for (gpu::TextureFormat format : formats) {
    // The first format that is not sRGB is taken, otherwise the first one offered. The list must
    // not be empty, which start_with_text checks before calling.
    if (!gpu::is_srgb(format)) return format;
  }
  return formats.front();
}

}  // namespace

// ---- Background --------------------------------------------------------------------------------

std::vector<std::string> glyph_ids(const metadata::GlyphPlacement& placement) {
  std::vector<std::string> ids;
  ids.reserve(10);
  for (int digit = 0; digit < 10; ++digit) ids.push_back(fmt::format("{}_{}", placement.prefix, digit));
  return ids;
}

// These ids are cut from the background: the element itself plus its Rotate pivot, or its Sprite's
// glyph ids and marker, or its ten frames "{id}_0" to "{id}_9". Other transforms add only the id.
std::vector<std::string> background_ids(const metadata::ClockElement& element) {
  std::vector<std::string> ids{element.id};
  std::visit(Overloaded{
                 [&](const metadata::transform::Rotate& rotate) {
                   if (rotate.pivot) ids.push_back(*rotate.pivot);
                 },
                 [&](const metadata::transform::Sprite& sprite) {
                   if (sprite.glyphs) {
                     for (std::string& id : glyph_ids(*sprite.glyphs)) ids.push_back(std::move(id));
                     ids.push_back(sprite.glyphs->marker);
                   } else {
                     for (int digit = 0; digit < 10; ++digit) ids.push_back(fmt::format("{}_{}", element.id, digit));
                   }
                 },
                 [](const auto&) {},
             },
             element.transform);
  return ids;
}

HalfSize view_box_half_size(std::string_view svg) {
  const auto [width, height] = tessavane_core::svg::view_box_size(svg);
  // A missing side defaults to a half size of 300, as if the viewBox side were 600.
  return {width ? *width * 0.5f : 300.0f, height ? *height * 0.5f : 300.0f};
}

Background extract_background(std::string_view svg_source, const std::vector<metadata::ClockElement>& elements,
                              const std::vector<std::string>& hidden_ids) {
  std::vector<std::string> ids;
  for (const metadata::ClockElement& element : elements) {
    for (std::string& id : background_ids(element)) ids.push_back(std::move(id));
  }
  // Options hidden by the settings are cut too, so they appear neither drawn nor in the
  // background.
  ids.insert(ids.end(), hidden_ids.begin(), hidden_ids.end());

  std::string background_svg;
  if (auto removed = tessavane_core::svg::remove_elements(svg_source, ids)) {
    background_svg = std::move(*removed);
  } else {
    // If removal fails, the whole source becomes the background, and the clock elements show in
    // it, unmoving, under their renderers.
    platform::log::warn(kTarget, "Clock elements stay in the background: {}", removed.error());
    background_svg = std::string(svg_source);
  }
  // Measured on the background text after removal, which is the same text later rasterised.
  const HalfSize half = view_box_half_size(background_svg);
  return Background{.background_svg = std::move(background_svg), .view_box_half_size = half};
}

// ---- Start-up ----------------------------------------------------------------------------------

std::expected<std::unique_ptr<PendingSvgRenderer>, ClockError> SvgRenderer::start(const ContentSource& source,
                                                                                  ContentFormat format,
                                                                                  std::shared_ptr<ViewHandle> view,
                                                                                  const ClockSettings& settings) {
  switch (format) {
    case ContentFormat::Svg: break;
    case ContentFormat::Swf: return std::unexpected(ClockError::failed("SWF support requires the `swf` feature"));
    case ContentFormat::Lottie: return std::unexpected(ClockError::failed("Lottie format not yet implemented"));
    case ContentFormat::Native:
      return std::unexpected(ClockError::failed("A native face is created before this point"));
  }
  // A file is read and checked as UTF-8, and a string is used as it is. Any other source, raw
  // bytes, is refused.
  if (const auto* file = std::get_if<source::File>(&source)) {
    platform::log::info(kTarget, "Loading SVG file: {}", file->path.string());
    auto text = read_utf8_file(file->path);
    if (!text) return std::unexpected(ClockError::failed(fmt::format("Failed to load SVG: {}", text.error())));
    platform::log::info(kTarget, "SVG loaded: {} bytes", text->size());
    return start_with_text(std::move(*text), std::move(view), settings);
  }
  if (const auto* string = std::get_if<source::String>(&source)) {
    // The text is copied, because the source is borrowed as const.
    return start_with_text(string->text, std::move(view), settings);
  }
  return std::unexpected(ClockError::failed("SVG content cannot be loaded from raw bytes"));
}

std::expected<std::unique_ptr<PendingSvgRenderer>, ClockError> SvgRenderer::start_with_text(
    std::string svg_source, std::shared_ptr<ViewHandle> view, const ClockSettings& settings) {
  platform::log::debug(kTarget, "Using SVG content: {} bytes", svg_source.size());
  PhaseTimer startup_timer("Startup");
  platform::log::debug(kTarget, "Parsing metadata...");

  auto elements = metadata::parse_elements(svg_source);
  if (!elements) return std::unexpected(ClockError::failed(std::move(elements.error())));
  // Both metadata passes must succeed. A failure in either ends start-up with the parser's
  // message.
  auto options = metadata::parse_options(svg_source);
  if (!options) return std::unexpected(ClockError::failed(std::move(options.error())));
  const std::vector<std::string> hidden_ids = metadata::hidden_option_ids(*options, settings);
  startup_timer.phase("metadata parse");

  if (elements->empty()) {
    platform::log::info(kTarget, "No clock elements found in metadata - rendering as static SVG");
  } else {
    platform::log::info(kTarget, "Found {} clock elements in metadata", elements->size());
    for (const metadata::ClockElement& element : *elements) {
      platform::log::debug(kTarget, "  - {}: {}", element.id, metadata::debug_text(element.transform));
    }
  }

  auto target = init_gpu(view, ALL_BACKENDS);
  if (!target) return std::unexpected(std::move(target.error()));
  auto device_pair = gpu::block_on(target->adapter.request_device({
      .label = {},
      .required_limits = gpu::Limits::defaults(),
      .memory_hints = gpu::MemoryHints::Performance,
  }));
  if (!device_pair) {
    return std::unexpected(
        ClockError::failed(fmt::format("Failed to create device: {}", device_pair.error().message)));
  }
  gpu::Device device = std::move(device_pair->first);
  gpu::Queue queue = std::move(device_pair->second);

  const PixelSize size = view->size();
  const gpu::SurfaceCapabilities caps = target->surface.get_capabilities(target->adapter);
  // Each list must offer at least one entry, because front() is taken from each below.
  if (caps.formats.empty() || caps.present_modes.empty() || caps.alpha_modes.empty()) {
    return std::unexpected(ClockError::failed("Failed to configure surface: the surface offers no configuration"));
  }
  const gpu::SurfaceConfiguration surface_config{
      .usage = gpu::TextureUsage::RenderAttachment,
      .format = pick_format(caps.formats),
      .width = size.width,
      .height = size.height,
      .present_mode = caps.present_modes.front(),
      .desired_maximum_frame_latency = 2,
      .alpha_mode = caps.alpha_modes.front(),
      .view_formats = {},
  };
  // A size the device cannot draw (a side of 0, or beyond its texture limit) ends here.
  if (auto configured = target->surface.configure(device, surface_config); !configured) {
    return std::unexpected(
        ClockError::failed(fmt::format("Failed to configure surface: {}", configured.error().message)));
  }
  startup_timer.phase("gpu init");

  platform::log::debug(kTarget, "Creating render pipeline...");
  auto pipelines = std::make_shared<const ClockPipelines>(create_pipelines(device, surface_config.format));
  platform::log::debug(kTarget, "Pipeline created");
  startup_timer.phase("pipeline creation");

  gpu::Surface surface = std::move(target->surface);
  LoadingIndicator loading_indicator({
      .width = size.width,
      .height = size.height,
      .device = device,
      .queue = queue,
      .surface = surface,
      .pipelines = pipelines,
  });
  // The first loading frame is drawn before the background is extracted and the worker starts, so
  // the view shows the indicator during that work.
  loading_indicator.draw();

  // The background is cut from all elements, hidden ones included, plus the hidden ids.
  Background background = extract_background(svg_source, *elements, hidden_ids);

  std::vector<metadata::ClockElement> to_draw;
  for (metadata::ClockElement& element : *elements) {
    // Elements whose id is hidden get no renderer.
    if (std::find(hidden_ids.begin(), hidden_ids.end(), element.id) == hidden_ids.end()) {
      to_draw.push_back(std::move(element));
    }
  }

  auto [sender, receiver] = make_channel<WorkerMessage>();
  // The lambda captures a shared pointer, which keeps it copyable as std::function requires,
  // whatever the job's own copy rules are.
  auto job = std::make_shared<PreparationJob>(PreparationJob{
      .sender = std::move(sender),
      .background_svg = background.background_svg,
      .svg_source = svg_source,
      .elements = std::move(to_draw),
      .device = device,
      .queue = queue,
      .pipelines = pipelines,
      .width = size.width,
      .height = size.height,
      .view_box_half_size = background.view_box_half_size,
  });
  // When no thread can be started the job is dropped here, the channel closes, and the next
  // poll reports the preparation as failed.
  spawn_worker([job = std::move(job)]() mutable {
    // The job is moved out and the pointer released, so its sender lives only as long as
    // run_preparation. The channel closes when that ends.
    PreparationJob owned = std::move(*job);
    job.reset();
    run_preparation(std::move(owned));
  });

  // The pending renderer keeps the surface, device, configuration and loading indicator. Each poll
  // draws a loading frame until the worker's message arrives, then builds the SvgRenderer from
  // these.
  return std::make_unique<PendingSvgRenderer>(PendingSvgRendererDescriptor{
      .preparation_receiver = std::move(receiver),
      .svg_source = std::move(svg_source),
      .background_svg = std::move(background.background_svg),
      .surface_config = surface_config,
      .startup_timer = startup_timer,
      .loading_indicator = std::move(loading_indicator),
      .device = std::move(device),
      .queue = std::move(queue),
      .surface = std::move(surface),
      .pipelines = std::move(pipelines),
      .view_box_half_size = background.view_box_half_size,
      .width = size.width,
      .height = size.height,
  });
}

}  // namespace tessavane_core::renderer::svg
