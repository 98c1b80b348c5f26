// clock-shot [CONTENT] --at HH:MM:SS --size WxH -o out.png [--play SECONDS] [--seconds on|off]
//            [--glass on|off] [--background #rrggbb]
// Renders clock content (the embedded movie when CONTENT is not given, else an SWF movie or an
// SVG clock file) headless at a time of day, through a clock view, and writes the presented
// frame as a PNG. An SVG clock is shown once its full-size background is drawn. With --play the
// content first plays from that time for so many seconds, as the host would run it.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/clock-shot/shot.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: clock-shot [CONTENT] --at HH:MM:SS --size WxH -o OUT.png [--play SECONDS]\n"
               "                  [--seconds on|off] [--glass on|off] [--background #rrggbb]\n");
  return 2;
}

std::optional<bool> on_off(std::string_view v) {
  if (v == "on") return true;
  if (v == "off") return false;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  clock_shot::ShotRequest request;
  std::optional<std::string> out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--at" && has_value) {
      auto t = clock_shot::parse_time_of_day(argv[++i]);
      if (!t) return usage();
      request.seconds_of_day = *t;
    } else if (arg == "--size" && has_value) {
      auto s = clock_shot::parse_size(argv[++i]);
      if (!s) return usage();
      request.width = s->first;
      request.height = s->second;
    } else if (arg == "--play" && has_value) {
      auto play = clock_shot::parse_seconds(argv[++i]);
      if (!play) return usage();
      request.play = *play;
    } else if (arg == "-o" && has_value) {
      out = argv[++i];
    } else if (arg == "--seconds" && has_value) {
      request.settings.seconds = on_off(argv[++i]);
      if (!request.settings.seconds) return usage();
    } else if (arg == "--glass" && has_value) {
      request.settings.glass = on_off(argv[++i]);
      if (!request.settings.glass) return usage();
    } else if (arg == "--background" && has_value) {
      request.settings.background_color = tessavane_core::parse_hex_color(argv[++i]);
      if (!request.settings.background_color) return usage();
    } else if (!arg.starts_with("-") && !request.content) {
      request.content = std::filesystem::path(arg);
    } else {
      return usage();
    }
  }
  if (!out) return usage();

  auto frame = clock_shot::take_shot(request);
  if (!frame) {
    std::fprintf(stderr, "clock-shot: %s\n", frame.error().c_str());
    return 1;
  }
  if (auto written = clock_shot::write_png(*frame, *out); !written) {
    std::fprintf(stderr, "clock-shot: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
