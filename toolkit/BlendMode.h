#pragma once

namespace visage {

// How a drawing combines with what lies under it. Alpha: source weighted one, destination weighted
// one minus source alpha. Additive: both weighted one, saturating at full intensity.
enum class BlendMode { Alpha = 1, Additive = 2 };

}  // namespace visage
