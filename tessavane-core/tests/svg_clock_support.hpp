#pragma once
// Helpers for tests that run SVG clocks on headless views: the test documents, starting a clock
// and polling it ready, pixel checks, and frames saved for a look when TESSAVANE_FRAME_DIR is set.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "headless_handle.hpp"
#include "platform/gpu/testing.hpp"
#include "renderer/svg/renderer.hpp"

namespace tessavane_test {

inline std::string test_document(const std::string& name) {
  const char* root = std::getenv("TESSAVANE_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/tessavane-core/tests/data/" + name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes a frame as "<name>.rgba" (width and height as two decimal lines, then the pixels) into
// TESSAVANE_FRAME_DIR, when it is set.
inline void save_frame(const platform::window::Frame& frame, const std::string& name) {
  const char* dir = std::getenv("TESSAVANE_FRAME_DIR");
  if (dir == nullptr) return;
  std::ofstream out(std::string(dir) + "/" + name + ".rgba", std::ios::binary);
  out << frame.width << "\n" << frame.height << "\n";
  out.write(reinterpret_cast<const char*>(frame.rgba.data()), static_cast<std::streamsize>(frame.rgba.size()));
}

// Channels within `tolerance` of 0xRRGGBB (alpha ignored).
inline bool near_colour(uint32_t pixel, uint32_t rgb, int tolerance = 8) {
  for (int shift : {24, 16, 8}) {
    const int got = static_cast<int>((pixel >> shift) & 0xff);
    const int want = static_cast<int>((rgb >> (shift - 8)) & 0xff);
    if (std::abs(got - want) > tolerance) return false;
  }
  return true;
}

inline std::string hex(uint32_t pixel) { return fmt::format("{:08x}", pixel); }

using tessavane_core::renderer::svg::PendingSvgRenderer;
using tessavane_core::renderer::svg::SvgRenderer;

// Polls until the preparation ends (a few seconds at most on this machine).
inline tessavane_core::PollOutcome poll_until_done(PendingSvgRenderer& pending) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    tessavane_core::PollOutcome outcome = pending.poll();
    if (!std::holds_alternative<tessavane_core::poll::Pending>(outcome)) return outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the preparation did not end";
  return tessavane_core::poll::Failure{"timeout"};
}

// Starts the document on the view and polls it ready; the renderer, or none with a failure.
inline std::unique_ptr<SvgRenderer> prepared_clock(const std::string& svg,
                                                   const std::shared_ptr<HeadlessHandle>& handle,
                                                   const tessavane_core::ClockSettings& settings = {}) {
  auto pending = SvgRenderer::start_with_text(svg, handle, settings);
  EXPECT_TRUE(pending) << (pending ? "" : pending.error().message);
  if (!pending) return nullptr;
  tessavane_core::PollOutcome outcome = poll_until_done(**pending);
  if (auto* failure = std::get_if<tessavane_core::poll::Failure>(&outcome)) {
    ADD_FAILURE() << failure->text;
    return nullptr;
  }
  auto renderer = std::move(std::get<tessavane_core::poll::Complete>(outcome).renderer);
  return std::unique_ptr<SvgRenderer>(static_cast<SvgRenderer*>(renderer.release()));
}

// Renders frames until the full-size background has been taken (or the worker gave up).
inline void render_until_full_size(SvgRenderer& renderer, const tessavane_core::ClockTime& time) {
  renderer.render(time);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (renderer.listening_for_full_size() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    renderer.render(time);
  }
  EXPECT_FALSE(renderer.listening_for_full_size());
}

// Checks that every worker has ended and nothing reached the validation layer.
class SvgClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::gpu::testing::enable_validation_for_process();
    platform::gpu::testing::take_validation_messages();
  }
  void TearDown() override {
    EXPECT_TRUE(tessavane_core::renderer::svg::wait_for_workers(std::chrono::seconds(60)));
    EXPECT_EQ(platform::gpu::testing::take_validation_messages(), std::vector<std::string>{});
  }
};

}  // namespace tessavane_test
