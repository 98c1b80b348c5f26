/*
 * Turns the command line into Options and checks each value as it is read. Small helpers turn text
 * into non-negative finite numbers, positive numbers, counts, switch words and hex colours.
 * parse_options walks the arguments once: options that take a value consume the next argument, and
 * --configure consumes the TITLE=VALUE arguments that follow it. Exactly one positional bundle
 * path must remain. Help is reported as an error with empty text.
 */
#include "platform/host/options.hpp"

#include <charconv>
#include <cmath>

namespace platform::host {

namespace {

// The whole text as a finite number that is not negative.
std::optional<double> finite_number(std::string_view text) {
  double v = 0;
  // The whole text must be consumed, so "1.5s" is rejected. "nan" and "inf" parse but fail
  // isfinite, and "-1" fails the sign test.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::optional<double> positive_number(std::string_view text) {
  auto v = finite_number(text);
  // Zero is refused here, which keeps --scale and --seconds strictly above zero.
  if (!v || *v == 0) return std::nullopt;
  return v;
}

// A side of the view: 0 is allowed (a view with no area), negative and non-finite sizes are not.
std::optional<double> side(std::string_view text) { return finite_number(text); }

std::optional<uint64_t> count(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Unsigned from_chars refuses a leading minus, so "-1" fails. A value beyond uint64 range gives
  // an error code and is refused as well.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::string_view usage() {
  return "usage: tessavane-host [--preview] [--headless] [--size WxH] [--scale S] [--seconds N] [--frames N]\n"
         "                      [--cycles N] [--png PATH] [--configure TITLE=VALUE ...] [--cancel] BUNDLE_PATH\n"
         "\n"
         "Loads a screen-saver bundle and runs its view: in an X11 window when DISPLAY is set (full screen\n"
         "unless --size or --preview), headless otherwise; Ctrl-C tells it to stop.\n"
         "  --preview        the small preview view (296x184 unless --size)\n"
         "  --headless       no window even when a display is there\n"
         "  --size WxH       view size in points; --scale S its backing scale factor (default 1)\n"
         "  --seconds N      run for N seconds (headless default 5; in a window until Ctrl-C)\n"
         "  --frames N       run for N frames\n"
         "  --cycles N       start, run and stop N times with a new view each time, and report\n"
         "                   resident memory, threads and live objects after 10 cycles and after N\n"
         "  --png PATH       save the last frame shown as a PNG\n"
         "  --configure ...  open the configure sheet, set its check boxes by title (TITLE=on|off)\n"
         "                   and its colour well (color=#rrggbb), then press OK\n"
         "  --cancel         press Cancel instead of OK\n";
}

// Matches exactly and case-sensitively, so "On" or "TRUE" give nullopt.
std::optional<bool> parse_switch(std::string_view text) {
  for (std::string_view on : {"on", "1", "true", "yes"}) {
    if (text == on) return true;
  }
  for (std::string_view off : {"off", "0", "false", "no"}) {
    if (text == off) return false;
  }
  return std::nullopt;
}

std::optional<std::array<uint8_t, 3>> parse_rgb(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    unsigned v = 0;
    // Each channel is exactly two hex digits in either case, so "0a141E" gives 10, 20, 30. The end
    // check refuses a pair such as "1g", where only one digit parses.
    auto [end, ec] = std::from_chars(text.data() + i * 2, text.data() + i * 2 + 2, v, 16);
    if (ec != std::errc() || end != text.data() + i * 2 + 2) return std::nullopt;
    rgb[i] = static_cast<uint8_t>(v);
  }
  return rgb;
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options o;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Advances i past the value, so the value is not read again as an argument. A value-taking
    // option in last place gives "needs a value".
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      return args[++i];
    };
    if (arg == "--preview") {
      o.preview = true;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--cancel") {
      o.cancel = true;
      // --cancel implies --configure, so it opens the sheet even without --configure.
      o.configure = true;
    } else if (arg == "--size") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // Splits at the first 'x': "400x300.5" gives 400 and 300.5. "400" has no 'x' and is refused,
      // and "-1x3" is refused by side.
      const std::size_t x = v->find('x');
      auto w = x == std::string_view::npos ? std::nullopt : side(v->substr(0, x));
      auto h = x == std::string_view::npos ? std::nullopt : side(v->substr(x + 1));
      if (!w || !h) return std::unexpected("--size takes WIDTHxHEIGHT in points, not " + std::string(*v));
      o.size = {{*w, *h}};
    } else if (arg == "--scale") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto s = positive_number(*v);
      if (!s || *s > 16) return std::unexpected("--scale takes a number above 0 and up to 16, not " + std::string(*v));
      o.scale = *s;
    } else if (arg == "--seconds") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto s = positive_number(*v);
      if (!s) return std::unexpected("--seconds takes a number above 0, not " + std::string(*v));
      o.seconds = *s;
    } else if (arg == "--frames" || arg == "--cycles") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = count(*v);
      if (!n || *n == 0) return std::unexpected(std::string(arg) + " takes a whole number above 0, not " + std::string(*v));
      if (arg == "--frames") {
        o.frames = *n;
      } else {
        o.cycles = *n;
      }
    } else if (arg == "--png") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.png = std::string(*v);
    } else if (arg == "--configure") {
      o.configure = true;
      // Takes the following arguments only while they contain '=' and do not start with "--". So
      // "Red=on B" takes Red=on and leaves B as the bundle. Each pair is split at its first '=',
      // so the value may itself contain '=' or be empty; switch parsing checks the value later.
      while (i + 1 < args.size() && !args[i + 1].starts_with("--") && args[i + 1].find('=') != std::string_view::npos) {
        const std::string_view pair = args[++i];
        const std::size_t eq = pair.find('=');
        if (eq == 0) return std::unexpected("--configure takes TITLE=VALUE, not " + std::string(pair));
        o.settings.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
      }
    } else if (arg == "--help" || arg == "-h") {
      // The empty message tells main to print the usage and exit 0.
      return std::unexpected(std::string());
    } else if (arg.starts_with("-")) {
      return std::unexpected("unknown option " + std::string(arg));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 1) {
    return std::unexpected(positional.empty() ? std::string("no bundle given") : std::string("give one bundle only"));
  }
  o.bundle = std::string(positional.front());
  // Applied after the loop, so --size wins whichever side of --preview it appears on.
  if (!o.size && o.preview) o.size = {{296, 184}};
  return o;
}

}  // namespace platform::host
