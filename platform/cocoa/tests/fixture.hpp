#pragma once
// Registers the stand-ins, gives each test its own HOME and autorelease pool, and checks that
// the test left no stand-in object alive.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cocoa/cocoa.hpp"
#include "platform/cocoa/inspect.hpp"

namespace cocoa_test {

namespace objc = platform::objc;
namespace cocoa = platform::cocoa;
namespace inspect = platform::cocoa::inspect;
using objc::Id;
using objc::NSRect;

inline objc::Retained str(std::string_view s) { return objc::make_string(s); }
inline Id cls(const char* name) { return reinterpret_cast<Id>(objc::class_named(name)); }

class CocoaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registered = cocoa::register_stand_ins();
    ASSERT_TRUE(registered) << registered.error();
    home_ = std::filesystem::temp_directory_path() /
            ("cocoa-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover directory from an earlier run with the same process id and test name is wiped, so
    // each test starts with an empty HOME.
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
    inspect::clear_records();
    pool_.emplace();
    // The count is taken after the pool opens, so objects that exist before the test's body are
    // not reported as leaks.
    live_at_start_ = inspect::live_objects();
  }
  void TearDown() override {
    // The pool is drained before counting, so objects it still holds are released first and are
    // not mistaken for leaks.
    pool_.reset();
    EXPECT_EQ(inspect::live_objects(), live_at_start_) << "stand-in objects left alive";
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path home_;

 private:
  std::optional<std::string> old_home_;
  std::optional<cocoa::AutoreleasePool> pool_;
  std::size_t live_at_start_ = 0;
};

}  // namespace cocoa_test
