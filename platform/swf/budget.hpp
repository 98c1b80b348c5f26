#pragma once
// The limits that keep any movie, however made, to bounded memory and a bounded stack: one
// memory budget per movie, counted where the movie grows, and the deepest a clip tree may nest.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace platform::swf::detail {

// All one movie may hold: its decoded tags when it loads, then the display objects and other
// things it grows while it plays. Real clock movies take a few MiB at most (the largest of them,
// with full-screen bitmaps, a few tens), so this is many times what any of them needs while still
// far from what ends a process on the machines the saver runs on.
inline constexpr size_t kMovieMemoryBudget = size_t{512} << 20;

// The deepest a clip may sit below the root. Nothing deeper is placed: a sprite that places
// itself (directly or through others) stops here and the movie plays on.
inline constexpr uint32_t kMaxClipNesting = 256;

// The most mask shapes the stage applies to its items together in one frame; every item under
// a mask is clipped to each of its shapes, so this bounds both the stage's memory and the time
// a frame takes to draw.
inline constexpr size_t kMaxStageMaskShapes = size_t{1} << 16;

// What one display object is counted as: more than its bytes (the object, its node in its
// parent's list, its script variables, its item in the stage lists), since every object is also
// walked and drawn each frame, and its cost here bounds the time of a frame too. 64 Ki objects at
// most, a hundred times what a busy clock movie shows.
inline constexpr size_t kDisplayObjectCost = 8192;

// Bytes counted against a limit. `take` counts only what fits, so a refused growth leaves the
// count as it was.
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit = kMovieMemoryBudget) : limit_(limit) {}

  // Counts `bytes` when they fit in what is left; false, counting nothing, when they do not.
  bool take(size_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  void give_back(size_t bytes) { used_ -= std::min(bytes, used_); }

  size_t used() const { return used_; }
  size_t limit() const { return limit_; }
  size_t left() const { return limit_ - used_; }

 private:
  size_t limit_;
  size_t used_ = 0;
};

// The limits a playing movie can meet; each is logged once per player.
enum class Limit : uint8_t { ClipNesting, Memory, StageMasks };

}  // namespace platform::swf::detail
