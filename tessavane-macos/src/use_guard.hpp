#pragma once
// A use counter for state that only one thread touches: any number of shared uses or one
// exclusive use at a time. A conflicting use is a programming error (re-entrance) and stops the
// process.

#include <cstdio>
#include <cstdlib>

namespace tessavane_saver::saver {

class UseGuard {
 public:
  class Shared {
   public:
    explicit Shared(UseGuard& guard) : guard_(guard) {
      if (guard_.uses_ < 0) guard_.conflict("shared use during an exclusive use");
      ++guard_.uses_;
    }
    ~Shared() { --guard_.uses_; }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    UseGuard& guard_;
  };

  class Exclusive {
   public:
    explicit Exclusive(UseGuard& guard) : guard_(guard) {
      if (guard_.uses_ != 0) guard_.conflict("exclusive use during another use");
      guard_.uses_ = -1;
    }
    ~Exclusive() { guard_.uses_ = 0; }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    UseGuard& guard_;
  };

  bool free() const { return uses_ == 0; }

 private:
  [[noreturn]] void conflict(const char* what) {
    std::fprintf(stderr, "internal error: %s\n", what);
    std::abort();
  }

  int uses_ = 0;  // -1: one exclusive use; n > 0: n shared uses
};

}  // namespace tessavane_saver::saver
