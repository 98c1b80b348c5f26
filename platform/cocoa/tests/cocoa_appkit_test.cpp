#include "fixture.hpp"

#include "platform/present/present.hpp"

namespace cocoa_test {
namespace {

using AppKitTest = CocoaTest;

// Sends alloc and then initWithFrame: to the named class. The caller owns the result and must
// adopt it or release it.
Id alloc_init_frame(const char* name, NSRect frame) {
  return objc::send(objc::send(objc::class_named(name), objc::selector("alloc")), objc::selector("initWithFrame:"), frame);
}

TEST_F(AppKitTest, WindowHoldsItsContentViewAndSubviews) {
  Id raw = objc::send(objc::class_named("NSWindow"), objc::selector("alloc"));
  // alloc followed by an init method returns an owned reference, so Retained::adopt takes it over
  // instead of adding one. The style mask 1 and backing 2 are only checked as echoed back by the
  // inspect calls below.
  auto window = objc::Retained::adopt(objc::send(raw, objc::selector("initWithContentRect:styleMask:backing:defer:"),
                                                 NSRect{{0, 0}, {340, 190}}, objc::UInteger{1}, objc::UInteger{2}, false));
  objc::send<void>(window.get(), objc::selector("setReleasedWhenClosed:"), false);
  EXPECT_EQ(inspect::style_mask(window.get()), 1u);
  EXPECT_EQ(inspect::backing_store(window.get()), 2u);
  EXPECT_FALSE(inspect::deferred(window.get()));
  EXPECT_FALSE(inspect::released_when_closed(window.get()));

  // The window makes its own content view, sized to the content rect with a zero origin and linked
  // back to the window.
  Id content = objc::send(window.get(), objc::selector("contentView"));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(objc::send<NSRect>(content, objc::selector("bounds")), (NSRect{{0, 0}, {340, 190}}));
  EXPECT_EQ(objc::send(content, objc::selector("window")), window.get());

  auto child = objc::Retained::adopt(alloc_init_frame("NSView", {{20, 146}, {220, 24}}));
  // addSubview: records the child under content, and the child then reports the content's window
  // as its own.
  objc::send<void>(content, objc::selector("addSubview:"), child.get());
  EXPECT_EQ(inspect::subviews(content), std::vector<Id>{child.get()});
  EXPECT_EQ(objc::send(child.get(), objc::selector("window")), window.get());
  // bounds keeps a zero origin and takes only the size from the frame, so {{1,2},{3,4}} gives
  // {{0,0},{3,4}}.
  objc::send<void>(child.get(), objc::selector("setFrame:"), NSRect{{1, 2}, {3, 4}});
  EXPECT_EQ(objc::send<NSRect>(child.get(), objc::selector("bounds")), (NSRect{{0, 0}, {3, 4}}));

  // The window goes first; the child, still held here, is left without a window.
  window.reset();
  // Releasing the window also detaches the child from its superview, so both links read null.
  EXPECT_EQ(objc::send(child.get(), objc::selector("window")), nullptr);
  EXPECT_EQ(inspect::superview(child.get()), nullptr);
}

// Global record of clicked: calls. It survives between tests, so each test that uses it resets it
// first.
struct Clicks {
  int count = 0;
  Id sender = nullptr;
};
Clicks clicks;
// clicked: for TestTarget. It counts calls and keeps the sender, so the test can check the button
// passed itself.
void clicked(Id, objc::Sel, Id sender) {
  ++clicks.count;
  clicks.sender = sender;
}
// The static lambda runs once, so later calls and later tests reuse the class instead of
// registering the name again.
objc::Class target_class() {
  static objc::Class c = [] {
    auto b = objc::ClassBuilder::create(objc::class_named("NSObject"), "TestTarget");
    b->add_method(objc::selector("clicked:"), objc::imp(clicked), "v@:@");
    return b->register_class();
  }();
  return c;
}

TEST_F(AppKitTest, ButtonsKeepWhatIsSetAndClickTheirTarget) {
  clicks = {};
  auto target = objc::Retained::adopt(objc::send(objc::send(target_class(), objc::selector("alloc")), objc::selector("init")));
  auto window = cocoa::make_window({{0, 0}, {340, 190}}, 1.0, std::monostate{});
  Id content = inspect::content_view(window.get());

  // The checkbox has no target and a null action, so pressing it only changes its state, and its
  // action reads back as an empty string.
  Id check = objc::send(objc::class_named("NSButton"), objc::selector("checkboxWithTitle:target:action:"),
                        str("Show seconds").get(), nullptr, objc::Sel{nullptr});
  objc::send<void>(check, objc::selector("setState:"), objc::Integer{1});
  objc::send<void>(content, objc::selector("addSubview:"), check);
  Id ok = objc::send(objc::class_named("NSButton"), objc::selector("buttonWithTitle:target:action:"), str("OK").get(),
                     target.get(), objc::selector("clicked:"));
  objc::send<void>(ok, objc::selector("setKeyEquivalent:"), str("\r").get());
  objc::send<void>(ok, objc::selector("setFrame:"), NSRect{{240, 20}, {80, 28}});
  objc::send<void>(content, objc::selector("addSubview:"), ok);

  EXPECT_EQ(inspect::button_kind(check), inspect::ButtonKind::Checkbox);
  EXPECT_EQ(inspect::button_kind(ok), inspect::ButtonKind::Push);
  EXPECT_EQ(inspect::title(check), "Show seconds");
  EXPECT_EQ(objc::to_string(objc::send(check, objc::selector("title"))), "Show seconds");
  EXPECT_EQ(inspect::target(ok), target.get());
  EXPECT_EQ(inspect::action(ok), "clicked:");
  EXPECT_EQ(inspect::action(check), "");
  EXPECT_EQ(inspect::key_equivalent(ok), "\r");
  EXPECT_EQ(inspect::frame(ok), (NSRect{{240, 20}, {80, 28}}));

  // Pressing from state 1 gives 0. From the mixed state -1, a press gives 1, so mixed moves to on
  // rather than off.
  EXPECT_TRUE(cocoa::press_button_titled(window.get(), "Show seconds"));
  EXPECT_EQ(objc::send<objc::Integer>(check, objc::selector("state")), 0);
  objc::send<void>(check, objc::selector("setState:"), objc::Integer{-1});  // mixed
  EXPECT_TRUE(cocoa::press_button_titled(window.get(), "Show seconds"));
  EXPECT_EQ(inspect::state(check), 1);

  // The return key matches the OK button, which sends clicked: to the target once with itself as
  // sender. The escape key and an absent title match no button and return false.
  EXPECT_TRUE(cocoa::press_key_equivalent(window.get(), "\r"));
  EXPECT_EQ(clicks.count, 1);
  EXPECT_EQ(clicks.sender, ok);
  EXPECT_FALSE(cocoa::press_key_equivalent(window.get(), "\x1b"));
  EXPECT_FALSE(cocoa::press_button_titled(window.get(), "Cancel"));
}

TEST_F(AppKitTest, ColoursConvertToSrgbOrNot) {
  // The well is not adopted, so the test releases it by hand at the end.
  Id well = alloc_init_frame("NSColorWell", {{250, 76}, {70, 28}});
  // Components are given in sRGB, with blue at 1.25, above 1. Converting to the same space returns
  // all three unchanged.
  Id color = objc::send(objc::class_named("NSColor"), objc::selector("colorWithSRGBRed:green:blue:alpha:"), 10 / 255.0,
                        20 / 255.0, 1.25, 1.0);
  objc::send<void>(well, objc::selector("setColor:"), color);
  Id space = objc::send(objc::class_named("NSColorSpace"), objc::selector("sRGBColorSpace"));
  Id srgb = objc::send(objc::send(well, objc::selector("color")), objc::selector("colorUsingColorSpace:"), space);
  ASSERT_NE(srgb, nullptr);
  EXPECT_DOUBLE_EQ(objc::send<double>(srgb, objc::selector("redComponent")), 10 / 255.0);
  EXPECT_DOUBLE_EQ(objc::send<double>(srgb, objc::selector("greenComponent")), 20 / 255.0);
  EXPECT_DOUBLE_EQ(objc::send<double>(srgb, objc::selector("blueComponent")), 1.25);  // not limited
  EXPECT_EQ(inspect::srgb(inspect::well_color(well)), (inspect::Rgba{10 / 255.0, 20 / 255.0, 1.25, 1.0}));

  // A pattern colour has no sRGB form: colorUsingColorSpace: gives nil and inspect::srgb gives
  // nullopt.
  objc::Retained pattern = cocoa::make_pattern_color();
  objc::send<void>(well, objc::selector("setColor:"), pattern.get());
  EXPECT_EQ(objc::send(objc::send(well, objc::selector("color")), objc::selector("colorUsingColorSpace:"), space), nullptr);
  EXPECT_EQ(inspect::srgb(pattern.get()), std::nullopt);
  objc::send<void>(well, objc::selector("release"));
}

TEST_F(AppKitTest, SheetEndsThroughItsParentOrTheApplication) {
  // The host is made with scale factor 2.0, which backingScaleFactor returns at the end of the
  // test.
  auto host = cocoa::make_window({{0, 0}, {800, 600}}, 2.0, std::monostate{});
  auto sheet = objc::Retained::adopt(objc::send(objc::send(objc::class_named("NSWindow"), objc::selector("alloc")),
                                                objc::selector("initWithContentRect:styleMask:backing:defer:"),
                                                NSRect{{0, 0}, {340, 190}}, objc::UInteger{1}, objc::UInteger{2}, false));
  EXPECT_EQ(objc::send(sheet.get(), objc::selector("sheetParent")), nullptr);
  // Beginning a sheet links both ways: the sheet records its parent and the host records its
  // attached sheet.
  objc::send<void>(host.get(), objc::selector("beginSheet:completionHandler:"), sheet.get(), nullptr);
  EXPECT_EQ(objc::send(sheet.get(), objc::selector("sheetParent")), host.get());
  EXPECT_EQ(inspect::attached_sheet(host.get()), sheet.get());

  // Ending the sheet through the host clears both links. orderOut: is counted once and hides the
  // sheet.
  objc::send<void>(host.get(), objc::selector("endSheet:"), sheet.get());
  objc::send<void>(sheet.get(), objc::selector("orderOut:"), nullptr);
  EXPECT_EQ(inspect::sheet_parent(sheet.get()), nullptr);
  EXPECT_EQ(inspect::attached_sheet(host.get()), nullptr);
  EXPECT_EQ(inspect::order_out_calls(sheet.get()), 1);
  EXPECT_FALSE(inspect::visible(sheet.get()));

  Id app = objc::send(objc::class_named("NSApplication"), objc::selector("sharedApplication"));
  // A second end from the application, on the already detached sheet, is still logged. The log
  // therefore holds two ends in call order, the host first.
  objc::send<void>(app, objc::selector("endSheet:"), sheet.get());
  const auto ends = inspect::sheet_ends();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].ended_by, host.get());
  EXPECT_EQ(ends[1].ended_by, app);
  EXPECT_EQ(ends[1].sheet, sheet.get());
  EXPECT_EQ(objc::send<double>(host.get(), objc::selector("backingScaleFactor")), 2.0);
}

// A screen-saver view subclass built as a plug-in builds its class.
objc::Class saver_super() { return objc::class_named("ScreenSaverView"); }
// Forwards initWithFrame:isPreview: to ScreenSaverView through send_super with the same selector.
// It then sets the interval by an ordinary message, so the value lands in the superclass's state.
Id sub_init(Id self, objc::Sel sel, NSRect frame, objc::Bool preview) {
  self = objc::send_super(self, saver_super(), sel, frame, preview);
  objc::send<void>(self, objc::selector("setAnimationTimeInterval:"), 1.0 / 30.0);
  return self;
}
// Only forwards to the superclass, so the animating flag the superclass sets is what
// inspect::animating reads.
void sub_start(Id self, objc::Sel sel) { objc::send_super<void>(self, saver_super(), sel); }

TEST_F(AppKitTest, SaverViewSubclassReachesItsSuperclass) {
  static objc::Class sub = [] {
    auto b = objc::ClassBuilder::create(saver_super(), "TestSaverView");
    b->add_method(objc::selector("initWithFrame:isPreview:"), objc::imp(sub_init),
                  "@@:{CGRect={CGPoint=dd}{CGSize=dd}}c");
    b->add_method(objc::selector("startAnimation"), objc::imp(sub_start), "v@:");
    return b->register_class();
  }();
  auto view = objc::Retained::adopt(objc::send(objc::send(sub, objc::selector("alloc")),
                                               objc::selector("initWithFrame:isPreview:"), NSRect{{0, 0}, {296.5, 184.25}}, true));
  EXPECT_TRUE(inspect::is_preview(view.get()));
  EXPECT_TRUE(objc::send<objc::Bool>(view.get(), objc::selector("isPreview")));
  EXPECT_EQ(objc::send<double>(view.get(), objc::selector("animationTimeInterval")), 1.0 / 30.0);
  EXPECT_EQ(objc::send<NSRect>(view.get(), objc::selector("bounds")), (NSRect{{0, 0}, {296.5, 184.25}}));
  EXPECT_EQ(objc::send(view.get(), objc::selector("window")), nullptr);
  objc::send<void>(view.get(), objc::selector("startAnimation"));
  EXPECT_TRUE(inspect::animating(view.get()));
  // Not overridden, so it reaches the empty default and changes nothing.
  objc::send<void>(view.get(), objc::selector("animateOneFrame"));
  objc::send<void>(view.get(), objc::selector("stopAnimation"));
  EXPECT_FALSE(inspect::animating(view.get()));
  EXPECT_FALSE(objc::send<objc::Bool>(view.get(), objc::selector("hasConfigureSheet")));
}

TEST_F(AppKitTest, ViewHandleResolvesToTheWindowsBacking) {
  // A headless backing of 4 by 2 pixels matches the window's 2 by 1 points at scale 2.0.
  auto pixels = std::make_shared<platform::window::HeadlessView>(4, 2);
  auto window = cocoa::make_window({{0, 0}, {2, 1}}, 2.0, pixels);
  auto view = objc::Retained::adopt(alloc_init_frame("ScreenSaverView", {{0, 0}, {2, 1}}));
  auto context = platform::present::Context::create(platform::window::AppKitDisplayHandle{});
  ASSERT_TRUE(context) << context.error();

  // Surface creation fails while the view is in no window, with an error that names the cause.
  auto outside = platform::present::Surface::create(*context, platform::window::AppKitWindowHandle{view.get()});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "The view is not in a window");

  objc::send<void>(window.get(), objc::selector("setContentView:"), view.get());
  // Once the view is the window's content view, the handle resolves through the window to its
  // headless backing. resize therefore uses the pixel size, 4 by 2.
  auto surface = platform::present::Surface::create(*context, platform::window::AppKitWindowHandle{view.get()});
  ASSERT_TRUE(surface) << surface.error();
  ASSERT_TRUE(surface->resize(4, 2));
  // Eight pixels fill the 4 by 2 frame. The value given as 0x00ff8000 reads back from the backing
  // as 0xff8000ff at (3, 1), the last pixel.
  std::vector<uint32_t> frame(8, 0x00ff8000);
  ASSERT_TRUE(surface->present(frame));
  EXPECT_EQ(pixels->latest().pixel(3, 1), 0xff8000ffu);

  // A window made with std::monostate has no backing, so a surface for its content view fails with
  // a different error.
  auto sheet = cocoa::make_window({{0, 0}, {1, 1}}, 1.0, std::monostate{});
  auto nothing = platform::present::Surface::create(
      *context, platform::window::AppKitWindowHandle{inspect::content_view(sheet.get())});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "The view's window has nothing to draw on");
}

}  // namespace
}  // namespace cocoa_test
