#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "interface/HeaderEffect.h"

namespace kvinstaller {

// The header bar's background for both renderers: the processor's effect, and for the graphics
// card the effect's own tables and frame constants in the layout of the fragment package's
// storage buffer (HeaderTables), so that the card draws the image the processor would.
class HeaderBackground final : public visage::ShaderEffect {
 public:
  // The fixed start of the storage buffer; t_values, the tables, follow it.
  struct TablesHeader {
    float swirl[4];                // swirl phase, turn of the whole content, rise, 0
    float view[4];                 // focus distance, haze drift, 0, 0
    std::int32_t cells[4];         // lowest layer, layers, where the hashes start, where the details start
    std::int32_t cellGrid[4];      // lowest x and z, cells per row, floats per detail, 0
    std::int32_t noise[6][4];      // per noise table: first column, first row, columns, rows
    std::int32_t noiseStart[8];    // where each noise table starts; two unused
  };

  explicit HeaderBackground(int maxLanes = 16);

  void prepare(const visage::ShaderContext& context) override;
  void renderRow(const visage::ShaderContext& context, int y, int x0, int x1, std::uint32_t* out) const override;
  // Empty while the last context went to the plain evaluation, which has no tables.
  std::span<const std::byte> shaderData() const override;
  // Only the frame constants at the start change from frame to frame; the tables change with their
  // extents.
  ShaderDataChanges shaderDataChanges() const override;

  const HeaderEffect& effect() const { return processorEffect; }

 private:
  void copyTables();

  HeaderEffect processorEffect;
  std::vector<std::byte> data;
  // Where the tables copied last came from: their contents follow from it.
  std::vector<std::int32_t> copiedFrom;
  std::uint64_t tablesRevision = 0;
};

}  // namespace kvinstaller
