/*
 * Measures text for a Font in physical pixels. Glyph advances and metrics come from the shared
 * sized face that the font cache supplies, and wrapping and blank hanging are handed to the text
 * layout functions. A Font without a face measures zero everywhere, and a null or empty text gives
 * no line breaks.
 */
#include "toolkit/Font.h"

#include "toolkit/FontCache.h"
#include "toolkit/TextLayout.h"

namespace visage {

Font::Font(float size, const EmbeddedFile& file, float dpiScale) : size_(size), dpiScale_(dpiScale) {
  // The face is looked up at the physical size, so two fonts whose size times scale compare equal
  // share one cached face.
  face_ = fontcache::sizedFace(file, nativeSize());
}

float Font::nativeSize() const {
  return size_ * (dpiScale_ > 0.0f ? dpiScale_ : 1.0f);
}

float Font::nativeAdvance(char32_t c) const {
  return face_ ? face_->glyph(c).advance : 0.0f;
}

float Font::nativeStringWidth(const char32_t* text, int length, bool hangTrailingBlanks) const {
  if (!face_ || !text || length <= 0)
    return 0.0f;
  if (hangTrailingBlanks)
    return singleLine(*this, text, length).width;
  float width = 0.0f;
  for (int i = 0; i < length; ++i)
    width += nativeAdvance(text[i]);
  return width;
}

std::vector<int> Font::nativeLineBreaks(const char32_t* text, int length, float width) const {
  std::vector<int> breaks;
  if (!text || length <= 0)
    return breaks;
  std::vector<TextLine> lines = layoutLines(*this, text, length, width);
  // The first line is not a break, so starting at index 1 skips it; text that fits on one line
  // gives no breaks.
  for (std::size_t i = 1; i < lines.size(); ++i)
    breaks.push_back(lines[i].start);
  return breaks;
}

int Font::nativeLineHeight() const {
  return face_ ? face_->lineHeight() : 0;
}

float Font::nativeAscent() const {
  return face_ ? face_->ascent() : 0.0f;
}

}  // namespace visage
