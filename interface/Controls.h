#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/Animation.h"
#include "toolkit/Canvas.h"
#include "toolkit/Font.h"
#include "toolkit/Frame.h"
#include "toolkit/MouseEvent.h"
#include "toolkit/Svg.h"
#include "toolkit/Text.h"

// The small frames the window, the header bar and the overlays are built from. Each draws itself
// in its own logical coordinates and never moves itself: owners place them in their layouts.
// Texts are UTF-8. Interface thread only.
namespace kvinstaller {

// The interface's regular face at `size` logical pixels, for a display scale.
visage::Font uiFont(float size, float dpiScale);

// A font measure in physical pixels as logical units (unchanged when the font's scale is 0).
float toLogical(float native, const visage::Font& font);

// A raised, rounded panel with a soft halo, an animated hover look, a pressed look, an enabled
// state and a click action. Subclasses draw through drawFace() first.
//
// Click rule (left button only; `pressed` is cleared by every release and by setEnabled):
//   event               | enabled | effect
//   down, button 1      | yes     | pressed = true
//   down, any other     | any     | nothing
//   up, any button      | any     | pressed = false; then onClick only when it was pressed, it is
//                       |         | enabled, the button is 1 and 0 <= x < width, 0 <= y < height
//                       |         | (the inset margin counts as inside)
// Hover: enter and exit only set the direction; the progress moves while drawing an enabled panel.
class SurfaceFrame : public visage::Frame {
 public:
  SurfaceFrame() = default;

  // Places the face at (x, y, width, height) in the parent's coordinates; the frame grows by
  // `inset` on every side to hold the halo and takes the mouse over all of it.
  void setFaceBounds(float x, float y, float width, float height, float inset);
  void setRounding(float rounding);
  // A disabled panel draws flat, shows no hover and cancels a press in progress.
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled; }

  // Runs on a completed click, as the handler's last step: it may destroy the panel.
  std::function<void()> onClick;

  void mouseEnter(const visage::MouseEvent& event) override;
  void mouseExit(const visage::MouseEvent& event) override;
  void mouseDown(const visage::MouseEvent& event) override;
  void mouseUp(const visage::MouseEvent& event) override;

 protected:
  // Halo, face and outline for the current state; advances the hover look and keeps asking for
  // draws while it moves. Sets hoverAmount for the rest of the subclass's draw.
  void drawFace(visage::Canvas& canvas);

  float faceInset = 0.0f;
  float rounding = 0.0f;
  float hoverAmount = 0.0f;
  bool enabled = true;
  bool pressed = false;
  visage::Animation<float> hoverAnimation{150, 0.0f, 1.0f};
};

// A panel showing a small monochrome icon followed by a label, both centred as one group, or the
// label alone when the face is too narrow for both.
class IconButton : public SurfaceFrame {
 public:
  // Values above Email, whatever they are, show the folder image.
  enum class Icon : int {
    SelectAll = 0,
    Install = 1,
    Eula = 2,
    Manual = 3,
    Web = 4,
    Support = 5,
    Settings = 6,
    Changes = 7,
    Discord = 8,
    Email = 9,
    Browse = 10,
  };

  IconButton(Icon icon, std::string label);

  void setLabel(std::string label);
  void setFontSize(float size);

  void draw(visage::Canvas& canvas) override;

 private:
  visage::Svg image;
  std::string label;
  float fontSize = 12.0f;
};

// One installable format: a round selection indicator, the name on the left and the install status
// on the right.
class FormatRow : public SurfaceFrame {
 public:
  FormatRow() = default;

  void setName(std::string name);
  void setStatus(std::string status);
  void setNeedsUpdate(bool needsUpdate);
  void setSelected(bool selected);
  void setFontSize(float size);

  void draw(visage::Canvas& canvas) override;

 private:
  std::string name;
  std::string status;
  float fontSize = 12.0f;
  bool needsUpdate = false;
  bool selected = false;
};

// The round "x" in an overlay's head. Clicks like a SurfaceFrame that is always enabled.
class CloseButton : public visage::Frame {
 public:
  CloseButton() = default;

  // Runs on a completed click, as the handler's last step: it may destroy the button.
  std::function<void()> onClick;

  void draw(visage::Canvas& canvas) override;
  void mouseDown(const visage::MouseEvent& event) override;
  void mouseUp(const visage::MouseEvent& event) override;

 private:
  bool pressed = false;
};

// One line of text, never wrapped. Lets the mouse through to the frame beneath.
class Label : public visage::Frame {
 public:
  Label();

  void setText(std::string text);
  void setFontSize(float size);
  void setColor(std::uint32_t argb);
  void setJustification(visage::Font::Justification justification);

  void draw(visage::Canvas& canvas) override;

 private:
  friend struct LabelInspector;  // tests read the fields through it

  std::string text;
  float fontSize = 12.0f;
  std::uint32_t color = 0xFFE0E0E0;
  visage::Font::Justification justification = visage::Font::kLeft;
};

// Text wrapped at the frame's width, top-left unless told otherwise. Lets the mouse through.
class TextBlock : public visage::Frame {
 public:
  TextBlock();

  void setText(const std::string& text);
  void setFontSize(float size);
  void setColor(std::uint32_t argb);
  void setJustification(visage::Font::Justification justification);

  // Logical height the text needs when wrapped to `width` at `dpiScale`: whole lines of the
  // font's line height; 0 for an empty text or a width of 0 or less.
  float heightForWidth(float width, float dpiScale) const;

  void draw(visage::Canvas& canvas) override;

 private:
  visage::Text text;
  float fontSize = 12.0f;
  std::uint32_t color = 0xFFE0E0E0;
};

}  // namespace kvinstaller
