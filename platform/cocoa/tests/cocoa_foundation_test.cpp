#include "fixture.hpp"

namespace cocoa_test {
namespace {

using FoundationTest = CocoaTest;

TEST_F(FoundationTest, RegistersTheClassesOnceWithTheirSuperclasses) {
  // Calling it again returns the result its first run cached.
  EXPECT_TRUE(cocoa::register_stand_ins());
  const std::pair<const char*, const char*> chain[] = {
      {"NSString", "NSObject"},          {"NSView", "NSObject"},     {"NSControl", "NSView"},
      {"NSButton", "NSControl"},         {"NSColorWell", "NSControl"}, {"ScreenSaverView", "NSView"},
      {"ScreenSaverDefaults", "NSObject"}, {"NSWindow", "NSObject"},  {"NSDistributedNotificationCenter", "NSObject"},
  };
  // Checks by name that each class exists and has the listed direct superclass.
  for (auto [name, super] : chain) {
    objc::Class c = objc::class_named(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_STREQ(objc::class_name(objc::superclass_of(c)), super) << name;
  }
}

TEST_F(FoundationTest, StringsConvertBothWays) {
  // Covers the empty string, multi-byte UTF-8 including a character outside the Basic Multilingual
  // Plane, and a control byte.
  const std::string_view texts[] = {"", "Show seconds", "naïve ✓ 𝄞", "\x1b"};
  for (std::string_view text : texts) {
    objc::Retained s = str(text);
    ASSERT_TRUE(s);
    EXPECT_EQ(objc::to_string(s.get()), text);
  }
  // A nil string converts to an empty std::string.
  EXPECT_EQ(objc::to_string(nullptr), "");
  // length counts UTF-16 units: n, a, ï, v, e and the blank give 6, and 𝄞 needs a surrogate pair,
  // 8 in all.
  EXPECT_EQ(objc::send<objc::UInteger>(str("naïve 𝄞").get(), objc::selector("length")), 8u);  // UTF-16 units
  EXPECT_TRUE(objc::send<objc::Bool>(str("OK").get(), objc::selector("isEqualToString:"), str("OK").get()));
  EXPECT_FALSE(objc::send<objc::Bool>(str("OK").get(), objc::selector("isEqualToString:"), str("Ok").get()));
}

TEST_F(FoundationTest, AutoreleasedObjectsGoWithThePool) {
  // Both factory results are autoreleased. They stay live until the pool ends, then go, bringing
  // the count back.
  const std::size_t before = inspect::live_objects();
  {
    cocoa::AutoreleasePool pool;
    objc::send(objc::class_named("NSString"), objc::selector("stringWithUTF8String:"), "x");
    objc::send(objc::class_named("NSNumber"), objc::selector("numberWithBool:"), true);
    EXPECT_EQ(inspect::live_objects(), before + 2);
  }
  EXPECT_EQ(inspect::live_objects(), before);
}

struct Observed {
  int calls = 0;
  Id last = nullptr;
  std::string name;
};
Observed observed;

// Handler for note:, keeping the call count, the posted object and the notification name.
void on_note(Id, objc::Sel, Id notification) {
  ++observed.calls;
  observed.last = objc::send(notification, objc::selector("object"));
  observed.name = objc::to_string(objc::send(notification, objc::selector("name")));
}
// Removes itself while it is told.
void on_note_and_leave(Id self, objc::Sel, Id) {
  // The observer removes itself during delivery, so the centre's list changes while a post is in
  // progress.
  ++observed.calls;
  Id center = objc::send(objc::class_named("NSDistributedNotificationCenter"), objc::selector("defaultCenter"));
  objc::send<void>(center, objc::selector("removeObserver:"), self);
}

objc::Class observer_class() {
  static objc::Class c = [] {
    auto b = objc::ClassBuilder::create(objc::class_named("NSObject"), "TestObserver");
    b->add_method(objc::selector("note:"), objc::imp(on_note), "v@:@");
    b->add_method(objc::selector("noteAndLeave:"), objc::imp(on_note_and_leave), "v@:@");
    return b->register_class();
  }();
  return c;
}

TEST_F(FoundationTest, DistributedCentreDeliversToMatchingObservers) {
  observed = {};
  Id center = objc::send(objc::class_named("NSDistributedNotificationCenter"), objc::selector("defaultCenter"));
  auto a = objc::Retained::adopt(objc::send(objc::send(observer_class(), objc::selector("alloc")), objc::selector("init")));
  auto b = objc::Retained::adopt(objc::send(objc::send(observer_class(), objc::selector("alloc")), objc::selector("init")));
  auto stop = str("com.apple.screensaver.willstop");
  objc::send<void>(center, objc::selector("addObserver:selector:name:object:"), a.get(), objc::selector("note:"),
                   stop.get(), nullptr);
  objc::send<void>(center, objc::selector("addObserver:selector:name:object:"), b.get(),
                   objc::selector("noteAndLeave:"), nullptr, nullptr);
  // Observers are listed in the order they were added. A nil name means the observer receives
  // every name.
  ASSERT_EQ(inspect::observers().size(), 2u);
  EXPECT_EQ(inspect::observers()[0].selector, "note:");
  EXPECT_EQ(inspect::observers()[0].name, "com.apple.screensaver.willstop");
  EXPECT_EQ(inspect::observers()[1].name, std::nullopt);

  // A post named other reaches only b, which then removes itself.
  objc::send<void>(center, objc::selector("postNotificationName:object:"), str("other").get(), nullptr);
  EXPECT_EQ(observed.calls, 1);  // only the observer of every name, which then leaves
  EXPECT_EQ(inspect::observers().size(), 1u);

  auto sender = str("sender");
  // Posting the watched name with an object passes that object on as the notification's object.
  objc::send<void>(center, objc::selector("postNotificationName:object:"), stop.get(), sender.get());
  EXPECT_EQ(observed.calls, 2);
  EXPECT_EQ(observed.name, "com.apple.screensaver.willstop");
  EXPECT_EQ(observed.last, sender.get());

  // After a is removed no observer is left, so the third post reaches nobody. The remove count
  // includes b removing itself.
  objc::send<void>(center, objc::selector("removeObserver:"), a.get());
  objc::send<void>(center, objc::selector("postNotificationName:object:"), stop.get(), nullptr);
  EXPECT_EQ(observed.calls, 2);
  EXPECT_EQ(inspect::center_calls().add, 2);
  EXPECT_EQ(inspect::center_calls().remove, 2);
  EXPECT_EQ(inspect::center_calls().post, 3);
}

// Releasing the only owner also drops the registration, so a later post calls nothing.
TEST_F(FoundationTest, ReleasedObserverIsNeverTold) {
  observed = {};
  Id center = objc::send(objc::class_named("NSDistributedNotificationCenter"), objc::selector("defaultCenter"));
  auto stop = str("com.apple.screensaver.willstop");
  {
    auto gone = objc::Retained::adopt(objc::send(objc::send(observer_class(), objc::selector("alloc")), objc::selector("init")));
    objc::send<void>(center, objc::selector("addObserver:selector:name:object:"), gone.get(), objc::selector("note:"),
                     stop.get(), nullptr);
  }
  EXPECT_TRUE(inspect::observers().empty());
  objc::send<void>(center, objc::selector("postNotificationName:object:"), stop.get(), nullptr);
  EXPECT_EQ(observed.calls, 0);
}

TEST_F(FoundationTest, ApplicationRecordsTerminate) {
  int handled = 0;
  // The handler captures a local by reference, so it is cleared at the end, before handled goes
  // out of scope.
  cocoa::set_terminate_handler([&] { ++handled; });
  Id app = objc::send(objc::class_named("NSApplication"), objc::selector("sharedApplication"));
  // sharedApplication returns the same object on each call.
  EXPECT_EQ(app, objc::send(objc::class_named("NSApplication"), objc::selector("sharedApplication")));
  EXPECT_EQ(inspect::application(), app);
  // terminate: records its sender and calls the handler, and the test goes on running afterwards.
  objc::send<void>(app, objc::selector("terminate:"), nullptr);
  EXPECT_EQ(inspect::terminate_calls(), 1);
  EXPECT_EQ(inspect::terminate_sender(), nullptr);
  EXPECT_EQ(handled, 1);
  cocoa::set_terminate_handler(nullptr);
}

}  // namespace
}  // namespace cocoa_test
