#include "toolkit/TextLayout.h"

namespace visage {
namespace {

// Width of text[start, end) without the blanks at its end.
float widthWithoutTrailingBlanks(const Font& font, const char32_t* text, int start, int end) {
  while (end > start && isBlank(text[end - 1]))
    --end;
  float width = 0.0f;
  for (int i = start; i < end; ++i)
    width += font.nativeAdvance(text[i]);
  return width;
}

}  // namespace

bool isBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\r';
}

std::vector<TextLine> layoutLines(const Font& font, const char32_t* text, int length, float maxWidth) {
  std::vector<TextLine> lines;
  int lineStart = 0;
  float x = 0.0f;
  int wordStart = -1;  // the latest place on this line where a soft break may go
  float xAtWordStart = 0.0f;

  auto endLine = [&](int end, int nextStart) {
    lines.push_back({lineStart, end, widthWithoutTrailingBlanks(font, text, lineStart, end)});
    lineStart = nextStart;
  };

  for (int i = 0; i < length; ++i) {
    const char32_t c = text[i];
    if (c == U'\n') {
      endLine(i, i + 1);
      x = 0.0f;
      wordStart = -1;
      continue;
    }
    const float advance = font.nativeAdvance(c);
    if (isBlank(c)) {
      x += advance;  // blanks never push a line over: they hang
      continue;
    }
    if (i > lineStart && isBlank(text[i - 1])) {
      wordStart = i;
      xAtWordStart = x;
    }
    if (x + advance > maxWidth && i > lineStart) {
      if (wordStart > lineStart) {
        endLine(wordStart, wordStart);
        x -= xAtWordStart;
      } else {
        endLine(i, i);
        x = 0.0f;
      }
      wordStart = -1;
    }
    x += advance;
  }
  endLine(length, length);
  return lines;
}

TextLine singleLine(const Font& font, const char32_t* text, int length) {
  return {0, length, widthWithoutTrailingBlanks(font, text, 0, length)};
}

}  // namespace visage
