// Text measurement against line breaking and the drawn text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/embedded_files.h"
#include "toolkit/Canvas.h"
#include "toolkit/Font.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/String.h"
#include "toolkit/Text.h"

namespace {

const visage::EmbeddedFile& regular() {
  return resources::fonts::SourceSansPro_Regular_ttf;
}

// Widths are in physical pixels, so they grow with the font's DPI scale.
float widthOf(const visage::Font& font, const std::u32string& text) {
  return font.nativeStringWidth(text.c_str(), static_cast<int>(text.size()));
}

TEST(TextLayout, Utf8Conversion) {
  struct Case {
    std::string utf8;
    std::u32string expected;
  };
  // Invalid input becomes U+FFFD, one per bad byte in these cases. "a\xFF" "b" is split into two
  // literals so that the hex escape does not take in the b.
  const Case cases[] = {
      {"", U""},
      {"Abc", U"Abc"},
      {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9"},
      {"\xE2\x80\xA2 \xF0\x9F\x99\x82", U"\u2022 \U0001F642"},
      {"a\xFF" "b", U"a\uFFFD" "b"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xE2\x80", U"\uFFFD\uFFFD"},            // cut short at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(visage::String::convertUtf8ToUtf32(c.utf8), c.expected);
  }
}

TEST(TextLayout, FontsMeasureInPhysicalPixels) {
  const visage::Font one(20.0f, regular(), 1.0f);
  const visage::Font two(20.0f, regular(), 2.0f);
  ASSERT_TRUE(one.isValid());
  EXPECT_EQ(one.size(), 20.0f);
  EXPECT_EQ(two.dpiScale(), 2.0f);
  const std::u32string text = U"Install Cindervale";
  EXPECT_GT(widthOf(one, text), 100.0f);
  // Doubling the DPI scale doubles the width within 0.01 pixels and the line height within one
  // pixel.
  EXPECT_NEAR(widthOf(two, text), 2.0f * widthOf(one, text), 0.01f);
  EXPECT_NEAR(two.nativeLineHeight(), 2 * one.nativeLineHeight(), 1);
  EXPECT_GE(one.nativeLineHeight(), 20);

  // A default font measures every string as zero wide and zero high, and so does a font made from
  // an empty file.
  const visage::Font none;
  EXPECT_EQ(widthOf(none, text), 0.0f);
  EXPECT_EQ(none.nativeLineHeight(), 0);
  EXPECT_EQ(visage::Font(20.0f, visage::EmbeddedFile{}, 1.0f).nativeLineHeight(), 0);
}

TEST(TextLayout, LineBreaks) {
  const visage::Font font(16.0f, regular(), 1.0f);
  struct Case {
    const char* title;
    std::u32string text;
    // Each entry in breaks is the index at which a new line starts, measured with the line width
    // set to the width of fitting.
    std::u32string fitting;  // the line width is the width of this text
    std::vector<int> breaks;
  };
  // For example, "hello world" at the width of "hello worl" breaks at 6, the start of "world", and
  // the space hangs at the end of the first line. A word too long for the line is cut at every
  // line width, which gives 3 and 6 for "abcdefgh" at the width of "abc".
  const Case cases[] = {
      {"fits exactly", U"hello world", U"hello world", {}},
      {"wraps before the word that does not fit", U"hello world", U"hello worl", {6}},
      {"several words per line", U"one two three four", U"one two", {8, 14}},
      {"trailing blanks hang", U"hello     ", U"hello", {}},
      {"blanks at a wrap hang too", U"hello     hello", U"hello", {10}},
      {"hard breaks", U"a\nb\n\nc", U"abc", {2, 4, 5}},
      {"a final newline starts an empty line", U"a\n", U"abc", {2}},
      {"a word longer than the line is broken where it must", U"abcdefgh", U"abc", {3, 6}},
      {"a long word after a short one", U"ab abcdefgh", U"abcd", {3, 7}},
      {"empty", U"", U"abc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const float width = widthOf(font, c.fitting);
    EXPECT_EQ(font.nativeLineBreaks(c.text.c_str(), static_cast<int>(c.text.size()), width), c.breaks);
  }
}

// Rows of the image that hold any ink brighter than the background.
std::vector<int> inkRows(const visage::OffscreenWindow& window, int x0, int x1) {
  std::vector<int> rows;
  for (int y = 0; y < window.nativeHeight(); ++y) {
    for (int x = x0; x < x1; ++x) {
      if ((window.pixel(x, y) & 0xFF) > 0x40) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

// Each band of consecutive ink rows is one drawn line.
int bands(const std::vector<int>& rows) {
  int count = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i] != rows[i - 1] + 1)
      ++count;
  }
  return count;
}

TEST(TextLayout, DrawnTextMatchesTheMeasuredLines) {
  struct Case {
    const char* title;
    std::u32string text;
    float scale;
  };
  const Case cases[] = {
      {"wrapping", U"The quick brown fox jumps over the lazy dog again and again", 1.0f},
      {"hard breaks and trailing blanks", U"First line   \nSecond    \nThird", 1.0f},
      {"wrapping at scale 2", U"The quick brown fox jumps over the lazy dog again and again", 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const float boxWidth = 120.0f;
    visage::Frame root;
    visage::Text text(c.text, visage::Font(14.0f, regular(), c.scale), visage::Font::kTopLeft, true);
    root.onDraw().clear();
    root.onDraw().add([&](visage::Canvas& canvas) {
      canvas.setColor(0xFFFFFFFFu);
      canvas.text(text, 0, 0, boxWidth, 400);
    });
    visage::OffscreenWindow window(root, 200, 400, c.scale);
    window.render();

    const visage::Font& font = text.font();
    // The line breaks are measured in physical pixels, so the box width is scaled too; the number
    // of lines is the number of breaks plus one.
    const int lines = static_cast<int>(
        font.nativeLineBreaks(c.text.c_str(), static_cast<int>(c.text.size()), boxWidth * c.scale).size() + 1);
    const std::vector<int> rows = inkRows(window, 0, window.nativeWidth());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(bands(rows), lines);
    // The last ink row must lie inside the band of the last line: below the top of that line and
    // above its bottom.
    EXPECT_LT(rows.back(), lines * font.nativeLineHeight());
    EXPECT_GT(rows.back(), (lines - 1) * font.nativeLineHeight());
    // The check starts two physical pixels past the right edge of the box.
    EXPECT_TRUE(inkRows(window, static_cast<int>(boxWidth * c.scale) + 2, window.nativeWidth()).empty())
        << "no line runs past the box";
  }
}

// The 20-pixel strips along each edge of the 200 x 200 box show where each justification places
// the line.
TEST(TextLayout, JustificationPlacesTheLineInItsBox) {
  const visage::Font font(20.0f, regular(), 1.0f);
  struct Case {
    visage::Font::Justification justification;
    bool inkLeft, inkRight, inkTop, inkBottom;
  };
  const Case cases[] = {
      {visage::Font::kTopLeft, true, false, true, false},
      {visage::Font::kBottomRight, false, true, false, true},
      {visage::Font::kLeft, true, false, false, false},
      {visage::Font::kCenter, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.justification));
    visage::Frame root;
    root.onDraw().clear();
    root.onDraw().add([&](visage::Canvas& canvas) {
      canvas.setColor(0xFFFFFFFFu);
      canvas.text(visage::String(U"Mm"), font, c.justification, 0, 0, 200, 200);
    });
    visage::OffscreenWindow window(root, 200, 200);
    window.render();
    auto inkIn = [&](int x0, int y0, int x1, int y1) {
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if ((window.pixel(x, y) & 0xFF) > 0x40)
            return true;
      return false;
    };
    // Ink in the left strip, the first 20 columns, shows the line sits at the left.
    EXPECT_EQ(inkIn(0, 0, 20, 200), c.inkLeft);
    EXPECT_EQ(inkIn(180, 0, 200, 200), c.inkRight);
    EXPECT_EQ(inkIn(0, 0, 200, 20), c.inkTop);
    EXPECT_EQ(inkIn(0, 180, 200, 200), c.inkBottom);
    // The centred case has no ink in any strip, so this check makes sure that something was drawn
    // at all.
    EXPECT_TRUE(inkIn(0, 0, 200, 200));
  }
}

}  // namespace
