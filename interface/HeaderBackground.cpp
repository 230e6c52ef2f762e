/*
 * Packs the header effect's tables and frame constants into one byte buffer: a TablesHeader
 * followed by every table's floats, for the graphics card's storage buffer. prepare first prepares
 * the processor effect, then copies the tables again only when their extents differ from those
 * last copied, and on every prepared frame writes the frame constants into the header.
 * shaderDataChanges reports where the seldom-changing part starts and a revision that copyTables
 * raises, so between copies only the constants at the start change.
 */
#include "interface/HeaderBackground.h"

#include <cstring>

namespace kvinstaller {
namespace {

// Matches the six rows of TablesHeader::noise; the last two noiseStart slots stay zero.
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

HeaderBackground::HeaderBackground(int maxLanes) : processorEffect(maxLanes) {}

void HeaderBackground::prepare(const visage::ShaderContext& context) {
  processorEffect.prepare(context);
  if (!processorEffect.isPrepared()) return;
  std::vector<std::int32_t> extents = extentsOf(processorEffect);
  // On the first prepared frame copiedFrom is empty, so the tables are always copied then.
  if (extents != copiedFrom) {
    copyTables();
    copiedFrom = std::move(extents);
  }
  // The time-dependent part comes from the effect's own function, so both renderers use the very
  // same numbers.
  const headereffect::FrameConstants& frame = processorEffect.frame();
  const float swirl[4] = {frame.phase, frame.turn, frame.rise, 0.0f};
  const float view[4] = {frame.focus, frame.drift, 0.0f, 0.0f};
  // Written after any copy, because copyTables writes a zeroed header over swirl and view.
  std::memcpy(data.data() + offsetof(TablesHeader, swirl), swirl, sizeof(swirl));
  std::memcpy(data.data() + offsetof(TablesHeader, view), view, sizeof(view));
}

void HeaderBackground::copyTables() {
  const HeaderEffect::CellTableView cells = processorEffect.cellTable();
  TablesHeader header{};
  std::vector<float> values;
  const auto append = [&values](std::span<const float> table) {
    // Each start is counted in floats from the beginning of the tables, not in bytes.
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
    const HeaderEffect::NoiseTableView noise = processorEffect.noiseTable(i);
    header.noise[i][0] = noise.x0;
    header.noise[i][1] = noise.y0;
    header.noise[i][2] = noise.columns;
    header.noise[i][3] = noise.rows;
    header.noiseStart[i] = append(noise.values);
  }
  // Tells the consumer that the bytes from cells onward have changed.
  ++tablesRevision;
  data.resize(sizeof(TablesHeader) + values.size() * sizeof(float));
  std::memcpy(data.data(), &header, sizeof(header));
  std::memcpy(data.data() + sizeof(header), values.data(), values.size() * sizeof(float));
}

void HeaderBackground::renderRow(const visage::ShaderContext& context, int y, int x0, int x1,
                                 std::uint32_t* out) const {
  processorEffect.renderRow(context, y, x0, x1, out);
}

std::span<const std::byte> HeaderBackground::shaderData() const {
  // An unprepared effect renders through the plain evaluation, so there is nothing to upload.
  if (!processorEffect.isPrepared()) return {};
  return data;
}

visage::ShaderEffect::ShaderDataChanges HeaderBackground::shaderDataChanges() const {
  return {offsetof(TablesHeader, cells), tablesRevision};
}

}  // namespace kvinstaller
