// The library's only code that runs when it loads: it registers the saver view class.

#include "saver.hpp"

namespace {

[[gnu::constructor]] void load_saver_module() { tessavane_saver::saver::init_saver_module(); }

}  // namespace
