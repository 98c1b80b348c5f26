/*
 * Tests the settings sheet that the saver view returns from configureSheet: the window and
 * controls it builds, how they show the stored ClockSettings, what OK and Cancel save and how they
 * close, how the colour well is read in sRGB, and how colour components are rounded. Each test
 * makes a fresh non-preview view; the open sheet is held in that view's SaverState, and both
 * buttons send their actions to the view. TearDown releases the view, drains fake_cocoa and
 * expects no live object, so every test also checks that the sheet and its controls are released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_cocoa.hpp"
#include "platform/log/capture.hpp"
#include "saver.hpp"
#include "saver_state.hpp"
#include "sheet.hpp"

namespace {

namespace objc = platform::objc;
using fake_cocoa::props;
using fake_cocoa::Value;
using objc::Id;
using objc::NSRect;
using tessavane_core::ClockSettings;
using tessavane_core::Rgb;
using namespace tessavane_saver::sheet;

constexpr const char* kModule = "org.tessavane.saver";

class SheetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::log::capture();
    fake_cocoa::install();
    // The saver class is registered once for the suite, before any view is made.
    tessavane_saver::saver::init_saver_module();
  }
  void SetUp() override {
    fake_cocoa::journal() = {};
    view = objc::send(objc::send(tessavane_saver::saver::saver_class(), objc::selector("alloc")),
                      objc::selector("initWithFrame:isPreview:"), NSRect{{0, 0}, {400, 300}}, false);
    // Cleared after making the view, so only calls made by the sheet are compared.
    fake_cocoa::journal().calls.clear();
  }
  void TearDown() override {
    objc::send<void>(view, objc::selector("release"));
    fake_cocoa::drain();
    EXPECT_EQ(fake_cocoa::journal().live_objects, 0) << "objects left behind";
  }

  std::map<std::string, Value>& store() { return fake_cocoa::journal().defaults[kModule]; }
  Id open_sheet() { return objc::send(view, objc::selector("configureSheet")); }
  // Dereferences the held sheet, so it must only be called while a sheet is open.
  const SettingsSheet& held() { return *tessavane_saver::saver::state_of(view).sheet; }
  // Buttons are simulated by sending the action to the view with a nil sender.
  void press(const char* action) { objc::send<void>(view, objc::selector(action), nullptr); }

  Id view = nullptr;
};

struct Control {
  std::string kind;
  std::string title;
  NSRect frame;
  objc::Integer state;
  std::string action;
  std::string key;
  bool targets_view;
  bool operator==(const Control&) const = default;
};

// Lists the content view's subviews in order, splitting NSButton into checkbox and push button,
// and notes whether each control targets the saver view.
std::vector<Control> controls(Id window, Id view) {
  std::vector<Control> out;
  for (Id sub : props(props(window).content_view).subviews) {
    const auto& p = props(sub);
    const std::string kind = objc::class_name(objc::class_of(sub));
    out.push_back({kind == "NSButton" ? (p.checkbox ? "checkbox" : "button") : kind, p.text, p.frame, p.state,
                   p.action ? objc::selector_name(p.action) : "", p.key, p.target == view});
  }
  return out;
}

TEST_F(SheetTest, UnsetSettingsShowBothFlagsOnAndAGreyWell) {
  EXPECT_EQ(objc::send<objc::Bool>(view, objc::selector("hasConfigureSheet")), objc::Yes);
  const Id window = open_sheet();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, held().window.get());
  const auto& w = props(window);
  // The sheet is 340 by 190 points, not released when closed, so the view's SaverState owns it.
  EXPECT_EQ(w.frame, (NSRect{{0, 0}, {340, 190}}));
  EXPECT_EQ(w.style, 1u);
  EXPECT_EQ(w.backing, 2u);
  EXPECT_EQ(w.defer, false);
  EXPECT_EQ(w.released_when_closed, false);

  // Only the two push buttons have actions, each aimed at the view; the check boxes and the well
  // have none.
  const std::vector<Control> expected = {
      {"checkbox", "Show seconds", {{20, 146}, {220, 24}}, 1, "", "", false},
      {"checkbox", "Glass effect", {{20, 116}, {220, 24}}, 1, "", "", false},
      {"checkbox", "Own background color", {{20, 80}, {220, 24}}, 0, "", "", false},
      {"NSColorWell", "", {{250, 76}, {70, 28}}, 0, "", "", false},
      {"button", "Cancel", {{150, 20}, {80, 28}}, 0, "cancelSettings:", "\x1b", true},
      {"button", "OK", {{240, 20}, {80, 28}}, 0, "saveSettings:", "\r", true},
  };
  EXPECT_EQ(controls(window, view), expected);
  const auto& rgb = props(props(held().color_well.get()).color).rgb;
  // With no stored colour, the well shows grey at 32/255 in each channel, while the own-colour box
  // stays unticked.
  EXPECT_DOUBLE_EQ(rgb[0], 32 / 255.0);
  EXPECT_DOUBLE_EQ(rgb[1], 32 / 255.0);
  EXPECT_DOUBLE_EQ(rgb[2], 32 / 255.0);
  press("cancelSettings:");
}

TEST_F(SheetTest, ControlsShowTheStoredSettings) {
  // A stored colour ticks the own-colour box and fills the well: "#0a141e" gives 10, 20, 30.
  store() = {{"Seconds", Value(false)}, {"Glass", Value(true)}, {"BackgroundColor", Value(std::string("#0a141e"))}};
  open_sheet();
  EXPECT_EQ(props(held().seconds_checkbox.get()).state, 0);
  EXPECT_EQ(props(held().glass_checkbox.get()).state, 1);
  EXPECT_EQ(props(held().own_color_checkbox.get()).state, 1);
  const auto& rgb = props(props(held().color_well.get()).color).rgb;
  EXPECT_DOUBLE_EQ(rgb[0], 10 / 255.0);
  EXPECT_DOUBLE_EQ(rgb[1], 20 / 255.0);
  EXPECT_DOUBLE_EQ(rgb[2], 30 / 255.0);
  EXPECT_EQ(read_sheet(held()), (ClockSettings{false, true, Rgb{10, 20, 30}}));
  press("cancelSettings:");
}

TEST_F(SheetTest, OkSavesWhatTheControlsShowAndClosesTheSheet) {
  store() = {{"BackgroundColor", Value(std::string("#123456"))}};
  open_sheet();
  props(held().own_color_checkbox.get()).state = 0;  // the user unticks the own colour
  fake_cocoa::journal().calls.clear();
  press("saveSettings:");
  // Unset flags were shown ticked, so they are saved as true, and the unticked own colour removes
  // BackgroundColor.
  EXPECT_EQ(store(), (std::map<std::string, Value>{{"Seconds", Value(true)}, {"Glass", Value(true)}}));
  // With no parent window, endSheet goes to the application before the sheet is ordered out.
  EXPECT_EQ(fake_cocoa::journal().calls, (std::vector<std::string>{"endSheet: on the application", "orderOut:"}));
  // OK releases the sheet from the view's state.
  EXPECT_FALSE(tessavane_saver::saver::state_of(view).sheet);

  // Nothing is held any more: neither button does anything.
  fake_cocoa::journal().calls.clear();
  store().clear();
  // With no sheet held, both actions do nothing: no writes and no Cocoa calls.
  press("saveSettings:");
  press("cancelSettings:");
  EXPECT_TRUE(store().empty());
  EXPECT_TRUE(fake_cocoa::journal().calls.empty());
}

TEST_F(SheetTest, CancelClosesThroughTheParentWindowAndSavesNothing) {
  open_sheet();
  props(held().seconds_checkbox.get()).state = 0;
  const Id parent = fake_cocoa::detail::make("NSWindow");
  // With a parent window, endSheet goes to that window instead of the application.
  props(held().window.get()).sheet_parent = parent;
  press("cancelSettings:");
  // Cancel saves nothing, not even the unticked seconds box.
  EXPECT_TRUE(store().empty());
  EXPECT_EQ(fake_cocoa::journal().calls, (std::vector<std::string>{"endSheet: on the parent window", "orderOut:"}));
}

TEST_F(SheetTest, OwnColourIsReadInSrgbRoundedAndLimited) {
  open_sheet();
  props(held().own_color_checkbox.get()).state = 1;
  auto& color = props(props(held().color_well.get()).color);
  // Each channel is clamped and rounded: 0.5 gives 128, -0.25 gives 0 and 1.5 gives 255.
  color.rgb[0] = 0.5;
  color.rgb[1] = -0.25;
  color.rgb[2] = 1.5;
  EXPECT_EQ(read_sheet(held()).background_color, (Rgb{128, 0, 255}));
  color.converts = false;  // no sRGB form: unset, and saving removes the key
  // A colour that cannot become sRGB reads as unset, so saving removes this key but still writes
  // both flags.
  store()["BackgroundColor"] = Value(std::string("#ffffff"));
  press("saveSettings:");
  EXPECT_FALSE(store().contains("BackgroundColor"));
  EXPECT_TRUE(store().contains("Seconds") && store().contains("Glass"));
}

TEST_F(SheetTest, ColorComponentsRoundHalvesUp) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values are clamped to 0 to 1, scaled by 255 and rounded half up, with NaN giving 0; 127.49/255
  // gives 127.49, which rounds to 127.
  const std::pair<double, uint8_t> cases[] = {{0.0, 0}, {1.0, 255}, {0.5, 128}, {10 / 255.0, 10}, {127.49 / 255, 127},
                                              {-3.0, 0}, {7.0, 255}, {nan, 0}};
  for (auto [value, expected] : cases) EXPECT_EQ(color_component(value), expected) << value;
}

TEST_F(SheetTest, ASecondSheetReplacesTheFirstUnclosed) {
  const Id first = open_sheet();
  // Opening again builds a new window and the view holds only the second one.
  const Id second = open_sheet();
  EXPECT_NE(first, second);
  EXPECT_EQ(held().window.get(), second);
  EXPECT_TRUE(fake_cocoa::journal().calls.empty());  // the first was not ended or ordered out
  press("saveSettings:");
  // OK ends and orders out only the sheet that is held, which makes two calls.
  EXPECT_EQ(fake_cocoa::journal().calls.size(), 2u);
}

TEST_F(SheetTest, ReleasingTheViewReleasesAnOpenSheet) {
  open_sheet();
  // TearDown releases the view and finds no object left.
}

}  // namespace
