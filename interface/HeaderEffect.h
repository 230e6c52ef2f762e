#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "interface/Vector.h"
#include "toolkit/ShaderEffect.h"

// The header bar's animated background: an olive haze with warm discs swirling about a vertical
// axis and passing in and out of focus. All arithmetic is single precision.
namespace kvinstaller {

namespace headereffect {

// The numbers that both evaluations below share.
inline constexpr int kMarchSteps = 40;
inline constexpr float kMarchStart = 1.5f;
inline constexpr float kMarchStep = 0.3375f;
inline constexpr float kCameraZ = -8.0f;
inline constexpr float kCylinderRadius = 7.5f;
inline constexpr float kCylinderHalfHeight = 4.5f;
inline constexpr float kHashScale = 43758.547f;
// A cell whose hash3().x reaches this never holds a disc, at any radius.
inline constexpr float kMaxAlive = 0.22f;
// How far one lattice sits from the other, and what the second adds to its cells before hashing.
inline constexpr float kLatticeShift = 0.5f;
inline constexpr float kLatticeSeed = 37.0f;

// The cell hashes repeat every this many layers upwards, and the rise wraps around at as many
// units: the content looks the same after rising that far, and its coordinates stay small.
inline constexpr float kRiseLayers = 64.0f;

// What changes only with the time: the swirl phase, the turn of the whole content about the axis
// (added to the swirl angle), the focus distance, the haze drift and how far the content has risen.
// All of the effect's dependence on the time is in this one function.
struct FrameConstants {
  float phase;
  float turn;
  float focus;
  float drift;
  float rise;
};
FrameConstants frameConstants(float time);

// The package's functions.
float hashValue(float x);  // fract(sin(x) × 43758.547)
float hash3x(Vector3 q);      // hash3(q).x alone
Vector3 hash3(Vector3 q);
float cornerHash(Vector2 v);  // a noise2 corner value: hashValue(v · (127.1, 311.7))
float noise2(Vector2 x);
float fbm(Vector2 x);
Vector3 rotY(Vector3 v, float a);
float swirl(float r, float phase);
// The cell whose hashes a lattice cell takes: its layer wrapped into [-kRiseLayers / 2, kRiseLayers / 2).
Vector3 hashedCell(Vector3 cell);

// The steps for one pixel, in order.
Vector2 pixelCoordinates(int x, int y, int width, int height);  // the fragment's coordinates c
Vector2 screenUv(Vector2 c, int width, int height);                // y grows upwards
Vector3 rayDirection(Vector2 uv);
float rayPixelWidth(int width);
Vector3 marchLight(Vector3 rd, float pixel, const FrameConstants& frame);
float haze(Vector2 uv, const FrameConstants& frame);
Vector3 finishColor(float haze, Vector3 light, Vector2 c);  // base colour, tone curve and darker corners
std::uint8_t toLevel(float value);                   // 0 .. 255, rounded to nearest, clamped
std::uint32_t packColor(Vector3 color);               // opaque 0xFFRRGGBB

// The plain evaluation of one pixel, kept as the yardstick for the fast one.
std::uint32_t referencePixel(int x, int y, int width, int height, float time);

}  // namespace headereffect

// The evaluation the program uses: the image of referencePixel to within one level per channel,
// many times faster. The hashes do not change with the time, so prepare() keeps tables of them
// (rebuilt only when the content moves past them); renderRow() only reads what prepare() built,
// so rows may run on several threads at once.
class HeaderEffect final : public visage::ShaderEffect {
 public:
  // Uses the widest kernel that the processor runs and that computes at most `maxLanes` pixels at
  // once: 16 with AVX-512, 8 with AVX2, otherwise 4.
  explicit HeaderEffect(int maxLanes = 16);
  ~HeaderEffect() override;
  HeaderEffect(const HeaderEffect&) = delete;
  HeaderEffect& operator=(const HeaderEffect&) = delete;

  // Called on the interface thread only, once per frame, before any renderRow.
  void prepare(const visage::ShaderContext& context) override;
  // Any thread. A context other than the one last prepared, a time beyond eleven days and a quad
  // over ten thousand times taller than wide are served by the plain evaluation.
  void renderRow(const visage::ShaderContext& context, int y, int x0, int x1, std::uint32_t* out) const override;

  // How many pixels the chosen kernel computes at once.
  int lanes() const;

  // Read-only views of what the last prepare() built, for the graphics card's copy of the effect;
  // valid until the next prepare(). Cells are stored [lattice][y][z][x], x and z from `cellMin`,
  // `span` of each, y from `yMin`, `layers` of them; a cell's details (centre x, y, z and
  // weight, `detailStride` floats) are set only where its hash may hold a disc.
  struct CellTableView {
    int yMin;
    int layers;
    int cellMin;
    int span;
    int detailStride;
    std::span<const float> hashes;
    std::span<const float> details;
  };
  // noise2's corner hashes for lattice points [x0, x0 + columns) × [y0, y0 + rows), row by row.
  struct NoiseTableView {
    int x0;
    int y0;
    int columns;
    int rows;
    std::span<const float> values;
  };
  // False when the last context went to the plain evaluation (the views are then stale).
  bool isPrepared() const;
  const headereffect::FrameConstants& frame() const;
  CellTableView cellTable() const;
  // 0 to 2: the three octaves of the haze's first fbm; 3 to 5: those of the second.
  NoiseTableView noiseTable(int index) const;

  // Everything prepare() builds; defined with the kernels.
  struct Tables;

 private:
  std::unique_ptr<Tables> built;  // everything prepare() builds
};

}  // namespace kvinstaller
