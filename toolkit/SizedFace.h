#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// FreeType's own types, declared here so that users of the face need not include FreeType.
struct FT_FaceRec_;
struct FT_SizeRec_;

namespace visage {

// A glyph's coverage as rows of 8-bit alpha, `width` bytes each, drawn with its top-left corner
// at (whole part of the pen position + left, baseline − top).
// Owns a FreeType size object (FT_Done_Size).
struct FtSizeDeleter {
  void operator()(FT_SizeRec_* size) const;
};
using FtSizeOwner = std::unique_ptr<FT_SizeRec_, FtSizeDeleter>;

struct GlyphImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
};

// One face at one pixel size: its line metrics, the advances of the characters measured so far and
// their images. Measuring and drawing both take their advances from here, so a measured text and
// the drawn text always agree. Outlines and advances are unhinted, so they scale linearly with the
// size. Interface thread only.
class SizedFace {
 public:
  // Images per glyph at pen positions a quarter pixel apart: a glyph lands within 1/8 pixel of
  // where its advances put it, so the gaps between letters stay even at any size.
  static constexpr int kSubpixelSteps = 4;

  struct Glyph {
    unsigned long index = 0;
    float advance = 0.0f;
    bool drawn = false;  // false for tabs and control characters, which only take room
  };

  // `face` must outlive this object; `size` is a size object of it.
  SizedFace(FT_FaceRec_* face, FtSizeOwner size, float pixelSize);
  SizedFace(const SizedFace&) = delete;
  SizedFace& operator=(const SizedFace&) = delete;

  const Glyph& glyph(char32_t c);
  // The image of a drawn character with its pen `step` quarter pixels right of a whole pixel
  // (0 to kSubpixelSteps − 1), made on first use; empty when the character draws nothing. Stays
  // valid as long as the face.
  const GlyphImage& image(char32_t c, int step);
  // Whole physical pixels from one line's top to the next.
  int lineHeight() const { return lineHeight_; }
  // Physical pixels from a line's top to its baseline.
  float ascent() const { return ascent_; }

 private:
  struct Entry {
    Glyph glyph;
    std::array<std::unique_ptr<GlyphImage>, kSubpixelSteps> images;
  };

  Entry& entry(char32_t c);
  Entry measure(char32_t c) const;
  GlyphImage render(unsigned long index, int step) const;

  FT_FaceRec_* face_;
  FtSizeOwner size_;
  float pixelSize_;
  int lineHeight_ = 0;
  float ascent_ = 0.0f;
  std::array<Entry, 128> ascii_{};
  std::array<bool, 128> asciiKnown_{};
  std::unordered_map<char32_t, Entry> others_;
};

}  // namespace visage
