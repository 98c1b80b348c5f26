/*
 * Tests the rendering of a fixed message page (a title, text lines and an optional logo) drawn on
 * black and presented through a headless view. MessageLayout::compute derives sizes and positions
 * from the view size. page_svg turns a page and a layout into SVG text with format_svg_number and
 * escape_text, and the tests pin that text exactly. The fixture clears captured log records before
 * each test, so warnings under the renderer's target can be counted. Its make() builds a renderer
 * with or without logo bytes. Later tests read either the laid-out pixel buffer or the last frame
 * the headless view received.
 */
#include <gtest/gtest.h>

#include "headless_handle.hpp"
#include "platform/log/capture.hpp"
#include "renderer/message.hpp"

namespace {

using namespace tessavane_core;
using platform::log::Level;
using platform::log::OwnedRecord;
using tessavane_test::HeadlessHandle;

// Captured records are filtered by this target, so log output from other parts of the code is not
// counted.
constexpr const char* kTarget = "tessavane_core::renderer::message";

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::log::capture().clear(); }

  std::unique_ptr<MessageRenderer> make(const std::shared_ptr<HeadlessHandle>& handle,
                                        std::span<const uint8_t> logo = {}) {
    // An empty span selects the two-argument create; any logo bytes are passed through.
    auto renderer = logo.empty() ? MessageRenderer::create(handle, NO_GPU_PAGE)
                                 : MessageRenderer::create(handle, NO_GPU_PAGE, logo);
    // This is EXPECT rather than ASSERT, so the helper can still return nullptr; callers ASSERT on
    // the result. The error is streamed only when the expectation fails, so it is never read from
    // a successful result.
    EXPECT_TRUE(renderer) << renderer.error().message;
    return renderer ? std::move(*renderer) : nullptr;
  }

  // Rows [top, bottom) hold a pixel brighter than `level` in every channel, grey.
  static bool has_grey_above(const std::unique_ptr<MessageRenderer>& r, uint32_t top, uint32_t bottom,
                             uint32_t level) {
    // The buffer is row-major, with laid_out_size().width pixels per row. The shifts read red from
    // bits 16–23, green from bits 8–15 and blue from bits 0–7.
    const uint32_t w = r->laid_out_size().width;
    for (uint32_t y = top; y < bottom; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = r->pixels()[y * w + x];
        const uint32_t red = p >> 16 & 0xff, green = p >> 8 & 0xff, blue = p & 0xff;
        // Only grey pixels count. For example, 0xE0E0E0 has three equal channels and red 0xE0
        // above a level of 0x80.
        if (red > level && red == green && green == blue) return true;
      }
    }
    return false;
  }
};

TEST(MessageLayout, At2560x1440TheNumbersAreWrittenAsFloatsGiveThem) {
  // All expected values follow from the 1440 height. The title size is 46.08 = 0.032 × 1440, the
  // line size is 32.256 = 0.7 × 46.08 and x is 2560 / 2. The title-to-line gap is 85.248 = 1.85 ×
  // 46.08, and the line-to-line gap is 48.384 = 1.5 × 32.256.
  const MessageLayout layout = MessageLayout::compute(2560, 1440, 2);
  const std::string svg = page_svg(NO_GPU_PAGE, 2560, 1440, layout);
  EXPECT_EQ(svg,
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="2560" height="1440" font-family="sans-serif" text-anchor="middle">)"
            R"(<text x="1280" y="821.376" font-size="46.08" fill="#e0e0e0">The screensaver cannot run on this computer</text>)"
            R"(<text x="1280" y="906.624" font-size="32.256" fill="#a0a0a0">No graphics card is available through Vulkan, Metal or Direct3D 12.</text>)"
            R"(<text x="1280" y="955.00806" font-size="32.256" fill="#a0a0a0">This is usual in a virtual machine.</text>)"
            R"(</svg>)");
  // 288 is 0.2 × 1440 and 432 is 0.3 × 1440.
  EXPECT_EQ(layout.logo_side, 288.0f);
  EXPECT_EQ(layout.logo_top, 432.0f);
}

TEST(MessageLayout, SmallViewsKeepTheFontFloor) {
  // 0.032 × 300 would be 9.6, so the floor of 12 applies. The line size is then 0.7 × 12, printed
  // as "8.4" with no float noise.
  const MessageLayout layout = MessageLayout::compute(400, 300, 1);
  EXPECT_EQ(layout.title_size, 12.0f);
  EXPECT_EQ(format_svg_number(layout.line_size), "8.4");
}

TEST(MessageLayout, NumbersAndEscaping) {
  struct Number {
    float value;
    const char* text;
  };
  // The cases expect plain decimal text: no trailing zeros, "0" for zero, and no exponent even for
  // values as small as 1e-7 or as large as 1e20.
  for (const Number n : {Number{1280.0f, "1280"}, Number{0.5f, "0.5"}, Number{-3.25f, "-3.25"}, Number{0.0f, "0"},
                         Number{955.00806f, "955.00806"}, Number{1e-7f, "0.0000001"}}) {
    EXPECT_EQ(format_svg_number(n.value), n.text);
  }
  EXPECT_EQ(format_svg_number(1e20f).find('e'), std::string::npos);
  // Only &, < and > are replaced; quotes stay. An existing "&amp;" is escaped again, because the
  // input is treated as plain text.
  EXPECT_EQ(escape_text("a & <b> &amp; \"q\" 'x'"), "a &amp; &lt;b&gt; &amp;amp; \"q\" 'x'");
  const std::string_view lines[] = {"1 < 2 > 0"};
  // A page built here checks that page_svg escapes the title as well as each line.
  const MessagePage page{.title = "Tom & Jerry", .lines = lines};
  const std::string svg = page_svg(page, 100, 100, MessageLayout::compute(100, 100, 1));
  EXPECT_NE(svg.find(">Tom &amp; Jerry</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">1 &lt; 2 &gt; 0</text>"), std::string::npos) << svg;
}

TEST_F(MessageTest, APageWithEscapedCharactersStillLaysOut) {
  auto handle = std::make_shared<HeadlessHandle>(320, 200);
  const std::string_view lines[] = {"<&>"};
  const MessagePage page{.title = "A & B <c>", .lines = lines};
  auto renderer = MessageRenderer::create(handle, page);
  ASSERT_TRUE(renderer);
  // Escaped characters must not produce any warning under the renderer's target.
  EXPECT_TRUE(platform::log::capture().messages(kTarget).empty());
  EXPECT_FALSE((*renderer)->pixels().empty());
}

TEST_F(MessageTest, AZeroSideLaysOutNothingUntilARealSizeArrives) {
  // With a zero width, laid_out_size reports 0x0 and render presents nothing. A resize that still
  // has a zero side (640x0) keeps the buffer empty.
  auto handle = std::make_shared<HeadlessHandle>(0, 600);
  auto renderer = make(handle);
  ASSERT_TRUE(renderer);
  EXPECT_TRUE(renderer->pixels().empty());
  EXPECT_EQ(renderer->laid_out_size(), (PixelSize{0, 0}));
  renderer->render({});
  EXPECT_EQ(handle->view()->frames_presented(), 0u);
  renderer->resize(640, 0);
  EXPECT_TRUE(renderer->pixels().empty());

  // Once both sides are positive, the layout is built at that size with one uint32_t per pixel (64
  // × 48 entries), and render presents a 64-wide frame.
  renderer->resize(64, 48);
  EXPECT_EQ(renderer->laid_out_size(), (PixelSize{64, 48}));
  EXPECT_EQ(renderer->pixels().size(), 64u * 48u);
  renderer->render({});
  EXPECT_EQ(handle->view()->frames_presented(), 1u);
  EXPECT_EQ(handle->view()->latest().width, 64u);
  // The renderer asks for no later frame after presenting.
  EXPECT_FALSE(renderer->next_frame_deadline());
}

TEST_F(MessageTest, AnUndecodableLogoLeavesAnEmptySquareAndIsLoggedOncePerLayout) {
  auto handle = std::make_shared<HeadlessHandle>(400, 300);
  // A few bytes that fail to decode as an image.
  const uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  auto renderer = make(handle, garbage);
  ASSERT_TRUE(renderer);
  auto records = platform::log::capture().take();
  // Only records from the renderer's own target are kept.
  std::erase_if(records, [](const OwnedRecord& r) { return r.target != kTarget; });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_TRUE(records[0].message.starts_with("Could not decode the logo: ")) << records[0].message;
  // The warning carries a reason after its fixed prefix.
  EXPECT_GT(records[0].message.size(), std::string_view("Could not decode the logo: ").size());
  // L = 60, T = 90: the logo square is x 170..230, y 90..150, and black.
  for (uint32_t y = 90; y < 150; ++y) {
    for (uint32_t x = 170; x < 230; ++x) ASSERT_EQ(renderer->pixels()[y * 400 + x], 0u) << x << "," << y;
  }
  // The title is still drawn below the empty logo square.
  EXPECT_TRUE(has_grey_above(renderer, 160, 200, 0x80));  // the title is there

  renderer->resize(400, 300);  // the same size: no work, so no second warning
  EXPECT_TRUE(platform::log::capture().messages(kTarget).empty());
  renderer->resize(300, 400);
  // take() above emptied the capture, so this single record comes from the new layout alone. A
  // changed size lays out again and tries the logo again.
  EXPECT_EQ(platform::log::capture().messages(kTarget).size(), 1u);
}

TEST_F(MessageTest, TextWiderThanTheViewIsShrunkAboutTheTitleAnchor) {
  auto handle = std::make_shared<HeadlessHandle>(120, 1000);
  auto renderer = make(handle);
  ASSERT_TRUE(renderer);
  const auto& px = renderer->pixels();
  // F = 32, the title alone would be far wider than 120 pixels; after shrinking, every text
  // pixel lies within 90 % of the width, centred: columns 6 to 113 (one pixel of smoothing).
  uint32_t min_x = 120, max_x = 0;
  // Scanning starts at row 560, below the logo rows 476..500, so only text pixels set the bounds.
  for (uint32_t y = 560; y < 1000; ++y) {
    for (uint32_t x = 0; x < 120; ++x) {
      if (px[y * 120 + x] != 0) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
    }
  }
  ASSERT_LE(min_x, max_x) << "no text drawn";
  // The bounds allow one column beyond 6..113 on each side.
  EXPECT_GE(min_x, 5u);
  EXPECT_LE(max_x, 114u);
  // These checks keep the text from being shrunk further than the width needs.
  EXPECT_LT(min_x, 15u);  // and it does use the width
  EXPECT_GT(max_x, 105u);
  // The logo stays 0.2 x W = 24 pixels wide: x 48..72 at y 476..500.
  EXPECT_NE(px[488 * 120 + 60], 0u);
  EXPECT_EQ(px[488 * 120 + 40], 0u);
  EXPECT_EQ(px[488 * 120 + 80], 0u);
}

TEST_F(MessageTest, TooLargeAViewPresentsNothing) {
  // The size is recorded but no pixels are laid out and nothing is presented. A later usable size
  // recovers without recreating the renderer.
  auto handle = std::make_shared<HeadlessHandle>(40000, 2);
  auto renderer = make(handle);
  ASSERT_TRUE(renderer);
  EXPECT_TRUE(renderer->pixels().empty());
  EXPECT_EQ(renderer->laid_out_size(), (PixelSize{40000, 2}));
  renderer->render({});
  EXPECT_EQ(handle->view()->frames_presented(), 0u);
  renderer->resize(10, 10);
  renderer->render({});
  EXPECT_EQ(handle->view()->frames_presented(), 1u);
}

TEST_F(MessageTest, NoDrawingSurfaceIsAFailure) {
  auto appkit = std::make_shared<HeadlessHandle>(10, 10);
  // The handle then reports an AppKit window. create fails with the fixed prefix followed by the
  // surface's reason.
  appkit->pretend_appkit();
  auto r1 = MessageRenderer::create(appkit, NO_GPU_PAGE);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), ClockError::failed("Failed to create the drawing surface: AppKit views cannot be presented "
                                           "on this platform"));
  auto broken = std::make_shared<HeadlessHandle>(10, 10);
  broken->fail_window("the view is gone");
  auto r2 = MessageRenderer::create(broken, NO_GPU_PAGE);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), ClockError::failed("Failed to create the drawing surface: the view is gone"));
  // A null handle also fails with Kind::Failed; its message is not pinned.
  auto r3 = MessageRenderer::create(nullptr, NO_GPU_PAGE);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().kind, ClockError::Kind::Failed);
}

// The page as a viewer sees it: the presented frame read back from the view.
TEST_F(MessageTest, PresentedPageShowsTheLogoAndThreeLinesOnBlack) {
  auto handle = std::make_shared<HeadlessHandle>(1280, 800);
  auto renderer = make(handle);
  ASSERT_TRUE(renderer);
  renderer->render({});
  const platform::window::Frame frame = handle->view()->latest();
  ASSERT_EQ(frame.width, 1280u);
  ASSERT_EQ(frame.height, 800u);
  // frame.pixel packs red in the highest byte and alpha in the lowest. Shifting right by 8 leaves
  // the RGB part, and masking with 0xff leaves alpha.
  auto rgb = [&](uint32_t x, uint32_t y) { return frame.pixel(x, y) >> 8; };
  auto alpha = [&](uint32_t x, uint32_t y) { return frame.pixel(x, y) & 0xff; };
  auto grey_in_rows = [&](uint32_t top, uint32_t bottom, uint32_t level) {
    for (uint32_t y = top; y < bottom; ++y) {
      for (uint32_t x = 0; x < 1280; ++x) {
        const uint32_t p = rgb(x, y);
        // (p >> 16) is red, because the alpha byte is already dropped.
        if ((p >> 16) > level && (p >> 16) == (p >> 8 & 0xff) && (p >> 8 & 0xff) == (p & 0xff)) return true;
      }
    }
    return false;
  };
  auto black_rows = [&](uint32_t top, uint32_t bottom) {
    for (uint32_t y = top; y < bottom; ++y) {
      for (uint32_t x = 0; x < 1280; ++x) {
        if (rgb(x, y) != 0) return false;
      }
    }
    return true;
  };
  // L = 160, T = 240: the logo spans x 560..720, y 240..400.
  EXPECT_NE(rgb(640, 320), 0u);
  EXPECT_NE(rgb(600, 300), 0u);
  EXPECT_EQ(rgb(540, 320), 0u);
  EXPECT_EQ(rgb(740, 320), 0u);
  // F = 25.6: the title's baseline at 456.32, the lines' at 503.68 and 530.56.
  EXPECT_TRUE(grey_in_rows(438, 457, 0xc0));
  EXPECT_TRUE(grey_in_rows(490, 504, 0x80));
  EXPECT_TRUE(grey_in_rows(518, 531, 0x80));
  EXPECT_TRUE(black_rows(0, 238));
  EXPECT_TRUE(black_rows(545, 800));
  EXPECT_TRUE(black_rows(462, 485));  // between the title and the first line
  // Alpha is 0xff on the black background as well as on the text, so the whole frame is opaque.
  EXPECT_EQ(alpha(0, 0), 0xffu);
  EXPECT_EQ(alpha(640, 456), 0xffu);
}

}  // namespace
