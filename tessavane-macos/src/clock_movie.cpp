#include "clock_movie.hpp"

namespace tessavane_saver {

std::span<const uint8_t> clock_movie() { return {}; }

}  // namespace tessavane_saver
