/*
 * Lays out and draws the parsed change log as pieces of styled text placed by hand. setText and
 * setUnit replace the inputs and set cachedWidth to -1, so the next arrange rebuilds the layout.
 * arrange walks the blocks top to bottom, advancing y, and hands each block's text to wrap, which
 * appends pieces and returns the top of the next line. draw calls arrange with the frame's own
 * width and scale. heightForWidth shares the same cache, so measuring at one width and drawing at
 * another lays the text out twice.
 */
#include "interface/ChangelogText.h"

#include <algorithm>

#include "interface/Controls.h"
#include "resources/embedded_files.h"
#include "toolkit/Text.h"

namespace kvinstaller {
namespace {

// Indexed by heading level, in layout units.
constexpr float kHeadingSize[] = {5.0f, 4.0f, 3.5f};
constexpr float kHeadingAbove[] = {1.5f, 1.0f, 0.8f};
constexpr float kHeadingBelow[] = {0.6f, 0.5f, 0.4f};

constexpr float kBodySize = 2.6f;
// One nesting level of bullets, and also the distance from a bullet's indent to its text. Example
// with u = 2 at level 1: indent 8, bullet at 9, text from 16.
constexpr float kBulletIndent = 4.0f;
constexpr float kBulletCharX = 0.5f;
constexpr float kGapHeight = 1.5f;
constexpr float kAfterBlock = 0.3f;
constexpr char32_t kBullet = U'\u2022';
constexpr std::uint32_t kTextColor = 0xFFE0E0E0;

visage::Font boldFont(float size, float dpiScale) {
  return visage::Font(size, resources::fonts::SourceSansPro_Bold_ttf, dpiScale);
}

float widthOf(const visage::Font& font, const std::u32string& text) {
  return toLogical(font.nativeStringWidth(text.c_str(), static_cast<int>(text.size())), font);
}

float lineHeightOf(const visage::Font& font) {
  return toLogical(static_cast<float>(font.nativeLineHeight()), font);
}

}  // namespace

ChangelogText::ChangelogText() {
  setIgnoresMouseEvents(true, false);
}

ChangelogText::~ChangelogText() = default;

void ChangelogText::setText(const std::string& text) {
  blocks = parseChangelog(text);
  // No real width equals -1, so the next arrange cannot reuse the old pieces.
  cachedWidth = -1.0f;
  redraw();
}

void ChangelogText::setUnit(float newUnit) {
  cachedWidth = -1.0f;
  unit = newUnit;
  redraw();
}

float ChangelogText::heightForWidth(float width, float dpiScale) {
  arrange(width, dpiScale);
  return layoutHeight;
}

void ChangelogText::arrange(float width, float dpiScale) {
  // The cache is keyed on exact float equality of width and scale only; text and unit changes
  // invalidate it through cachedWidth instead.
  if (width == cachedWidth && dpiScale == cachedDpi)
    return;
  cachedWidth = width;
  cachedDpi = dpiScale;
  pieces.clear();

  const float u = unit;
  // One unit of margin above, and one more added to layoutHeight at the end: with no blocks the
  // height is 2u.
  float y = u;
  for (const Block& block : blocks) {
    switch (block.kind) {
      case BlockKind::Gap:
        y += kGapHeight * u;
        break;
      case BlockKind::Paragraph:
      case BlockKind::Bullet: {
        const visage::Font regular = uiFont(kBodySize * u, dpiScale);
        const visage::Font bold = boldFont(kBodySize * u, dpiScale);
        float startX = 0.0f;
        if (block.kind == BlockKind::Bullet) {
          const float indent = static_cast<float>(block.level) * kBulletIndent * u;
          // The bullet is bold, sits on the block's first line and uses the regular face's line
          // height; it is pushed before wrap starts, so it never counts as part of the first line.
          pieces.push_back({std::u32string(1, kBullet), bold, true, indent + kBulletCharX * u, y,
                            lineHeightOf(regular)});
          startX = indent + kBulletIndent * u;
        }
        // The frame's full width is the right edge for wrapping, so there is no right margin.
        y = wrap(block.text, regular, bold, startX, width, y) + kAfterBlock * u;
        break;
      }
      case BlockKind::Heading: {
        // The parser gives levels 0 to 2 only; the clamp keeps the tables' bounds all the same.
        const auto level = static_cast<std::size_t>(std::clamp(block.level, 0, 2));
        const visage::Font font = boldFont(u * kHeadingSize[level], dpiScale);
        // Both faces are the bold heading font, so bold spans in a heading look like the rest of
        // it.
        y = wrap(block.text, font, font, 0.0f, width, y + u * kHeadingAbove[level]) + u * kHeadingBelow[level];
        break;
      }
    }
  }
  layoutHeight = y + u;
}

float ChangelogText::wrap(const std::u32string& text, const visage::Font& regular, const visage::Font& bold,
                          float startX, float right, float top) {
  const float lineHeight = lineHeightOf(regular);
  std::size_t lineStart = pieces.size();  // pieces from here on lie on the current line
  float x = startX;
  float y = top;

  for (const Word& word : splitWords(inlineRuns(text))) {
    float wordWidth = 0.0f;
    for (const Run& part : word.parts)
      wordWidth += widthOf(part.bold ? bold : regular, part.text);
    const float spaceWidth = widthOf(word.spaceBold ? bold : regular, U" ");

    // A leading space is dropped at the start of a line, which covers both the first word of a
    // block and a word that has just wrapped.
    bool space = word.spaceBefore && pieces.size() > lineStart;
    // A word wider than the line is never split: it gets a line of its own and runs past the edge.
    if (space && x + spaceWidth + wordWidth > right) {
      lineStart = pieces.size();
      y += lineHeight;
      x = startX;
      space = false;
    }

    for (const Run& part : word.parts) {
      const visage::Font& font = part.bold ? bold : regular;
      const float gap = space ? spaceWidth : 0.0f;
      // A space keeps its own style: one between styles starts a new piece so that it is measured
      // in the face it was written in.
      const bool joins = pieces.size() > lineStart && pieces.back().bold == part.bold &&
                         !(space && word.spaceBold != part.bold);
      if (joins) {
        if (space)
          pieces.back().text += U' ';
        pieces.back().text += part.text;
      } else {
        // The space is not stored in a new piece: it is skipped over by placing the piece at x +
        // gap.
        pieces.push_back({part.text, font, part.bold, x + gap, y, lineHeight});
      }
      x += gap + widthOf(font, part.text);
      space = false;
    }
  }
  // An empty text still takes one line height.
  return y + lineHeight;
}

void ChangelogText::draw(visage::Canvas& canvas) {
  arrange(width(), dpiScale());
  canvas.setColor(kTextColor);
  for (const Piece& piece : pieces) {
    // Runs can be empty; they make pieces with nothing to draw.
    if (piece.text.empty())
      continue;
    const visage::Text line(piece.text, piece.font, visage::Font::kTopLeft, false);
    canvas.text(line, piece.x, piece.y, width() - piece.x, piece.lineHeight);
  }
}

}  // namespace kvinstaller
