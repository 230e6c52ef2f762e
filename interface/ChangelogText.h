#pragma once

#include <string>
#include <vector>

#include "interface/ChangelogParse.h"
#include "toolkit/Canvas.h"
#include "toolkit/Font.h"
#include "toolkit/Frame.h"

namespace kvinstaller {

// The change log as a frame: headings, nested bullets, paragraphs, gaps and bold spans, word
// wrapped in the regular and bold faces. setText parses once; arrange lays the blocks out for one
// width and display scale and keeps the result until one of them, the text or the unit changes;
// draw draws the kept pieces. It ignores the mouse so that the wheel reaches the scrolling frame
// beneath. Interface thread only.
class ChangelogText : public visage::Frame {
 public:
  using Block = ChangelogBlock;

  // One run of text in one style, placed on one line. Logical pixels of the frame.
  struct Piece {
    std::u32string text;
    visage::Font font;
    bool bold = false;
    float x = 0.0f;
    float y = 0.0f;  // top of its line
    float lineHeight = 0.0f;
  };

  ChangelogText();
  ~ChangelogText() override;

  // Parses a UTF-8 change log; the layout is made again at the next arrange.
  void setText(const std::string& text);
  // The layout unit in logical pixels: every size of the layout is a multiple of it.
  void setUnit(float unit);

  // Lays the text out for a frame `width` wide at `dpiScale`, unless the last layout was made for
  // exactly these.
  void arrange(float width, float dpiScale);
  // arrange, then the total height. Replaces the layout: not a read-only query.
  float heightForWidth(float width, float dpiScale);

  // The result of the last arrange.
  float laidOutHeight() const { return layoutHeight; }
  const std::vector<Piece>& laidOutPieces() const { return pieces; }

  void draw(visage::Canvas& canvas) override;

 private:
  // Appends the pieces of one block's text, lines starting at startX and breaking before `right`,
  // the first line's top at `top`. Returns the top of the line below the last one.
  float wrap(const std::u32string& text, const visage::Font& regular, const visage::Font& bold, float startX,
             float right, float top);

  // Tests look inside the kept layout to tell a reused layout from a new one.
  friend struct ChangelogTextProbe;

  std::vector<Block> blocks;
  std::vector<Piece> pieces;
  float unit = 1.0f;
  // Total height of the last layout; not called height, which would hide the frame's height().
  float layoutHeight = 0.0f;
  float cachedWidth = -1.0f;  // -1: no valid layout
  float cachedDpi = 0.0f;
};

}  // namespace kvinstaller
