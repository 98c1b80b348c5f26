#pragma once
// A font database: the fonts that text in SVG documents is laid out with. Immutable once made;
// share it through std::shared_ptr.

#include <cstddef>
#include <memory>

typedef struct _FcConfig FcConfig;

namespace platform::svg {

class FontDatabase {
 public:
  // An empty database: no fonts at all.
  FontDatabase();
  ~FontDatabase();
  FontDatabase(const FontDatabase&) = delete;
  FontDatabase& operator=(const FontDatabase&) = delete;

  // Loads the fonts installed on the system through fontconfig, with its own default generic
  // families, and makes them the fonts that text is laid out with from then on. Slow: callers
  // load it once and share it.
  static std::shared_ptr<FontDatabase> load_system();

  std::size_t face_count() const { return faces_; }

 private:
  FcConfig* config_ = nullptr;
  std::size_t faces_ = 0;
};

}  // namespace platform::svg
