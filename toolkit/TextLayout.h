#pragma once

#include <vector>

#include "toolkit/Font.h"

namespace visage {

// One line of a laid-out text: characters [start, end) (a line's "\n" is not part of it) and its
// width in physical pixels without the blanks that hang at its end.
struct TextLine {
  int start = 0;
  int end = 0;
  float width = 0.0f;
};

// A blank is a space, a tab or a carriage return: it separates words and hangs at a line's end.
bool isBlank(char32_t c);

// Breaks text[0, length) into lines at most maxWidth physical pixels wide (blanks at a line's end
// hang past it): hard breaks after "\n", soft breaks at the start of the first word that does not
// fit, and a word wider than a line broken before the first character that does not fit (every
// line keeps at least one character). Measuring and drawing both use this.
std::vector<TextLine> layoutLines(const Font& font, const char32_t* text, int length, float maxWidth);

// The text as one line: "\n" and other control characters take no room.
TextLine singleLine(const Font& font, const char32_t* text, int length);

}  // namespace visage
