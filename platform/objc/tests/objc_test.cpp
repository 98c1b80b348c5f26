/*
 * Builds two classes at run time through ClassBuilder and tests the binding against them. The
 * first is a root class that keeps its own reference count in an instance variable. The second is
 * its subclass, with a frame ivar and methods that take and return NSRect, double, Integer and
 * Bool. Each class is built once, on the first call of root_class or base_class, and the ivar
 * offsets its methods use are read into globals right after registration. The tests send messages
 * through send and send_super, build and drop further classes, list methods and ivars, and count
 * retains and deallocs through Retained.
 */
#include "platform/objc/objc.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace objc = platform::objc;
using objc::Id;
using objc::NSRect;
using objc::Sel;

namespace {

// A small root class with reference counting in an instance variable, built the way the
// stand-ins and the plug-in build theirs.
struct Counts {
  // Deallocations across all tests; a test compares against its own starting value because other
  // tests free objects too.
  int deallocs = 0;
};
Counts counts;
// Offsets read from the registered classes, zero until root_class or base_class has run, so
// refcount and frame are valid only inside methods of those classes.
std::ptrdiff_t refcount_offset = 0;
std::ptrdiff_t frame_offset = 0;

int& refcount(Id self) { return *static_cast<int*>(objc::ivar_address(self, refcount_offset)); }
NSRect& frame(Id self) { return *static_cast<NSRect*>(objc::ivar_address(self, frame_offset)); }

// A class method, so cls is the class object being sent alloc. The memory is zeroed and its first
// word set to the class, where the isa ivar added first sits. The count starts at 1, the reference
// the caller owns and make_base adopts.
Id root_alloc(Id cls, Sel) {
  const std::size_t size = objc::instance_size(reinterpret_cast<objc::Class>(cls));
  void* memory = std::calloc(1, size);
  *static_cast<objc::Class*>(memory) = reinterpret_cast<objc::Class>(cls);
  Id self = static_cast<Id>(memory);
  refcount(self) = 1;
  return self;
}
Id root_init(Id self, Sel) { return self; }
Id root_retain(Id self, Sel) {
  ++refcount(self);
  return self;
}
void root_release(Id self, Sel) {
  // Dropping the last reference sends dealloc through the runtime rather than calling root_dealloc
  // directly.
  if (--refcount(self) == 0) objc::send<void>(self, objc::selector("dealloc"));
}
void root_dealloc(Id self, Sel) {
  // The memory came from calloc in root_alloc, so free matches it.
  ++counts.deallocs;
  std::free(self);
}
objc::Integer root_retain_count(Id self, Sel) { return refcount(self); }

Id base_init_with_frame(Id self, Sel, NSRect rect, objc::Bool flag) {
  frame(self) = rect;
  frame(self).origin.x += flag ? 1000 : 0;
  return self;
}
NSRect base_frame(Id self, Sel) { return frame(self); }
double base_scale(Id, Sel) { return 2.5; }
// Multiplies by ten, so 7 gives 70; the subclass override adds one, so 3 gives 31 there.
objc::Integer base_describe(Id, Sel, objc::Integer value) { return value * 10; }

objc::Class root_class() {
  // Built once per process, on first call. The isa ivar is added first so that it sits at offset
  // 0, where root_alloc writes the class. The refcount offset is read only after register_class,
  // since ivar_offset needs a registered class.
  static objc::Class cls = [] {
    auto builder = objc::ClassBuilder::create(nullptr, "TestRoot");
    EXPECT_TRUE(builder) << builder.error();
    builder->add_ivar("isa", sizeof(void*), 3, "#");
    builder->add_ivar("refcount", sizeof(int), 2, "i");
    builder->add_class_method(objc::selector("alloc"), objc::imp(root_alloc), "@@:");
    builder->add_method(objc::selector("init"), objc::imp(root_init), "@@:");
    builder->add_method(objc::selector("retain"), objc::imp(root_retain), "@@:");
    builder->add_method(objc::selector("release"), objc::imp(root_release), "v@:");
    builder->add_method(objc::selector("dealloc"), objc::imp(root_dealloc), "v@:");
    builder->add_method(objc::selector("retainCount"), objc::imp(root_retain_count), "q@:");
    objc::Class registered = builder->register_class();
    refcount_offset = *objc::ivar_offset(registered, "refcount");
    return registered;
  }();
  return cls;
}

objc::Class base_class() {
  static objc::Class cls = [] {
    // A subclass of the root whose frame ivar is 8-byte aligned (log2 3) to hold NSRect's doubles.
    // Its type strings use the CGRect encoding for the NSRect arguments and results.
    auto builder = objc::ClassBuilder::create(root_class(), "TestBase");
    EXPECT_TRUE(builder) << builder.error();
    builder->add_ivar("frame", sizeof(NSRect), 3, objc::encoding::rect);
    builder->add_method(objc::selector("initWithFrame:flag:"), objc::imp(base_init_with_frame),
                        "@@:{CGRect={CGPoint=dd}{CGSize=dd}}C");
    builder->add_method(objc::selector("frame"), objc::imp(base_frame), "{CGRect={CGPoint=dd}{CGSize=dd}}@:");
    builder->add_method(objc::selector("scale"), objc::imp(base_scale), "d@:");
    builder->add_method(objc::selector("describe:"), objc::imp(base_describe), "q@:q");
    objc::Class registered = builder->register_class();
    frame_offset = *objc::ivar_offset(registered, "frame");
    return registered;
  }();
  return cls;
}

objc::Retained make_base() {
  // alloc already gives a count of one owned by the caller, so the reference is adopted, not
  // retained; no init is sent here.
  Id allocated = objc::send(base_class(), objc::selector("alloc"));
  return objc::Retained::adopt(allocated);
}

TEST(Objc, LooksUpClassesAndSelectorsByNameAndKeepsThem) {
  objc::Class base = base_class();
  EXPECT_EQ(objc::class_named("TestBase"), base);
  // The second lookup is answered from the kept classes and must give the same pointer.
  EXPECT_EQ(objc::class_named("TestBase"), base);
  EXPECT_STREQ(objc::class_name(base), "TestBase");
  EXPECT_EQ(objc::superclass_of(base), root_class());
  EXPECT_EQ(objc::class_named("NoSuchClassAnywhere"), nullptr);
  // One name gives one selector, so selectors compare by pointer.
  EXPECT_EQ(objc::selector("frame"), objc::selector("frame"));
  EXPECT_STREQ(objc::selector_name(objc::selector("initWithFrame:flag:")), "initWithFrame:flag:");
}

TEST(Objc, SendsStructArgumentsAndResults) {
  objc::Retained object = make_base();
  const NSRect rect{{1.5, 2.5}, {400, 300}};
  // The bool true arrives as Bool; the init returns the same object, and the frame read back shows
  // the 1000 added to x.
  Id same = objc::send(object.get(), objc::selector("initWithFrame:flag:"), rect, true);
  EXPECT_EQ(same, object.get());
  EXPECT_EQ(objc::send<NSRect>(object.get(), objc::selector("frame")), (NSRect{{1001.5, 2.5}, {400, 300}}));
  EXPECT_EQ(objc::send<double>(object.get(), objc::selector("scale")), 2.5);
  EXPECT_EQ(objc::send<objc::Integer>(object.get(), objc::selector("describe:"), objc::Integer{7}), 70);
}

TEST(Objc, NilReceiverGivesZero) {
  // Id{nullptr} picks the Id overload of send. A nil receiver gives a value-initialised R without
  // any lookup, and a void send does nothing.
  EXPECT_EQ(objc::send<NSRect>(Id{nullptr}, objc::selector("frame")), NSRect{});
  EXPECT_EQ(objc::send<double>(Id{nullptr}, objc::selector("scale")), 0.0);
  EXPECT_EQ(objc::send(Id{nullptr}, objc::selector("init")), nullptr);
  objc::send<void>(Id{nullptr}, objc::selector("release"));
}

// A subclass that overrides two methods and calls the superclass's versions.
NSRect sub_frame(Id self, Sel sel) {
  // The lookup starts at base_class instead of the receiver's class, so base_frame runs rather
  // than sub_frame again. A 10 x 20 frame comes back with its width doubled to 20.
  NSRect r = objc::send_super<NSRect>(self, base_class(), sel);
  r.size.width *= 2;
  return r;
}
objc::Integer sub_describe(Id self, Sel sel, objc::Integer value) {
  return objc::send_super<objc::Integer>(self, base_class(), sel, value) + 1;
}

TEST(Objc, SendsToTheSuperclass) {
  auto builder = objc::ClassBuilder::create(base_class(), "TestSub");
  ASSERT_TRUE(builder) << builder.error();
  EXPECT_TRUE(builder->add_method(objc::selector("frame"), objc::imp(sub_frame), "{CGRect={CGPoint=dd}{CGSize=dd}}@:"));
  EXPECT_TRUE(builder->add_method(objc::selector("describe:"), objc::imp(sub_describe), "q@:q"));
  // A second method for a selector the class already has is refused.
  EXPECT_FALSE(builder->add_method(objc::selector("frame"), objc::imp(sub_frame), "{CGRect={CGPoint=dd}{CGSize=dd}}@:"));
  objc::Class sub = builder->register_class();
  ASSERT_NE(sub, nullptr);

  auto object = objc::Retained::adopt(objc::send(sub, objc::selector("alloc")));
  objc::send(object.get(), objc::selector("initWithFrame:flag:"), NSRect{{0, 0}, {10, 20}}, false);
  EXPECT_EQ(objc::send<NSRect>(object.get(), objc::selector("frame")), (NSRect{{0, 0}, {20, 20}}));
  EXPECT_EQ(objc::send<objc::Integer>(object.get(), objc::selector("describe:"), objc::Integer{3}), 31);
  // The TestSub object counts as a TestBase and inherits scale, while an unknown selector is not
  // answered.
  EXPECT_TRUE(objc::is_kind_of(object.get(), base_class()));
  EXPECT_TRUE(objc::responds_to(object.get(), objc::selector("scale")));
  EXPECT_FALSE(objc::responds_to(object.get(), objc::selector("bogus")));
}

TEST(Objc, BuilderRefusesATakenNameAndKeepsTheRegisteredClass) {
  objc::Class base = base_class();
  auto again = objc::ClassBuilder::create(root_class(), "TestBase");
  ASSERT_FALSE(again);
  // The failed create leaves the registered TestBase untouched, and an empty name is refused too.
  EXPECT_EQ(again.error(), "a class named TestBase is already registered");
  EXPECT_EQ(objc::class_named("TestBase"), base);
  EXPECT_FALSE(objc::ClassBuilder::create(root_class(), ""));
}

TEST(Objc, UnregisteredBuilderLeavesNoClass) {
  {
    // The builder is dropped at the end of this block, which disposes of the unregistered class
    // and frees its name for the second create.
    auto builder = objc::ClassBuilder::create(root_class(), "TestAbandoned");
    ASSERT_TRUE(builder);
  }
  EXPECT_EQ(objc::class_named("TestAbandoned"), nullptr);
  auto builder = objc::ClassBuilder::create(root_class(), "TestAbandoned");
  ASSERT_TRUE(builder);
  EXPECT_NE(builder->register_class(), nullptr);
}

void m1(Id, Sel) {}
objc::Bool m2(Id, Sel) { return objc::Yes; }

TEST(Objc, ListsMethodsAndIvarsInTheOrderAdded) {
  auto builder = objc::ClassBuilder::create(root_class(), "TestListed");
  ASSERT_TRUE(builder);
  builder->add_method(objc::selector("dealloc"), objc::imp(m1), "v@:");
  builder->add_method(objc::selector("hasThing"), objc::imp(m2), "c@:");
  builder->add_method(objc::selector("startAnimation"), objc::imp(m1), "v@:");
  // The 120 bytes, aligned to 8, come after the root's isa and refcount. The 1-byte flag, with
  // alignment 1, follows directly at that offset plus 120. Adding the flag a second time fails.
  EXPECT_TRUE(builder->add_ivar("ivars", 120, 3, "[120C]"));
  EXPECT_TRUE(builder->add_ivar("drop_flag", 1, 0, "C"));
  EXPECT_FALSE(builder->add_ivar("drop_flag", 1, 0, "C"));
  objc::Class cls = builder->register_class();

  // Only TestListed's own three methods are listed, not those inherited from TestRoot.
  const auto methods = objc::methods_of(cls);
  ASSERT_EQ(methods.size(), 3u);
  EXPECT_EQ(methods[0].name, "dealloc");
  EXPECT_EQ(methods[1].name, "hasThing");
  EXPECT_EQ(methods[1].types, "c@:");
  EXPECT_EQ(methods[2].name, "startAnimation");
  EXPECT_EQ(methods[1].implementation, objc::imp(m2));

  const auto ivars = objc::ivars_of(cls);
  ASSERT_EQ(ivars.size(), 2u);
  EXPECT_EQ(ivars[0].name, "ivars");
  EXPECT_EQ(ivars[0].offset % 8, 0);
  EXPECT_GE(ivars[0].offset, static_cast<std::ptrdiff_t>(sizeof(void*) + sizeof(int)));  // after the root's
  EXPECT_EQ(ivars[1].name, "drop_flag");
  EXPECT_EQ(ivars[1].types, "C");
  EXPECT_EQ(ivars[1].offset, ivars[0].offset + 120);
  EXPECT_EQ(*objc::ivar_offset(cls, "drop_flag"), ivars[1].offset);
  EXPECT_FALSE(objc::ivar_offset(cls, "missing"));
  // The instance size must cover the last byte of drop_flag.
  EXPECT_GE(objc::instance_size(cls), static_cast<std::size_t>(ivars[1].offset + 1));
}

TEST(Objc, RetainedHoldsOneReference) {
  const int deallocs = counts.deallocs;
  objc::Retained a = make_base();
  Id raw = a.get();
  // Reads the count kept in the root class's ivar; it is called only while some reference keeps
  // the object alive.
  auto count = [&] { return objc::send<objc::Integer>(raw, objc::selector("retainCount")); };
  EXPECT_EQ(count(), 1);
  {
    // Copying retains, giving 2; moving hands the reference over without a retain and leaves b
    // empty.
    objc::Retained b = a;
    EXPECT_EQ(count(), 2);
    objc::Retained c = std::move(b);
    EXPECT_EQ(count(), 2);
    EXPECT_FALSE(b);
    c = a;  // same object: stays at two
    EXPECT_EQ(count(), 2);
  }
  // Leaving the block releases c, the remaining one of the two references.
  EXPECT_EQ(count(), 1);
  objc::Retained extra = objc::Retained::retain(raw);
  EXPECT_EQ(count(), 2);
  // reset gives back the retained reference. Assigning an empty Retained then releases the last
  // one, so the count reaches zero and root_dealloc runs exactly once.
  extra.reset();
  a = objc::Retained();
  EXPECT_EQ(counts.deallocs, deallocs + 1);
}

TEST(ObjcDeathTest, UnrecognisedSelectorNamesClassAndSelector) {
  objc::Retained object = make_base();
  // For an unknown selector, lookup gives an implementation that prints the class and selector and
  // stops the process; EXPECT_DEATH matches that output.
  EXPECT_DEATH(objc::send<void>(object.get(), objc::selector("noSuchMethod:"), objc::Integer{1}),
               "an instance of TestBase does not recognise the selector noSuchMethod:");
}

}  // namespace
