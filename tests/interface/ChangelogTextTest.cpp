// The change log's layout with the real embedded faces: which pieces land on which line, in which
// style and where, checked by structure rather than absolute pixels.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "interface/ChangelogText.h"
#include "resources/embedded_files.h"
#include "toolkit/Font.h"

namespace kvinstaller {

// Reaches into the kept layout, so that a test can tell a reused layout from a new one.
struct ChangelogTextProbe {
  // front() needs at least one piece, so call it only after an arrange that produced some.
  static void markFirstPiece(ChangelogText& text) { text.pieces.front().text = U"marker"; }
  // Returns true only while the overwritten text survives, that is, while arrange has not rebuilt
  // the pieces.
  static bool firstPieceMarked(const ChangelogText& text) {
    return !text.pieces.empty() && text.pieces.front().text == U"marker";
  }
};

namespace {

using Piece = ChangelogText::Piece;

constexpr float kUnit = 6.0f;  // the overlay's unit at the default window width
// Body text is 2.6 units, which is 15.6 pixels at this unit.
constexpr float kBody = 2.6f * kUnit;

// Both faces come from the embedded font files; scale is the display scale the font is built for.
visage::Font regular(float size = kBody, float scale = 1.0f) {
  return visage::Font(size, resources::fonts::SourceSansPro_Regular_ttf, scale);
}

visage::Font bold(float size = kBody, float scale = 1.0f) {
  return visage::Font(size, resources::fonts::SourceSansPro_Bold_ttf, scale);
}

// Dividing the native width by the font's DPI scale gives logical pixels: 40 native pixels at
// scale 2 measure 20.
float widthOf(const visage::Font& font, const std::u32string& text) {
  return font.nativeStringWidth(text.c_str(), static_cast<int>(text.size())) / font.dpiScale();
}

float lineHeightOf(const visage::Font& font) {
  return static_cast<float>(font.nativeLineHeight()) / font.dpiScale();
}

// The right edge of a piece, measured in its own font.
float endOf(const Piece& piece) {
  return piece.x + widthOf(piece.font, piece.text);
}

// Pieces grouped by line, top to bottom.
std::vector<std::vector<Piece>> linesOf(const std::vector<Piece>& pieces) {
  // A map keyed by the exact top y groups the pieces that share a line and orders the lines
  // downward. It relies on every piece of one line having the identical y, and it keeps each
  // line's pieces in their original order.
  std::map<float, std::vector<Piece>> byTop;
  for (const Piece& piece : pieces)
    byTop[piece.y].push_back(piece);
  std::vector<std::vector<Piece>> lines;
  for (auto& [top, line] : byTop)
    lines.push_back(line);
  return lines;
}

// Text, unit and arrange are set in this order. The pieces are returned by value, so they outlive
// the local ChangelogText.
std::vector<Piece> layout(const std::string& markdown, float width, float unit = kUnit, float scale = 1.0f) {
  ChangelogText text;
  text.setText(markdown);
  text.setUnit(unit);
  text.arrange(width, scale);
  return text.laidOutPieces();
}

std::string utf8(const std::u32string& text) {
  // This is not a real UTF-8 encoder: each non-ASCII character becomes '?', which is enough for
  // trace labels and for comparing ASCII sample text.
  std::string out;
  for (char32_t c : text)
    out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

enum class Space { None, Regular, Bold };

// The three vectors run parallel, with one entry per expected piece.
struct StyleCase {
  const char* input;
  std::vector<std::u32string> texts;
  std::vector<bool> bold;
  std::vector<Space> spaceBefore;  // the space between a piece and the one before it
};

TEST(ChangelogWrap, PiecesFollowStylesAndSpacesKeepTheirFace) {
  const StyleCase cases[] = {
      {"a **b** c", {U"a", U"b", U"c"}, {false, true, false}, {Space::None, Space::Regular, Space::Regular}},
      {"**a b**", {U"a b"}, {true}, {Space::None}},
      {"**a **b", {U"a", U"b"}, {true, false}, {Space::None, Space::Bold}},
      // The space between two bold words is plain here, so the second word starts a piece of its own.
      {"**a** **b**", {U"a", U"b"}, {true, true}, {Space::None, Space::Regular}},
      {"x**y**z", {U"x", U"y", U"z"}, {false, true, false}, {Space::None, Space::None, Space::None}},
      {"  a \t b\r  ", {U"a b"}, {false}, {Space::None}},
      {"*a* `b` **c d** e", {U"a b", U"c d", U"e"}, {false, true, false},
       {Space::None, Space::Regular, Space::Regular}},
      {"**unclosed text", {U"**unclosed text"}, {false}, {Space::None}},
      {"** not bold**", {U"** not bold**"}, {false}, {Space::None}},
  };
  for (const StyleCase& row : cases) {
    SCOPED_TRACE(row.input);
    // 1000 pixels is wide enough to keep every case on one line, so only the styling splits
    // pieces.
    const std::vector<Piece> pieces = layout(row.input, 1000.0f);
    ASSERT_EQ(pieces.size(), row.texts.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(utf8(pieces[i].text));
      EXPECT_EQ(pieces[i].text, row.texts[i]);
      EXPECT_EQ(pieces[i].bold, row.bold[i]);
      EXPECT_EQ(pieces[i].y, pieces[0].y);
      // Fonts are compared through the width of "M", which tells the bold face from the regular
      // one.
      EXPECT_EQ(widthOf(pieces[i].font, U"M"), widthOf(row.bold[i] ? bold() : regular(), U"M"));
      if (i == 0) {
        EXPECT_EQ(pieces[i].x, 0.0f);
        continue;
      }
      // Each piece starts where the previous one ends, plus the width of the space in the face
      // that space was written in. In "**a **b" the bold space sits between the bold a and the
      // plain b.
      const float space = row.spaceBefore[i] == Space::None      ? 0.0f
                          : row.spaceBefore[i] == Space::Regular ? widthOf(regular(), U" ")
                                                                 : widthOf(bold(), U" ");
      EXPECT_FLOAT_EQ(pieces[i].x, endOf(pieces[i - 1]) + space);
    }
  }
}

TEST(ChangelogWrap, BreaksBeforeTheFirstWordThatDoesNotFit) {
  const std::string text =
      "The installer now remembers the destination folder of every format and shows which version "
      "is installed, so that an update can be told apart from a fresh install at a glance.";
  const float right = 230.0f;
  // At 230 pixels the all-regular sentence needs at least three lines, each a single piece.
  const std::vector<std::vector<Piece>> lines = linesOf(layout(text, right));
  ASSERT_GE(lines.size(), 3u);

  const float lineHeight = lineHeightOf(regular());
  const float space = widthOf(regular(), U" ");
  std::u32string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lines[i].size(), 1u);
    const Piece& piece = lines[i][0];
    EXPECT_EQ(piece.x, 0.0f);
    // Lines start one unit from the top and follow at whole line heights.
    EXPECT_FLOAT_EQ(piece.y, kUnit + static_cast<float>(i) * lineHeight);
    EXPECT_EQ(piece.lineHeight, lineHeight);
    EXPECT_LE(endOf(piece), right);
    if (i + 1 < lines.size()) {
      // The next line's first word would have run past the edge.
      const std::u32string& next = lines[i + 1][0].text;
      const std::u32string firstWord = next.substr(0, next.find(U' '));
      EXPECT_GT(endOf(piece) + space + widthOf(regular(), firstWord), right);
    }
    // Re-joining the lines with single spaces must give the input back, so wrapping loses, doubles
    // and reorders no word.
    joined += (i ? U" " : U"") + piece.text;
  }
  EXPECT_EQ(utf8(joined), text);
}

TEST(ChangelogWrap, AWordThatExactlyReachesTheEdgeStays) {
  // The edge is set at the exact width of "alpha beta". A word whose end equals the edge stays on
  // the line, and an edge 0.01 narrower pushes beta down.
  const float right = widthOf(regular(), U"alpha") + widthOf(regular(), U" ") + widthOf(regular(), U"beta");
  EXPECT_EQ(linesOf(layout("alpha beta", right)).size(), 1u);
  EXPECT_EQ(linesOf(layout("alpha beta", right - 0.01f)).size(), 2u);
}

TEST(ChangelogWrap, AWordWiderThanTheLineGetsALineOfItsOwn) {
  const float right = 80.0f;
  const std::u32string longWord = U"Supercalifragilisticexpialidocious";
  ASSERT_GT(widthOf(regular(), longWord), right);

  // At the start of a block it stays where the block starts and runs past the edge.
  std::vector<std::vector<Piece>> lines = linesOf(layout("Supercalifragilisticexpialidocious a", right));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0].text, longWord);
  EXPECT_EQ(lines[0][0].x, 0.0f);
  EXPECT_EQ(lines[1][0].text, U"a");

  // Later on it moves below and is not split.
  lines = linesOf(layout("a Supercalifragilisticexpialidocious b", right));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0][0].text, U"a");
  ASSERT_EQ(lines[1].size(), 1u);
  EXPECT_EQ(lines[1][0].text, longWord);
  EXPECT_EQ(lines[1][0].x, 0.0f);
  EXPECT_EQ(lines[2][0].text, U"b");

  // A word glued across styles is one word: it moves as a whole.
  lines = linesOf(layout("alpha beta x**yyyyyyyyyyyy**z", 120.0f));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].size(), 3u);
  EXPECT_EQ(lines[1][0].text, U"x");
}

TEST(ChangelogLayout, BulletsIndentByLevelAndContinueUnderTheirText) {
  const std::string text =
      "- first\n"
      "  - a nested item that says enough to need a second line at this width\n"
      "    - third level\n"
      "- back out";
  const std::vector<Piece> pieces = layout(text, 300.0f);
  const float u = kUnit;
  const float lineHeight = lineHeightOf(regular());

  struct Item {
    int level;
    std::size_t lines;
  };
  // These are the expected level and line count per item; only the long level-1 item wraps at 300
  // pixels.
  const Item items[] = {{0, 1}, {1, 2}, {2, 1}, {0, 1}};
  std::size_t next = 0;
  float y = u;
  for (const Item& item : items) {
    SCOPED_TRACE(next);
    // Each level indents four units. At a unit of 6, a level-1 bullet sits at 24 + 3 = 27 and its
    // text at 24 + 24 = 48.
    const float indent = static_cast<float>(item.level) * 4.0f * u;
    ASSERT_LT(next, pieces.size());
    const Piece& bullet = pieces[next++];
    EXPECT_EQ(bullet.text, U"\u2022");
    EXPECT_TRUE(bullet.bold);
    EXPECT_FLOAT_EQ(bullet.x, indent + 0.5f * u);
    EXPECT_FLOAT_EQ(bullet.y, y);
    EXPECT_EQ(bullet.lineHeight, lineHeight);
    EXPECT_EQ(widthOf(bullet.font, U"\u2022"), widthOf(bold(), U"\u2022"));
    // Wrapped lines continue under the item's text, not under the bullet.
    for (std::size_t line = 0; line < item.lines; ++line) {
      ASSERT_LT(next, pieces.size());
      const Piece& piece = pieces[next++];
      EXPECT_FLOAT_EQ(piece.x, indent + 4.0f * u) << "line " << line;
      EXPECT_FLOAT_EQ(piece.y, y + static_cast<float>(line) * lineHeight);
      EXPECT_FALSE(piece.bold);
    }
    // Items are 0.3 units apart, which is 1.8 pixels here.
    y += static_cast<float>(item.lines) * lineHeight + 0.3f * u;
  }
  EXPECT_EQ(next, pieces.size());
}

TEST(ChangelogLayout, HeadingsGapsAndParagraphsStackDown) {
  ChangelogText text;
  text.setText("# Document title\n## Version 2.0\n\n\nSome text.\n### Fixes\n# Late title");
  const float u = 5.0f;
  text.setUnit(u);
  // heightForWidth also lays the text out, so laidOutPieces is read after it.
  const float height = text.heightForWidth(500.0f, 1.0f);
  const std::vector<Piece>& pieces = text.laidOutPieces();
  ASSERT_EQ(pieces.size(), 4u);

  // The first one-sign heading is the document's title and is not shown.
  const float h1 = lineHeightOf(bold(4.0f * u));
  // One unit of top margin plus one unit above a two-sign heading gives 5 + 5 = 10 at this unit.
  // h1 names the two-sign level, 1, whose face is bold at 4 units.
  float y = u + 1.0f * u;
  EXPECT_EQ(pieces[0].text, U"Version 2.0");
  EXPECT_FLOAT_EQ(pieces[0].y, y);
  EXPECT_EQ(pieces[0].lineHeight, h1);
  EXPECT_EQ(widthOf(pieces[0].font, U"Version"), widthOf(bold(4.0f * u), U"Version"));
  y += h1 + 0.5f * u + 1.5f * u;  // below the heading, then one gap for two blank lines

  EXPECT_EQ(pieces[1].text, U"Some text.");
  EXPECT_FLOAT_EQ(pieces[1].y, y);
  // A paragraph is regular at 2.6 units and is followed by 0.3 units.
  y += lineHeightOf(regular(2.6f * u)) + 0.3f * u;

  const float h2 = lineHeightOf(bold(3.5f * u));
  // A three-sign heading has 0.8 units above it, is bold at 3.5 units, and has 0.4 units below.
  y += 0.8f * u;
  EXPECT_EQ(pieces[2].text, U"Fixes");
  EXPECT_FLOAT_EQ(pieces[2].y, y);
  EXPECT_EQ(widthOf(pieces[2].font, U"Fixes"), widthOf(bold(3.5f * u), U"Fixes"));
  y += h2 + 0.4f * u;

  const float h0 = lineHeightOf(bold(5.0f * u));
  // The later one-sign heading is kept: 1.5 units above, bold at 5 units, and 0.6 units below.
  y += 1.5f * u;
  EXPECT_EQ(pieces[3].text, U"Late title");
  EXPECT_FLOAT_EQ(pieces[3].y, y);
  EXPECT_EQ(widthOf(pieces[3].font, U"Late"), widthOf(bold(5.0f * u), U"Late"));
  y += h0 + 0.6f * u;

  // The total adds one unit of bottom margin after the last block.
  EXPECT_FLOAT_EQ(height, y + u);
  EXPECT_EQ(text.laidOutHeight(), height);
}

TEST(ChangelogLayout, AnEmptyChangeLogIsTwoUnitsHigh) {
  // Each input yields no blocks; in the last two, a leading byte-order mark is dropped and a bare
  // > counts as a blank line. The height is then just the two margins, 2 * 7 = 14.
  for (const char* input : {"", "\n", "  \n\t\n\r\n", "\xEF\xBB\xBF", ">"}) {
    SCOPED_TRACE(input);
    ChangelogText text;
    text.setText(input);
    text.setUnit(7.0f);
    EXPECT_FLOAT_EQ(text.heightForWidth(400.0f, 1.0f), 14.0f);
    EXPECT_TRUE(text.laidOutPieces().empty());
  }
  // Before any setUnit the unit is one logical pixel.
  ChangelogText fresh;
  EXPECT_FLOAT_EQ(fresh.heightForWidth(400.0f, 1.0f), 2.0f);
}

TEST(ChangelogLayout, KeepsItsLayoutUntilWidthScaleTextOrUnitChange) {
  ChangelogText text;
  text.setText("## Title\n- item");
  text.setUnit(kUnit);
  text.arrange(534.0f, 1.0f);
  ASSERT_FALSE(text.laidOutPieces().empty());

  struct Step {
    const char* name;
    // This is a plain function pointer, which the captureless lambdas below convert to.
    void (*change)(ChangelogText&);
    float width;
    float scale;
    bool laidOutAgain;
  };
  // The steps run in order on the same object, each starting from the state the one before left,
  // and the mark is set again before each. Setting the unit or text marks the layout stale even
  // when the value is unchanged. Arranging again with the width and scale just used reuses the
  // pieces.
  const Step steps[] = {
      {"same width and scale", [](ChangelogText&) {}, 534.0f, 1.0f, false},
      {"same unit set again", [](ChangelogText& t) { t.setUnit(kUnit); }, 534.0f, 1.0f, true},
      {"same text set again", [](ChangelogText& t) { t.setText("## Title\n- item"); }, 534.0f, 1.0f, true},
      {"other width", [](ChangelogText&) {}, 533.0f, 1.0f, true},
      {"other scale", [](ChangelogText&) {}, 533.0f, 2.0f, true},
      {"back to a cached pair", [](ChangelogText&) {}, 533.0f, 2.0f, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ChangelogTextProbe::markFirstPiece(text);
    step.change(text);
    text.arrange(step.width, step.scale);
    EXPECT_EQ(ChangelogTextProbe::firstPieceMarked(text), !step.laidOutAgain);
  }
}

TEST(ChangelogLayout, LogicalLayoutHoldsAtTwiceTheDisplayScale) {
  const std::string text = "## Version 2.0\n- **Added** a way to choose folders for each format\n\nDone.";
  ChangelogText one;
  one.setText(text);
  one.setUnit(kUnit);
  ChangelogText two;
  two.setText(text);
  two.setUnit(kUnit);
  // Both are laid out at 534 logical pixels; the second builds its fonts for a display scale of 2.
  const float heightOne = one.heightForWidth(534.0f, 1.0f);
  const float heightTwo = two.heightForWidth(534.0f, 2.0f);
  // Line heights are whole physical pixels, so the two may differ by a little per line.
  EXPECT_NEAR(heightTwo, heightOne, 3.0f);
  ASSERT_EQ(one.laidOutPieces().size(), two.laidOutPieces().size());
  for (std::size_t i = 0; i < one.laidOutPieces().size(); ++i) {
    const Piece& a = one.laidOutPieces()[i];
    const Piece& b = two.laidOutPieces()[i];
    EXPECT_EQ(a.text, b.text);
    // Fonts keep the same logical size and carry the display scale, and x positions agree within a
    // pixel.
    EXPECT_EQ(b.font.dpiScale(), 2.0f);
    EXPECT_EQ(a.font.size(), b.font.size());
    EXPECT_NEAR(a.x, b.x, 1.0f);
  }
}

}  // namespace
}  // namespace kvinstaller
