#include "interface/HeaderEffect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_HEADER_EFFECT_X86 1
#endif

namespace kvinstaller {

namespace {

using headereffect::FrameConstants;

// The hashes of every cell the march can reach. They do not depend on the time, so the table only
// needs rebuilding when the rising content leaves the layers it holds (or wraps around); it is
// built with spare layers below, where the content goes (one more every eight seconds).
inline constexpr int kCellMin = -9;  // x and z: the cylinder's radius, and a cell to spare
inline constexpr int kCellSpan = 19;
inline constexpr int kDetailStride = 4;  // floats per cell in CellTable::details
inline constexpr int kSpareLayers = 8;

struct CellEntry {
  float hashX = 0.0f;
  float centreX = 0.0f;
  float centreY = 0.0f;
  float centreZ = 0.0f;
  float weight = 0.0f;
};

// Cells in the order [lattice][y][z][x]. Every lookup reads the first hash, few the rest, so the
// two are kept apart.
struct CellTable {
  int yMin = 0;
  int layers = 0;
  std::vector<float> hashes;   // hash3().x
  std::vector<float> details;  // centre x, y, z and weight; only for cells that may hold a disc
};

// Corner hashes of one noise2 lookup for lattice points [x0, x0 + columns) × [y0, y0 + rows).
// Lookups that fall outside are hashed on the spot, so the table's extent is a speed matter only.
struct NoiseTable {
  int x0 = 0;
  int y0 = 0;
  int columns = 0;
  int rows = 0;
  std::vector<float> values = {0.0f, 0.0f};  // never empty: lanes outside still read an entry
};

// Frames later than this (eleven days), and quads taller than this many times their width, go to
// the plain evaluation, so that the tables' lattice coordinates stay small whole numbers, exact in
// a float and well inside an int.
inline constexpr float kTimeLimit = 1.0e6f;
inline constexpr int kAspectLimit = 10000;

inline constexpr int kNoiseMargin = 4;
inline constexpr std::size_t kNoiseTableLimit = std::size_t{1} << 20;

CellEntry makeCellEntry(float x, float y, float z, int lattice) {
  const float shift = lattice == 0 ? 0.0f : headereffect::kLatticeShift;
  const float seed = headereffect::kLatticeSeed * static_cast<float>(lattice);
  const Vector3 hashed = headereffect::hashedCell({x, y, z});
  const Vector3 q{hashed.x + seed, hashed.y + seed, hashed.z + seed};
  CellEntry entry;
  entry.hashX = headereffect::hash3x(q);
  // A cell that can never hold a disc is only ever asked for its first hash.
  if (entry.hashX >= headereffect::kMaxAlive) return entry;
  const Vector3 hv = headereffect::hash3(q);
  entry.centreX = x - shift + 0.22f + 0.56f * hv.z;
  entry.centreY = y - shift + 0.22f + 0.56f * hv.x;
  entry.centreZ = z - shift + 0.22f + 0.56f * hv.y;
  entry.weight = 0.55f + 0.35f * hv.z;
  return entry;
}

void fillCellTable(CellTable& table, int yMin, int layers) {
  table.yMin = yMin;
  table.layers = layers;
  const std::size_t cells = static_cast<std::size_t>(2 * layers * kCellSpan * kCellSpan);
  table.hashes.assign(cells, 0.0f);
  table.details.assign(cells * kDetailStride, 0.0f);
  float* hash = table.hashes.data();
  float* detail = table.details.data();
  for (int lattice = 0; lattice < 2; ++lattice) {
    for (int y = yMin; y < yMin + layers; ++y) {
      for (int z = kCellMin; z < kCellMin + kCellSpan; ++z) {
        for (int x = kCellMin; x < kCellMin + kCellSpan; ++x, ++hash, detail += kDetailStride) {
          const CellEntry entry =
              makeCellEntry(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), lattice);
          *hash = entry.hashX;
          detail[0] = entry.centreX;
          detail[1] = entry.centreY;
          detail[2] = entry.centreZ;
          detail[3] = entry.weight;
        }
      }
    }
  }
}

// The layers that samples inside the cylinder reach once the content has risen by `rise`. Inside,
// |p.y| <= 4.5, so f.y - rise + shift lies within a rounding of [-4.5 - rise, 5 - rise]; one layer
// to spare at either end absorbs the rounding. Across, |f.x| and |f.z| stay within the radius
// 7.5 (and an ulp), which kCellMin and kCellSpan cover with a cell to spare.
void coverCellLayers(CellTable& table, float rise) {
  const int low = static_cast<int>(std::floor(-headereffect::kCylinderHalfHeight - rise)) - 1;
  const int high = static_cast<int>(std::floor(headereffect::kCylinderHalfHeight + 0.5f - rise)) + 1;
  if (table.layers > 0 && table.yMin <= low && high < table.yMin + table.layers) return;
  const int yMin = low - kSpareLayers;
  fillCellTable(table, yMin, high - yMin + 1);
}

struct Span {
  float low;
  float high;
};

// Makes `table` hold every lattice point that noise2 reads for arguments in x × y.
void coverNoise(NoiseTable& table, Span x, Span y) {
  const int needX0 = static_cast<int>(std::floor(x.low)) - 1;
  const int needY0 = static_cast<int>(std::floor(y.low)) - 1;
  const int needX1 = static_cast<int>(std::floor(x.high)) + 3;  // exclusive; noise2 reads i + 1
  const int needY1 = static_cast<int>(std::floor(y.high)) + 3;
  if (table.columns > 0 && table.x0 <= needX0 && table.y0 <= needY0 && needX1 <= table.x0 + table.columns &&
      needY1 <= table.y0 + table.rows) {
    return;
  }
  const int columns = needX1 - needX0 + 2 * kNoiseMargin;
  const int rows = needY1 - needY0 + 2 * kNoiseMargin;
  if (static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) > kNoiseTableLimit) {
    table = NoiseTable{};  // an absurd aspect ratio: hash every lookup instead
    return;
  }
  table.x0 = needX0 - kNoiseMargin;
  table.y0 = needY0 - kNoiseMargin;
  table.columns = columns;
  table.rows = rows;
  table.values.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      table.values[static_cast<std::size_t>(row * columns + column)] =
          headereffect::cornerHash({static_cast<float>(table.x0 + column), static_cast<float>(table.y0 + row)});
    }
  }
}

Span spanOf(float a, float b) { return {std::min(a, b), std::max(a, b)}; }

Span scaled(Span s, float factor, float offset) { return {factor * s.low + offset, factor * s.high + offset}; }

}  // namespace

struct HeaderEffect::Tables {
  using RowRenderer = void (*)(const Tables&, int y, int x0, int x1, std::uint32_t* out);
  RowRenderer render = nullptr;
  int lanes = 0;

  bool prepared = false;
  int width = 0;
  int height = 0;
  float time = 0.0f;
  FrameConstants frame{};
  float uvScaleY = 0.0f;
  float sharpScale = 0.0f;
  std::array<float, headereffect::kMarchSteps> marchT{};
  CellTable cells;
  // The three octaves of the first fbm, then those of the second.
  NoiseTable noise[6];
};

namespace {

using Tables = HeaderEffect::Tables;

// One kernel per instruction set, chosen at run time: the shipped build assumes only the base
// x86-64 set.
#ifdef KV_HEADER_EFFECT_X86
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace avx512 {

inline constexpr int kLanes = 16;
using Floats = float __attribute__((vector_size(64)));
using Ints = std::int32_t __attribute__((vector_size(64)));

// The masked forms: the plain ones start from an undefined register, which GCC 12 warns about.
inline constexpr __mmask16 kAll = 0xFFFF;
inline Floats sqrtOf(Floats x) {
  return reinterpret_cast<Floats>(_mm512_maskz_sqrt_ps(kAll, reinterpret_cast<__m512>(x)));
}
inline Floats floorOf(Floats x) {
  return reinterpret_cast<Floats>(_mm512_maskz_roundscale_ps(kAll, reinterpret_cast<__m512>(x), _MM_FROUND_FLOOR));
}
inline bool anyOf(Ints mask) {
  const __m512i bits = reinterpret_cast<__m512i>(mask);
  return _mm512_test_epi32_mask(bits, bits) != 0;
}
inline Floats gatherOf(const float* base, Ints index) {
  return reinterpret_cast<Floats>(
      _mm512_mask_i32gather_ps(_mm512_setzero_ps(), kAll, reinterpret_cast<__m512i>(index), base, 4));
}

#include "interface/HeaderEffectKernel.inl"

void renderRow(const Tables& tables, int y, int x0, int x1, std::uint32_t* out) {
  renderRowOf(tables, y, x0, x1, out);
}

}  // namespace avx512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

inline constexpr int kLanes = 8;
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));

inline Floats sqrtOf(Floats x) { return reinterpret_cast<Floats>(_mm256_sqrt_ps(reinterpret_cast<__m256>(x))); }
inline Floats floorOf(Floats x) { return reinterpret_cast<Floats>(_mm256_floor_ps(reinterpret_cast<__m256>(x))); }
inline bool anyOf(Ints mask) { return _mm256_movemask_ps(reinterpret_cast<__m256>(mask)) != 0; }
inline Floats gatherOf(const float* base, Ints index) {
  return reinterpret_cast<Floats>(_mm256_i32gather_ps(base, reinterpret_cast<__m256i>(index), 4));
}

#include "interface/HeaderEffectKernel.inl"

void renderRow(const Tables& tables, int y, int x0, int x1, std::uint32_t* out) {
  renderRowOf(tables, y, x0, x1, out);
}

}  // namespace avx2
#pragma GCC pop_options
#endif

namespace portable {

inline constexpr int kLanes = 4;
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));

inline Floats sqrtOf(Floats x) {
#ifdef __SSE2__
  return reinterpret_cast<Floats>(_mm_sqrt_ps(reinterpret_cast<__m128>(x)));
#else
  for (int lane = 0; lane < kLanes; ++lane) x[lane] = std::sqrt(x[lane]);
  return x;
#endif
}

inline Floats floorOf(Floats x) {
  // Truncate, then step down where that went up. Floats of 2^23 and more are whole already (and
  // may not fit an int), so they pass unchanged.
  const Ints small = (x < 0x1p23f) & (x > -0x1p23f);
  const Floats truncated = __builtin_convertvector(__builtin_convertvector(small ? x : Floats{}, Ints), Floats);
  const Floats floored = (truncated > x) ? truncated - 1.0f : truncated;
  return small ? floored : x;
}

inline bool anyOf(Ints mask) {
#ifdef __SSE2__
  return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
#else
  for (int lane = 0; lane < kLanes; ++lane) {
    if (mask[lane]) return true;
  }
  return false;
#endif
}

inline Floats gatherOf(const float* base, Ints index) {
  Floats out;
  for (int lane = 0; lane < kLanes; ++lane) out[lane] = base[index[lane]];
  return out;
}

#include "interface/HeaderEffectKernel.inl"

void renderRow(const Tables& tables, int y, int x0, int x1, std::uint32_t* out) {
  renderRowOf(tables, y, x0, x1, out);
}

}  // namespace portable

}  // namespace

HeaderEffect::HeaderEffect(int maxLanes) : built(std::make_unique<Tables>()) {
  built->render = portable::renderRow;
  built->lanes = portable::kLanes;
#ifdef KV_HEADER_EFFECT_X86
  __builtin_cpu_init();
  if (maxLanes >= avx512::kLanes && __builtin_cpu_supports("avx512f")) {
    built->render = avx512::renderRow;
    built->lanes = avx512::kLanes;
  } else if (maxLanes >= avx2::kLanes && __builtin_cpu_supports("avx2")) {
    built->render = avx2::renderRow;
    built->lanes = avx2::kLanes;
  }
#else
  (void)maxLanes;
#endif
  for (int i = 0; i < headereffect::kMarchSteps; ++i) {
    built->marchT[static_cast<std::size_t>(i)] =
        headereffect::kMarchStart + (static_cast<float>(i) + 0.5f) * headereffect::kMarchStep;
  }
}

HeaderEffect::~HeaderEffect() = default;

int HeaderEffect::lanes() const { return built->lanes; }

bool HeaderEffect::isPrepared() const { return built->prepared; }

const FrameConstants& HeaderEffect::frame() const { return built->frame; }

HeaderEffect::CellTableView HeaderEffect::cellTable() const {
  const CellTable& cells = built->cells;
  return {cells.yMin, cells.layers, kCellMin, kCellSpan, kDetailStride, cells.hashes, cells.details};
}

HeaderEffect::NoiseTableView HeaderEffect::noiseTable(int index) const {
  const NoiseTable& table = built->noise[index];
  return {table.x0, table.y0, table.columns, table.rows, table.values};
}

void HeaderEffect::prepare(const visage::ShaderContext& context) {
  Tables& tables = *built;
  tables.prepared = false;
  if (context.width <= 0 || context.height <= 0 || context.height / context.width > kAspectLimit ||
      !(std::fabs(context.time) <= kTimeLimit)) {
    return;
  }
  tables.width = context.width;
  tables.height = context.height;
  tables.time = context.time;
  tables.frame = headereffect::frameConstants(context.time);
  tables.uvScaleY = 1.837f * static_cast<float>(context.height) / static_cast<float>(context.width);
  tables.sharpScale = 1.5f * headereffect::rayPixelWidth(context.width);
  coverCellLayers(tables.cells, tables.frame.rise);

  // The haze's arguments grow with uv in each axis, so the outermost pixels bound them.
  const Vector2 first =
      headereffect::screenUv(headereffect::pixelCoordinates(0, 0, context.width, context.height), context.width,
                             context.height);
  const Vector2 last = headereffect::screenUv(
      headereffect::pixelCoordinates(context.width - 1, context.height - 1, context.width, context.height),
      context.width, context.height);
  const Span uvX = spanOf(first.x, last.x);
  const Span uvY = spanOf(first.y, last.y);
  const float k = tables.frame.drift;
  const Span bases[2][2] = {{scaled(uvX, 1.6f, k), scaled(uvY, 1.6f, -0.6f * k)},
                            {scaled(uvX, 1.6f * 2.7f, -1.7f * k), scaled(uvY, 1.6f * 2.7f, -k)}};
  for (int octaves = 0; octaves < 2; ++octaves) {
    const Span x = bases[octaves][0];
    const Span y = bases[octaves][1];
    coverNoise(tables.noise[3 * octaves], x, y);
    coverNoise(tables.noise[3 * octaves + 1], scaled(x, 2.03f, 17.1f), scaled(y, 2.03f, 17.1f));
    coverNoise(tables.noise[3 * octaves + 2], scaled(x, 4.01f, 41.7f), scaled(y, 4.01f, 41.7f));
  }
  tables.prepared = true;
}

void HeaderEffect::renderRow(const visage::ShaderContext& context, int y, int x0, int x1, std::uint32_t* out) const {
  if (x1 <= x0) return;
  const Tables& tables = *built;
  if (!tables.prepared || context.width != tables.width || context.height != tables.height ||
      context.time != tables.time) {
    for (int x = x0; x < x1; ++x) {
      out[x - x0] = headereffect::referencePixel(x, y, context.width, context.height, context.time);
    }
    return;
  }
  tables.render(tables, y, x0, x1, out);
}

}  // namespace kvinstaller
