#pragma once
// The message page: shown on the CPU when no GPU can be used. The maker's logo above a title
// and a few lines of text, light grey on black, presented through the CPU framebuffer presenter.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/present/present.hpp"
#include "view.hpp"

namespace tessavane_core {

// Texts that live as long as the program.
struct MessagePage {
  std::string_view title;
  std::span<const std::string_view> lines;
};

extern const MessagePage NO_GPU_PAGE;

// Where the parts of a page go in a view of a given pixel size, in 32-bit floats.
struct MessageLayout {
  float title_size = 0.0f;      // F
  float logo_side = 0.0f;       // L
  float logo_top = 0.0f;        // T
  float center_x = 0.0f;        // X
  float title_baseline = 0.0f;  // Y0
  float line_size = 0.0f;       // f
  std::vector<float> line_baselines;

  static MessageLayout compute(uint32_t width, uint32_t height, std::size_t line_count);
};

// Text content for SVG: "&", then "<", then ">" replaced by their entities.
std::string escape_text(std::string_view text);
// A float in its shortest decimal form, without exponent, without a fraction when whole.
std::string format_svg_number(float value);
// The page's texts as one SVG document of width x height pixels.
std::string page_svg(const MessagePage& page, uint32_t width, uint32_t height, const MessageLayout& layout);

class MessageRenderer final : public ClockRenderer {
 public:
  static std::expected<std::unique_ptr<MessageRenderer>, ClockError> create(std::shared_ptr<ViewHandle> view,
                                                                            const MessagePage& page);
  // The same with other logo bytes than the embedded PNG.
  static std::expected<std::unique_ptr<MessageRenderer>, ClockError> create(std::shared_ptr<ViewHandle> view,
                                                                            const MessagePage& page,
                                                                            std::span<const uint8_t> logo_png);

  void render(const ClockTime& time) override;
  void resize(uint32_t width, uint32_t height) override;
  std::optional<time::Instant> next_frame_deadline() const override { return std::nullopt; }

  // The laid-out page as 0x00RRGGBB pixels, row by row from the top-left; empty before a layout.
  std::span<const uint32_t> pixels() const { return pixels_; }
  PixelSize laid_out_size() const { return laid_out_size_; }

 private:
  MessageRenderer(std::shared_ptr<ViewHandle> view, platform::present::Context context,
                  platform::present::Surface surface, const MessagePage& page, std::span<const uint8_t> logo_png);

  std::vector<uint32_t> pixels_;
  platform::present::Context context_;
  platform::present::Surface drawing_surface_;
  MessagePage page_;
  PixelSize laid_out_size_{0, 0};
  std::shared_ptr<ViewHandle> view_;
  std::span<const uint8_t> logo_png_;
};

}  // namespace tessavane_core
