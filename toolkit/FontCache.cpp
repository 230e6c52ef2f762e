#include "toolkit/FontCache.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace visage {

SizedFace::SizedFace(cairo_scaled_font_t* font, unsigned long (*charIndex)(void*, char32_t), void* face)
    : font_(font), charIndex_(charIndex), face_(face) {
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(font_, &extents);
  lineHeight_ = std::max(1, static_cast<int>(std::lround(extents.height)));
  ascent_ = static_cast<float>(extents.ascent);
}

SizedFace::~SizedFace() {
  cairo_scaled_font_destroy(font_);
}

const SizedFace::Glyph& SizedFace::glyph(char32_t c) {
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

SizedFace::Glyph SizedFace::measure(char32_t c) const {
  Glyph result;
  const bool tab = c == U'\t';
  if (c < 0x20 && !tab)
    return result;
  if (c == 0x7F)
    return result;
  cairo_glyph_t glyph{charIndex_(face_, tab ? U' ' : c), 0.0, 0.0};
  cairo_text_extents_t extents;
  cairo_scaled_font_glyph_extents(font_, &glyph, 1, &extents);
  result.index = glyph.index;
  result.advance = static_cast<float>(extents.x_advance);
  result.drawn = !tab;
  return result;
}

namespace fontcache {
namespace {

struct Face {
  const char* data = nullptr;
  FT_Face ftFace = nullptr;
  cairo_font_face_t* cairoFace = nullptr;
};

struct SizedEntry {
  const char* data = nullptr;
  float pixelSize = 0.0f;
  std::uint64_t lastUse = 0;
  std::shared_ptr<SizedFace> face;
};

constexpr std::size_t kMaxSizes = 64;

// Never destroyed: cairo may hold the faces in its own caches until the process ends.
struct Cache {
  FT_Library library = nullptr;
  bool libraryFailed = false;
  std::vector<Face> faces;
  std::vector<SizedEntry> sizes;
  std::uint64_t clock = 0;
};

Cache& cache() {
  static Cache* instance = new Cache;
  return *instance;
}

unsigned long charIndex(void* face, char32_t c) {
  return FT_Get_Char_Index(static_cast<FT_Face>(face), c);
}

const Face* faceFor(const EmbeddedFile& file) {
  Cache& state = cache();
  for (const Face& face : state.faces) {
    if (face.data == file.data)
      return &face;
  }
  if (state.libraryFailed)
    return nullptr;
  if (!state.library && FT_Init_FreeType(&state.library) != 0) {
    state.libraryFailed = true;
    return nullptr;
  }
  FT_Face ftFace = nullptr;
  if (FT_New_Memory_Face(state.library, reinterpret_cast<const FT_Byte*>(file.data),
                         static_cast<FT_Long>(file.size), 0, &ftFace) != 0)
    return nullptr;
  cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(ftFace, FT_LOAD_NO_HINTING);
  if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairoFace);
    FT_Done_Face(ftFace);
    return nullptr;
  }
  state.faces.push_back({file.data, ftFace, cairoFace});
  return &state.faces.back();
}

}  // namespace

std::shared_ptr<SizedFace> sizedFace(const EmbeddedFile& file, float pixelSize) {
  if (!file.data || file.size == 0 || !(pixelSize > 0.0f) || !std::isfinite(pixelSize))
    return nullptr;
  Cache& state = cache();
  ++state.clock;
  for (SizedEntry& entry : state.sizes) {
    if (entry.data == file.data && entry.pixelSize == pixelSize) {
      entry.lastUse = state.clock;
      return entry.face;
    }
  }
  const Face* face = faceFor(file);
  if (!face)
    return nullptr;

  cairo_matrix_t fontMatrix;
  cairo_matrix_init_scale(&fontMatrix, pixelSize, pixelSize);
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  // Unhinted outlines and metrics: advances then scale linearly, and text measured at one size
  // lines up with text drawn at that size wherever it is placed.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face->cairoFace, &fontMatrix, &identity, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(scaled);
    return nullptr;
  }
  auto sized = std::make_shared<SizedFace>(scaled, &charIndex, face->ftFace);

  if (state.sizes.size() >= kMaxSizes) {
    auto oldest = std::min_element(state.sizes.begin(), state.sizes.end(),
                                   [](const SizedEntry& a, const SizedEntry& b) { return a.lastUse < b.lastUse; });
    state.sizes.erase(oldest);
  }
  state.sizes.push_back({file.data, pixelSize, state.clock, sized});
  return sized;
}

}  // namespace fontcache
}  // namespace visage
