/*
 * Tests `resolve_appkit_view` with a resolver that decides by address. `&marker` resolves to a
 * headless backing, `&backing` resolves to another AppKit handle, and any other view fails. The
 * installed resolver is cleared at the start and again at the end.
 */
#include "platform/window/appkit.hpp"

#include <gtest/gtest.h>

#include "platform/window/headless.hpp"

namespace window = platform::window;

namespace {

std::shared_ptr<window::HeadlessView> backing = std::make_shared<window::HeadlessView>(4, 3);
int marker = 0;

std::expected<window::ResolvedView, window::HandleError> resolve(void* ns_view) {
  // Only the address of `marker` matters; its value is never read.
  if (ns_view == &marker) return window::ResolvedView{window::HeadlessWindowHandle{backing}, window::HeadlessDisplayHandle{}};
  // This deliberately returns an AppKit handle so the check against one view resolving to another
  // is exercised.
  if (ns_view == &backing) return window::ResolvedView{window::AppKitWindowHandle{ns_view}, window::AppKitDisplayHandle{}};
  return std::unexpected(window::HandleError{"not a view of ours"});
}

TEST(AppKitResolver, ResolvesOnlyOnceInstalled) {
  window::set_appkit_resolver(nullptr);
  auto none = window::resolve_appkit_view({&marker}, "no AppKit here");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no AppKit here");

  window::set_appkit_resolver(resolve);
  auto found = window::resolve_appkit_view({&marker}, "no AppKit here");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::get<window::HeadlessWindowHandle>(found->window).view, backing);

  // The null-view check comes after the resolver check, so this message needs a resolver
  // installed.
  auto empty = window::resolve_appkit_view({nullptr}, "no AppKit here");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "The AppKit window handle holds no view");
  // The empty unsupported message never shows here, because a resolver is installed.
  EXPECT_EQ(window::resolve_appkit_view({&backing}, "").error().message,
            "An AppKit view resolved to another AppKit view");
  int other = 0;
  EXPECT_EQ(window::resolve_appkit_view({&other}, "").error().message, "not a view of ours");
  window::set_appkit_resolver(nullptr);
}

}  // namespace
