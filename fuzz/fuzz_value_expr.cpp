// Value expressions on arbitrary text: parsing is total, evaluation pure, copies equal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "metadata/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessavane_core::metadata;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ValueExpr expression = parse_value_expr(text);
  const ValueExpr copy = expression;
  // A copy must compare equal to its source and give the same debug text; either difference
  // aborts.
  if (!(copy == expression) || debug_text(copy) != debug_text(expression)) std::abort();
  for (const tessavane_core::ClockTime time : {tessavane_core::ClockTime{0, 0, 0, 0}, tessavane_core::ClockTime{3, 47, 12, 1},
                                               tessavane_core::ClockTime{11, 59, 59, 1}}) {
    const float a = expression.eval(time);
    const float b = copy.eval(time);
    // The results are compared bit for bit, so two NaNs pass where an == test would fail on them,
    // while 0.0 against -0.0 aborts.
    if (std::memcmp(&a, &b, sizeof a) != 0) std::abort();
  }
  return 0;
}
