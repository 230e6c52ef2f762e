/*
 * Keeps one FreeType face for each distinct file data pointer, made on first use and never freed.
 * It also keeps at most 64 sized faces, keyed by data pointer and exact pixel size, and evicts the
 * least recently used one when full. sizedFace checks the sized entries, then gets the face
 * through faceFor and a size object through sizeFor. A counter that advances on every lookup ranks
 * the entries by recency.
 */
#include "toolkit/FontCache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace visage::fontcache {
namespace {

struct Face {
  const char* data = nullptr;
  FT_Face ftFace = nullptr;
};

struct SizedEntry {
  const char* data = nullptr;
  float pixelSize = 0.0f;
  std::uint64_t lastUse = 0;
  std::shared_ptr<SizedFace> face;
};

constexpr std::size_t kMaxSizes = 64;

// Never destroyed: a Font kept in a static may still use its face while the process ends.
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

FT_Face faceFor(const EmbeddedFile& file) {
  Cache& state = cache();
  for (const Face& face : state.faces) {
    if (face.data == file.data)
      return face.ftFace;
  }
  // A failed library start is remembered, so later calls for new files return null at once instead
  // of retrying.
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
  // Only scalable faces are kept, because any pixel size may be asked for.
  if (!FT_IS_SCALABLE(ftFace)) {
    FT_Done_Face(ftFace);
    return nullptr;
  }
  state.faces.push_back({file.data, ftFace});
  return ftFace;
}

// A size object of the face at `pixelSize` (26.6 fixed point, so within 1/128 pixel); null on failure.
FtSizeOwner sizeFor(FT_Face face, float pixelSize) {
  FT_Size made = nullptr;
  if (FT_New_Size(face, &made) != 0)
    return nullptr;
  FtSizeOwner size(made);
  // At 72 dpi a point equals a pixel. For example, 12.5 px becomes lround(800) = 800 in 26.6
  // units. A size small enough to round to 0, such as 0.005 px, is raised to 1.
  const auto size26d6 = static_cast<FT_F26Dot6>(std::lround(pixelSize * 64.0f));
  if (FT_Activate_Size(size.get()) != 0 ||
      FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(size26d6, 1), 72, 72) != 0) {
    return nullptr;
  }
  return size;
}

}  // namespace

std::shared_ptr<SizedFace> sizedFace(const EmbeddedFile& file, float pixelSize) {
  if (!file.data || file.size == 0 || !(pixelSize > 0.0f) || !std::isfinite(pixelSize))
    return nullptr;
  Cache& state = cache();
  // The clock advances on hits too, so lastUse always reflects the latest lookup of each entry.
  ++state.clock;
  for (SizedEntry& entry : state.sizes) {
    // The match is exact float equality, so 12.0 and 12.0001 get separate entries and separate
    // size objects.
    if (entry.data == file.data && entry.pixelSize == pixelSize) {
      entry.lastUse = state.clock;
      return entry.face;
    }
  }
  FT_Face face = faceFor(file);
  if (!face)
    return nullptr;
  FtSizeOwner size = sizeFor(face, pixelSize);
  if (!size)
    return nullptr;
  auto sized = std::make_shared<SizedFace>(face, std::move(size), pixelSize);

  // Once 64 entries exist, the one with the smallest lastUse is dropped. Fonts that still hold its
  // shared_ptr keep using it.
  if (state.sizes.size() >= kMaxSizes) {
    auto oldest = std::min_element(state.sizes.begin(), state.sizes.end(),
                                   [](const SizedEntry& a, const SizedEntry& b) { return a.lastUse < b.lastUse; });
    state.sizes.erase(oldest);
  }
  state.sizes.push_back({file.data, pixelSize, state.clock, sized});
  return sized;
}

}  // namespace visage::fontcache
