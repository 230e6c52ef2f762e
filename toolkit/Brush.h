#pragma once

#include "toolkit/Color.h"

namespace visage {

// What a shape is filled with: one colour, or a vertical gradient that runs from the top colour at
// the shape's own top edge to the bottom colour at its bottom edge.
class Brush {
 public:
  enum class Kind { Solid, Vertical };

  Brush() = default;
  static Brush solid(const Color& color) { return Brush(Kind::Solid, color, color); }
  static Brush vertical(const Color& top, const Color& bottom) { return Brush(Kind::Vertical, top, bottom); }

  Kind kind() const { return kind_; }
  const Color& top() const { return top_; }
  const Color& bottom() const { return bottom_; }

 private:
  Brush(Kind kind, const Color& top, const Color& bottom) : kind_(kind), top_(top), bottom_(bottom) {}

  Kind kind_ = Kind::Solid;
  Color top_;
  Color bottom_;
};

}  // namespace visage
