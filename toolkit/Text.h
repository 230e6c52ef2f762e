#pragma once

#include "toolkit/Font.h"
#include "toolkit/String.h"

namespace visage {

// A text to draw: UTF-32 characters, the font, the justification in its box, and whether it wraps
// onto several lines at the box's width (a single-line text never wraps).
class Text {
 public:
  Text() = default;
  Text(String text, Font font, Font::Justification justification = Font::kCenter, bool multiLine = false)
      : text_(std::move(text)), font_(std::move(font)), justification_(justification), multiLine_(multiLine) {}

  void setText(String text) { text_ = std::move(text); }
  const String& text() const { return text_; }
  void setFont(Font font) { font_ = std::move(font); }
  const Font& font() const { return font_; }
  void setJustification(Font::Justification justification) { justification_ = justification; }
  Font::Justification justification() const { return justification_; }
  void setMultiLine(bool multiLine) { multiLine_ = multiLine; }
  bool multiLine() const { return multiLine_; }

 private:
  String text_;
  Font font_;
  Font::Justification justification_ = Font::kCenter;
  bool multiLine_ = false;
};

}  // namespace visage
