// ECMAScript's conversions from numbers to strings.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {

std::string number_to_string(double d) {
  if (std::isnan(d)) return "NaN";
  if (d == 0) return "0";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  std::string sign = d < 0 ? "-" : "";
  d = std::fabs(d);
  // The shortest digits that read back as d, and the exponent n with value = 0.digits * 10^n.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;
  std::string sci(buf, end);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = std::atoi(sci.c_str() + e + 1);
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;
  std::string out;
  if (k <= n && n <= 21) {
    out = digits + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    std::string exp = (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
    out = digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : "") + "e" + exp;
  }
  return sign + out;
}

std::string to_fixed(double x, int digits) {
  if (!std::isfinite(x)) return number_to_string(x);
  // The exact binary value rounded at the digit asked for, a tie to even, in full however large:
  // (2.5).toFixed(0) is "2" and (1e21).toFixed(2) "1000000000000000000000.00", as players write them.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits);
  return ec == std::errc() ? std::string(buf, end) : number_to_string(x);
}

double round_half_up(double x) {
  double r = std::floor(x);
  if (x - r >= 0.5) r += 1;
  return r == 0 && std::signbit(x) ? -0.0 : r;
}

}  // namespace platform::swf::avm2
