#include "interface/HeaderBackground.h"

#include <cstring>

namespace kvinstaller {
namespace {

constexpr int kNoiseTables = 6;

// The tables' extents; the values in them follow from these alone.
std::vector<std::int32_t> extentsOf(const HeaderEffect& effect) {
  const HeaderEffect::CellTableView cells = effect.cellTable();
  std::vector<std::int32_t> extents = {cells.yMin, cells.layers, static_cast<std::int32_t>(cells.hashes.size())};
  for (int i = 0; i < kNoiseTables; ++i) {
    const HeaderEffect::NoiseTableView noise = effect.noiseTable(i);
    extents.insert(extents.end(), {noise.x0, noise.y0, noise.columns, noise.rows});
  }
  return extents;
}

}  // namespace

HeaderBackground::HeaderBackground(int maxLanes) : effect_(maxLanes) {}

void HeaderBackground::prepare(const visage::ShaderContext& context) {
  effect_.prepare(context);
  if (!effect_.isPrepared()) return;
  std::vector<std::int32_t> extents = extentsOf(effect_);
  if (extents != copiedFrom_) {
    copyTables();
    copiedFrom_ = std::move(extents);
  }
  // The time-dependent part comes from the effect's own function, so both renderers use the very
  // same numbers.
  const headereffect::FrameConstants& frame = effect_.frame();
  const float swirl[4] = {frame.phase, frame.turn, frame.rise, 0.0f};
  const float view[4] = {frame.focus, frame.drift, 0.0f, 0.0f};
  std::memcpy(data_.data() + offsetof(TablesHeader, swirl), swirl, sizeof(swirl));
  std::memcpy(data_.data() + offsetof(TablesHeader, view), view, sizeof(view));
}

void HeaderBackground::copyTables() {
  const HeaderEffect::CellTableView cells = effect_.cellTable();
  TablesHeader header{};
  std::vector<float> values;
  const auto append = [&values](std::span<const float> table) {
    const auto start = static_cast<std::int32_t>(values.size());
    values.insert(values.end(), table.begin(), table.end());
    return start;
  };
  header.cells[0] = cells.yMin;
  header.cells[1] = cells.layers;
  header.cells[2] = append(cells.hashes);
  header.cells[3] = append(cells.details);
  header.cellGrid[0] = cells.cellMin;
  header.cellGrid[1] = cells.span;
  header.cellGrid[2] = cells.detailStride;
  for (int i = 0; i < kNoiseTables; ++i) {
    const HeaderEffect::NoiseTableView noise = effect_.noiseTable(i);
    header.noise[i][0] = noise.x0;
    header.noise[i][1] = noise.y0;
    header.noise[i][2] = noise.columns;
    header.noise[i][3] = noise.rows;
    header.noiseStart[i] = append(noise.values);
  }
  data_.resize(sizeof(TablesHeader) + values.size() * sizeof(float));
  std::memcpy(data_.data(), &header, sizeof(header));
  std::memcpy(data_.data() + sizeof(header), values.data(), values.size() * sizeof(float));
}

void HeaderBackground::renderRow(const visage::ShaderContext& context, int y, int x0, int x1,
                                 std::uint32_t* out) const {
  effect_.renderRow(context, y, x0, x1, out);
}

std::span<const std::byte> HeaderBackground::shaderData() const {
  if (!effect_.isPrepared()) return {};
  return data_;
}

}  // namespace kvinstaller
