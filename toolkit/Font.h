#pragma once

#include <memory>
#include <vector>

#include "toolkit/EmbeddedFile.h"

namespace visage {

class SizedFace;

// An embedded face at a size in logical pixels and a display scale. Cheap to make and to copy:
// faces and their glyph data are shared. A default Font draws and measures nothing.
// Interface thread only.
class Font {
 public:
  // Bit set: 0 centres both ways; kLeft or kRight, otherwise centred horizontally; kTop or
  // kBottom, otherwise centred vertically.
  enum Justification {
    kCenter = 0,
    kLeft = 0x1,
    kRight = 0x2,
    kTop = 0x10,
    kBottom = 0x20,
    kTopLeft = kTop | kLeft,
    kTopRight = kTop | kRight,
    kBottomLeft = kBottom | kLeft,
    kBottomRight = kBottom | kRight,
  };

  Font() = default;
  // The file's bytes must live as long as the process (embedded files do).
  Font(float size, const EmbeddedFile& file, float dpiScale = 1.0f);

  float size() const { return size_; }
  float dpiScale() const { return dpiScale_; }
  // Size in physical pixels: size × display scale (a scale of 0 counts as 1).
  float nativeSize() const;
  bool isValid() const { return face_ != nullptr; }

  // Width in physical pixels of text[0, length). Trailing blanks count unless told to hang.
  float nativeStringWidth(const char32_t* text, int length, bool hangTrailingBlanks = false) const;
  // Where wrapping text[0, length) to `width` physical pixels starts each line after the first:
  // after every "\n", at the start of a word that does not fit, and inside a word longer than a
  // line. Blanks at the end of a line hang past it. The same breaks that Canvas::text draws.
  std::vector<int> nativeLineBreaks(const char32_t* text, int length, float width) const;
  // Whole physical pixels from one line's top to the next.
  int nativeLineHeight() const;
  // Physical pixels from a line's top to its baseline.
  float nativeAscent() const;
  // The advance of one character in physical pixels.
  float nativeAdvance(char32_t c) const;

  SizedFace* sizedFace() const { return face_.get(); }

 private:
  float size_ = 0.0f;
  float dpiScale_ = 1.0f;
  std::shared_ptr<SizedFace> face_;
};

}  // namespace visage
