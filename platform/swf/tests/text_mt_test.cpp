// Device-font text from several players at once: each lays its fields out with the system's
// fonts on its own thread and draws them in bands on more threads, and every picture is the one
// the same movie draws alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;
using cm::Op;

// Fields in several device fonts whose text a script changes on every frame.
std::vector<uint8_t> text_movie() {
  cm::Movie movie(header(550, 400, 50, 8));
  movie.set_background_color({255, 255, 255});
  const char* fonts[] = {"_sans", "_serif", "_typewriter", "Arial", "Times New Roman", "NoSuchFontAnywhere"};
  for (uint16_t i = 0; i < 6; ++i) {
    cm::Font font;
    font.name = fonts[i];
    font.bold = i % 2 == 1;
    movie.define_font(static_cast<uint16_t>(100 + i), 2, font);
    cm::EditText e{.bounds = {0, 10000, 0, 1200}, .variable = "t", .initial_text = "", .font = static_cast<uint16_t>(100 + i),
                   .font_height = 600, .color = cm::Rgba{0, 0, 0, 255}};
    e.use_outlines = false;
    e.word_wrap = true;
    e.multiline = true;
    movie.define_edit_text(static_cast<uint16_t>(1 + i), e);
    movie.place_object2({.depth = static_cast<uint16_t>(1 + i), .character = static_cast<uint16_t>(1 + i),
                         .matrix = cm::Matrix::translation(200, 200 + 1300 * i)});
  }
  cm::Assembler a;
  a.push({"n"}).get_variable("n").op(Op::ToInteger).op(Op::Increment).op(Op::SetVariable);
  a.push({"t", "Frame "}).get_variable("n").op(Op::Add2).push({" of a clock that keeps time with words"}).op(Op::Add2);
  a.op(Op::SetVariable);
  const auto script = a.finish();
  for (int frame = 0; frame < 2; ++frame) {
    movie.do_action(script);
    movie.show_frame();
  }
  return movie.bytes();
}

std::vector<uint32_t> picture(const std::vector<uint8_t>& bytes, int frames) {
  auto p = play(bytes, 1100, 800);
  for (int i = 0; i < frames; ++i) p.step(20);
  return p.canvas->pixels;
}

TEST(TextThreads, PlayersLayOutAndDrawDeviceTextAtOnce) {
  const auto bytes = text_movie();
  const auto alone = picture(bytes, 5);
  std::vector<std::vector<uint32_t>> pictures(4);
  {
    std::vector<std::jthread> threads;
    for (auto& out : pictures) threads.emplace_back([&] { out = picture(bytes, 5); });
  }
  for (const auto& p : pictures) EXPECT_TRUE(p == alone);
  EXPECT_FALSE(alone == picture(bytes, 4));  // the text did change from frame to frame
}

}  // namespace
