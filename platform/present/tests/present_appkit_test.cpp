#include <gtest/gtest.h>

#include "platform/present/present.hpp"
#include "platform/window/appkit.hpp"
#include "platform/window/headless.hpp"

namespace {

using namespace platform;

// resolve is a plain function with no captures, so the view it returns is a global.
std::shared_ptr<window::HeadlessView> backing;
int the_view = 0;

std::expected<window::ResolvedView, window::HandleError> resolve(void* ns_view) {
  if (ns_view != &the_view) return std::unexpected(window::HandleError{"the view is not in a window"});
  return window::ResolvedView{window::HeadlessWindowHandle{backing}, window::HeadlessDisplayHandle{}};
}

TEST(PresentAppKit, ViewResolvesToItsBacking) {
  backing = std::make_shared<window::HeadlessView>(2, 1);
  window::set_appkit_resolver(resolve);
  auto context = present::Context::create(window::AppKitDisplayHandle{});
  ASSERT_TRUE(context) << context.error();
  auto surface = present::Surface::create(*context, window::AppKitWindowHandle{&the_view});
  ASSERT_TRUE(surface) << surface.error();
  ASSERT_TRUE(surface->resize(2, 1));
  const uint32_t pixels[] = {0x00102030, 0x00405060};
  ASSERT_TRUE(surface->present(pixels));
  // 0x00405060 arrives in the headless view as RGBA, which reads back as 0x405060ff.
  EXPECT_EQ(backing->latest().pixel(1, 0), 0x405060ffu);

  int stranger = 0;
  auto refused = present::Surface::create(*context, window::AppKitWindowHandle{&stranger});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the view is not in a window");
  // Clears the resolver so later tests run without one.
  window::set_appkit_resolver(nullptr);
  backing.reset();
}

}  // namespace
