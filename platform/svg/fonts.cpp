#include "platform/svg/fonts.hpp"

#include <fontconfig/fontconfig.h>

namespace platform::svg {

FontDatabase::FontDatabase() = default;

FontDatabase::~FontDatabase() {
  if (config_ != nullptr) FcConfigDestroy(config_);
}

std::shared_ptr<FontDatabase> FontDatabase::load_system() {
  auto db = std::make_shared<FontDatabase>();
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return db;
  db->config_ = config;

  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  if (pattern != nullptr && objects != nullptr) {
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
      db->faces_ = static_cast<std::size_t>(set->nfont);
      FcFontSetDestroy(set);
    }
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);

  // Text layout asks fontconfig for its current configuration: hand it this one, so that the
  // fonts are not scanned a second time. FcConfigSetCurrent keeps its own reference.
  FcConfigSetCurrent(config);
  return db;
}

}  // namespace platform::svg
