// Where drawn glyphs land: at their fractional pen positions, so that a text moves with sub-pixel
// offsets, its letters keep even gaps and a small blank stays visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "resources/embedded_files.h"
#include "toolkit/Canvas.h"
#include "toolkit/Font.h"
#include "toolkit/OffscreenWindow.h"

namespace {

// A font size and display scale, as physical pixels per em.
struct Size {
  float size;
  float scale;
};

visage::Font fontAt(const Size& s) {
  return visage::Font(s.size, resources::fonts::SourceSansPro_Regular_ttf, s.scale);
}

float widthOf(const visage::Font& font, const std::u32string& text) {
  return font.nativeStringWidth(text.c_str(), static_cast<int>(text.size()));
}

// A text drawn in white on black, left-justified from physical x `left`; the ink of each column.
class DrawnLine {
 public:
  DrawnLine(const std::u32string& text, const Size& s, double left) {
    const visage::Font font = fontAt(s);
    visage::Frame root;
    root.onDraw().clear();
    root.onDraw().add([&](visage::Canvas& canvas) {
      canvas.setColor(0xFFFFFFFFu);
      canvas.text(visage::String(text), font, visage::Font::kLeft, static_cast<float>(left / s.scale), 0,
                  400.0f, 60.0f);
    });
    visage::OffscreenWindow window(root, 400.0f, 60.0f, s.scale);
    window.render();
    columns_.assign(static_cast<std::size_t>(window.nativeWidth()), 0);
    peaks_.assign(columns_.size(), 0);
    for (int y = 0; y < window.nativeHeight(); ++y) {
      for (int x = 0; x < window.nativeWidth(); ++x) {
        const int ink = static_cast<int>((window.pixel(x, y) >> 8) & 0xFF);
        columns_[static_cast<std::size_t>(x)] += ink;
        peaks_[static_cast<std::size_t>(x)] = std::max(peaks_[static_cast<std::size_t>(x)], ink);
      }
    }
  }

  // The ink's centre along x over the columns [x0, x1), in physical pixels (a column's centre is
  // at x + 0.5).
  double centre(int x0 = 0, int x1 = -1) const {
    if (x1 < 0)
      x1 = static_cast<int>(columns_.size());
    double sum = 0.0;
    double moment = 0.0;
    for (int x = std::max(x0, 0); x < std::min<int>(x1, static_cast<int>(columns_.size())); ++x) {
      sum += columns_[static_cast<std::size_t>(x)];
      moment += columns_[static_cast<std::size_t>(x)] * (x + 0.5);
    }
    return sum > 0.0 ? moment / sum : -1.0;
  }
  // The brightest pixel of column x, 0 to 255.
  int peak(int x) const { return peaks_[static_cast<std::size_t>(x)]; }

 private:
  std::vector<long> columns_;
  std::vector<int> peaks_;
};

const Size kSizes[] = {{13.2f, 1.0f}, {8.8f, 1.0f}, {12.0f, 1.5f}, {11.0f, 2.0f}};

TEST(TextPlacement, AQuarterPixelOffsetMovesTheInkByAsMuch) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE("size " + std::to_string(s.size) + " at scale " + std::to_string(s.scale));
    const double start = 10.0;
    const double base = DrawnLine(U"Manual", s, start).centre();
    ASSERT_GT(base, start);
    for (double offset : {0.25, 0.5, 0.75}) {
      SCOPED_TRACE(offset);
      EXPECT_NEAR(DrawnLine(U"Manual", s, start + offset).centre() - base, offset, 0.1);
    }
  }
}

// Each letter of a run of one letter lies one measured advance after the one before it, within the
// quarter pixel that glyph images are made for: the gaps stay even and the run spans what
// nativeStringWidth says.
TEST(TextPlacement, LettersKeepTheirMeasuredAdvances) {
  const std::u32string run = U"nnnnnnnnnn";
  for (const Size& s : kSizes) {
    SCOPED_TRACE("size " + std::to_string(s.size) + " at scale " + std::to_string(s.scale));
    const visage::Font font = fontAt(s);
    const double advance = widthOf(font, U"n");
    EXPECT_FLOAT_EQ(widthOf(font, run), static_cast<float>(run.size() * advance));
    const double start = 10.3;
    const DrawnLine line(run, s, start);
    // How far each letter's ink lies from where its advances put it; the letter's ink lies well
    // inside its advance, so the columns of one advance hold it.
    std::vector<double> offsets;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const double left = start + static_cast<double>(i) * advance;
      offsets.push_back(line.centre(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(left + advance))) -
                        left);
    }
    const auto [least, most] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LE(*most - *least, 0.3) << "letters stray from their advances";
  }
}

// At the window's smallest size the buttons' labels are 8.8 pixels high. Between the last column
// where "Select" is at least half bright and the first where "All" is, the blank must show at
// least its own advance of background, wherever the label starts; glyphs snapped to whole pixels
// left as little as one and a half columns, which reads as "SelectAll".
TEST(TextPlacement, TheBlankOfASmallLabelIsAVisibleGap) {
  const Size s{8.8f, 1.0f};
  const visage::Font font = fontAt(s);
  const double blank = widthOf(font, U" ");
  for (int sixteenth = 0; sixteenth < 16; ++sixteenth) {
    const double start = 10.0 + sixteenth / 16.0;
    SCOPED_TRACE(start);
    const DrawnLine line(U"Select All", s, start);
    const int middle = static_cast<int>(start + widthOf(font, U"Select") + blank / 2.0);
    int left = middle;
    while (left > 0 && line.peak(left) < 128)
      --left;
    int right = middle;
    while (right < 300 && line.peak(right) < 128)
      ++right;
    double background = 0.0;
    for (int x = left + 1; x < right; ++x)
      background += 1.0 - line.peak(x) / 255.0;
    EXPECT_GE(background, blank) << "the words run together";
  }
}

}  // namespace
