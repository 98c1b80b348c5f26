// Writes the embedded clock movie: clock-movie OUTPUT.swf; or, with --bench, the benchmarks'
// analog clock: clock-movie --bench OUTPUT.swf
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/clock-movie/bench_clock.hpp"
#include "tools/clock-movie/clock_movie.hpp"

// Exits with 2 on bad arguments, 1 when the file cannot be written or renamed, and 0 once
// OUTPUT.swf holds the movie.
int main(int argc, char** argv) {
  const bool bench = argc == 3 && std::string(argv[1]) == "--bench";
  if (argc != 2 && !bench) {
    std::fprintf(stderr, "usage: %s [--bench] OUTPUT.swf\n", argv[0]);
    return 2;
  }
  // The path is the last argument in both accepted forms, so argv[argc - 1] covers both of them.
  const std::string path = argv[argc - 1];
  const std::string temporary = path + ".tmp";
  const std::vector<uint8_t> movie = bench ? clock_movie::write_bench_clock_movie() : clock_movie::write_clock_movie();
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
    // Checked while the stream is still open, so a failed open and a failed write both end here.
    if (!out) {
      std::fprintf(stderr, "clock-movie: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  // The movie is written to a side file and then renamed, so a failed write returns before the
  // target path is touched.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "clock-movie: cannot rename %s to %s\n", temporary.c_str(), path.c_str());
    return 1;
  }
  return 0;
}
