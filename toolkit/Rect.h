/*
 * Whole-pixel rectangle arithmetic with half-open edges.
 */
#pragma once

#include <algorithm>

namespace visage {

// A rectangle of whole physical pixels, [x0, x1) × [y0, y1).
struct IntRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }

  // Disjoint rectangles give an inverted result, which isEmpty reports: {0,0,10,10} with
  // {20,0,30,10} gives {20,0,10,10}.
  IntRect intersection(const IntRect& other) const {
    return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
  }
  // The bounding box of both; an empty operand's corners still widen it.
  IntRect united(const IntRect& other) const {
    return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
  }
  bool intersects(const IntRect& other) const { return !intersection(other).isEmpty(); }
  bool contains(const IntRect& other) const {
    return other.x0 >= x0 && other.y0 >= y0 && other.x1 <= x1 && other.y1 <= y1;
  }
  bool operator==(const IntRect&) const = default;
};

}  // namespace visage
