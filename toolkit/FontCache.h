#pragma once

#include <cairo.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "toolkit/EmbeddedFile.h"

namespace visage {

// One embedded face at one pixel size: the cairo font that draws it and the advances of the
// characters measured so far. Measuring and drawing both take their advances from here, so a
// measured text and the drawn text always agree. Interface thread only.
class SizedFace {
 public:
  struct Glyph {
    unsigned long index = 0;
    float advance = 0.0f;
    bool drawn = false;  // false for tabs and control characters, which only take room
  };

  SizedFace(cairo_scaled_font_t* font, unsigned long (*charIndex)(void* face, char32_t), void* face);
  ~SizedFace();
  SizedFace(const SizedFace&) = delete;
  SizedFace& operator=(const SizedFace&) = delete;

  cairo_scaled_font_t* scaledFont() const { return font_; }
  const Glyph& glyph(char32_t c);
  // Whole physical pixels from one line's top to the next.
  int lineHeight() const { return lineHeight_; }
  // Physical pixels from a line's top to its baseline.
  float ascent() const { return ascent_; }

 private:
  Glyph measure(char32_t c) const;

  cairo_scaled_font_t* font_;
  unsigned long (*charIndex_)(void*, char32_t);
  void* face_;
  int lineHeight_ = 0;
  float ascent_ = 0.0f;
  std::array<Glyph, 128> ascii_{};
  std::array<bool, 128> asciiKnown_{};
  std::unordered_map<char32_t, Glyph> others_;
};

// The process's faces, made once per embedded font file and kept for the whole process (cairo's
// own caches may refer to them until exit), and a small set of recently used sizes, so that making
// a Font at every draw stays cheap. Interface thread only.
namespace fontcache {

// Null when the file holds no usable font.
std::shared_ptr<SizedFace> sizedFace(const EmbeddedFile& file, float pixelSize);

}  // namespace fontcache
}  // namespace visage
