// Runs the saver view through many start/stop cycles in one process, as a host does when the
// screen saver starts and stops again and again, and reports resident memory and threads.
//
//   saver-cycles [CYCLES] [FRAMES]     default 1000 cycles of 3 frames, in a 320 x 240 window

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/cocoa/cocoa.hpp"
#include "platform/cocoa/inspect.hpp"
#include "platform/host/process_stats.hpp"
#include "saver.hpp"

namespace {

namespace objc = platform::objc;

// Bytes the allocator has handed out and not had back: grows with a leak, unlike resident
// memory, which also holds what the allocator keeps for reuse and what drivers map.
long heap_in_use_kib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

void cycle(int frames) {
  platform::objc::Id view_class = reinterpret_cast<objc::Id>(tessavane_saver::saver::saver_class());
  platform::cocoa::AutoreleasePool pool;
  const objc::NSRect frame{{0, 0}, {320, 240}};
  auto pixels = std::make_shared<platform::window::HeadlessView>(320, 240);
  objc::Retained window = platform::cocoa::make_window(frame, 1.0, pixels);
  objc::Retained view = objc::Retained::adopt(objc::send(objc::send(view_class, objc::selector("alloc")),
                                                         objc::selector("initWithFrame:isPreview:"), frame, false));
  objc::send<void>(window.get(), objc::selector("setContentView:"), view.get());
  objc::send<void>(view.get(), objc::selector("startAnimation"));
  for (int i = 0; i < frames; ++i) objc::send<void>(view.get(), objc::selector("animateOneFrame"));
  objc::send<void>(view.get(), objc::selector("stopAnimation"));
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 3;
  if (auto registered = platform::cocoa::register_stand_ins(); !registered) {
    std::fprintf(stderr, "saver-cycles: %s\n", registered.error().c_str());
    return 1;
  }
  tessavane_saver::saver::init_saver_module();
  if (tessavane_saver::saver::saver_class() == nullptr) {
    std::fprintf(stderr, "saver-cycles: the saver class is not registered\n");
    return 1;
  }
  auto stats = platform::host::process_stats();
  std::printf("before: %ld KiB resident, %ld KiB heap in use, %ld threads\n", static_cast<long>(stats.resident_kb),
              heap_in_use_kib(), static_cast<long>(stats.threads));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= cycles; ++i) {
    cycle(frames);
    if (i == 1 || i == 10 || i == 100 || i == cycles) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      stats = platform::host::process_stats();
      std::printf("after %d cycles: %ld KiB resident, %ld KiB heap in use, %ld threads, %zu stand-in objects, %.1f s\n",
                  i, static_cast<long>(stats.resident_kb), heap_in_use_kib(), static_cast<long>(stats.threads),
                  platform::cocoa::inspect::live_objects(), seconds);
      std::fflush(stdout);
    }
  }
  return 0;
}
