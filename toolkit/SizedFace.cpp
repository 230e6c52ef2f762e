#include "toolkit/SizedFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace visage {

void FtSizeDeleter::operator()(FT_SizeRec_* size) const {
  FT_Done_Size(size);
}

SizedFace::SizedFace(FT_FaceRec_* face, FtSizeOwner size, float pixelSize)
    : face_(face), size_(std::move(size)), pixelSize_(pixelSize) {
  // Linear metrics from the font's units, as for the advances: rounding them to the size's whole
  // pixels would make text of one size measure differently from text of another.
  const float unitsPerEm = face_->units_per_EM > 0 ? static_cast<float>(face_->units_per_EM) : 1.0f;
  lineHeight_ = std::max(1, static_cast<int>(std::lround(face_->height * pixelSize_ / unitsPerEm)));
  ascent_ = face_->ascender * pixelSize_ / unitsPerEm;
}

SizedFace::Entry& SizedFace::entry(char32_t c) {
  if (c < ascii_.size()) {
    if (!asciiKnown_[c]) {
      ascii_[c] = measure(c);
      asciiKnown_[c] = true;
    }
    return ascii_[c];
  }
  auto found = others_.find(c);
  if (found == others_.end())
    found = others_.emplace(c, measure(c)).first;
  return found->second;
}

const SizedFace::Glyph& SizedFace::glyph(char32_t c) {
  return entry(c).glyph;
}

SizedFace::Entry SizedFace::measure(char32_t c) const {
  Entry result;
  const bool tab = c == U'\t';
  if ((c < 0x20 && !tab) || c == 0x7F)
    return result;
  const unsigned long index = FT_Get_Char_Index(face_, tab ? U' ' : c);
  // In font units, which scale exactly; FreeType's own scaled advance is rounded to 1/65536 pixel
  // of a size that is itself rounded to 1/64.
  FT_Fixed units = 0;
  if (FT_Get_Advance(face_, index, FT_LOAD_NO_SCALE, &units) == 0 && face_->units_per_EM > 0)
    result.glyph.advance = static_cast<float>(units) * pixelSize_ / static_cast<float>(face_->units_per_EM);
  result.glyph.index = index;
  result.glyph.drawn = !tab;
  return result;
}

const GlyphImage& SizedFace::image(char32_t c, int step) {
  static const GlyphImage kNone;
  Entry& found = entry(c);
  if (!found.glyph.drawn || step < 0 || step >= kSubpixelSteps)
    return kNone;
  std::unique_ptr<GlyphImage>& slot = found.images[static_cast<std::size_t>(step)];
  if (!slot)
    slot = std::make_unique<GlyphImage>(render(found.glyph.index, step));
  return *slot;
}

GlyphImage SizedFace::render(unsigned long index, int step) const {
  GlyphImage result;
  if (FT_Activate_Size(size_.get()) != 0 || FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
    return result;
  FT_GlyphSlot slot = face_->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
    return result;
  FT_Outline_Translate(&slot->outline, step * 64 / kSubpixelSteps, 0);  // 26.6 fixed point
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
    return result;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0)
    return result;
  result.left = slot->bitmap_left;
  result.top = slot->bitmap_top;
  result.width = static_cast<int>(bitmap.width);
  result.height = static_cast<int>(bitmap.rows);
  result.coverage.resize(static_cast<std::size_t>(result.width) * result.height);
  // The pitch goes one row down; a negative one means the buffer holds the bottom row first.
  const unsigned char* top = bitmap.buffer;
  if (bitmap.pitch < 0)
    top -= static_cast<std::ptrdiff_t>(result.height - 1) * bitmap.pitch;
  for (int row = 0; row < result.height; ++row) {
    const unsigned char* source = top + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    std::memcpy(result.coverage.data() + static_cast<std::size_t>(row) * result.width, source,
                static_cast<std::size_t>(result.width));
  }
  return result;
}

}  // namespace visage
