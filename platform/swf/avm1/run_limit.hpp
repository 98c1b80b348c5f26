#pragma once

#include <cstdint>

namespace platform::swf::avm1 {

// Which of a machine's limits stopped a script run, if one did. Both script machines report it, so
// that the player can tell a script that keeps running into its bounds from one that made an
// ordinary error.
enum class RunLimit : std::uint8_t {
  None,          // an ordinary script error (or damaged code)
  Instructions,  // the run's instruction (action) budget
  Time,          // the run's time limit
  Recursion,     // call depth, stack or nesting of blocks
  Heap,          // the script heap or the length of a string
};

}  // namespace platform::swf::avm1
