/*
 * Draws the installer's small controls and turns mouse input into clicks. SurfaceFrame holds the
 * state its subclasses share: enabled, pressed, the hover animation and the face inset. Its
 * drawFace paints the halo, face and outline and sets hoverAmount, which IconButton and FormatRow
 * then read to tint their icon and text, so drawFace must run first in their draw. A left-button
 * press followed by a release inside the bounds becomes a call to onClick, made as the handler's
 * last step. CloseButton repeats that rule without the enabled check. Label and TextBlock ignore
 * the mouse and only draw text; TextBlock can also measure its wrapped height.
 */
#include "interface/Controls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "resources/embedded_files.h"
#include "toolkit/Brush.h"
#include "toolkit/Color.h"
#include "toolkit/String.h"

namespace kvinstaller {
namespace {

constexpr std::uint32_t kAccent = 0xFF3FADAE;
constexpr std::uint32_t kDisabledText = 0xFF3C3C3C;

// Channel by channel on floats, alpha included, so a fade changes transparency too.
visage::Color lerp(std::uint32_t from, std::uint32_t to, float k) {
  // k is expected in 0 to 1: 0 gives `from`, 1 gives `to`, 0.5 the midpoint of each channel.
  const visage::Color a(from);
  const visage::Color b(to);
  return visage::Color(a.alpha + (b.alpha - a.alpha) * k, a.red + (b.red - a.red) * k,
                       a.green + (b.green - a.green) * k, a.blue + (b.blue - a.blue) * k);
}

// Browse and any value past the named ones (a negative one too) select the folder image.
const visage::EmbeddedFile& iconFile(IconButton::Icon icon) {
  using Icon = IconButton::Icon;
  // No default case: values outside the named ones fall out of the switch to the folder image
  // below.
  switch (icon) {
    case Icon::SelectAll: return resources::svg::icon_select_all_svg;
    case Icon::Install: return resources::svg::icon_install_svg;
    case Icon::Eula: return resources::svg::icon_eula_svg;
    case Icon::Manual: return resources::svg::icon_manual_svg;
    case Icon::Web: return resources::svg::link_web_svg;
    case Icon::Support: return resources::svg::icon_support_svg;
    case Icon::Settings: return resources::svg::icon_settings_svg;
    case Icon::Changes: return resources::svg::icon_changes_svg;
    case Icon::Discord: return resources::svg::link_discord_svg;
    case Icon::Email: return resources::svg::link_email_svg;
    case Icon::Browse: break;
  }
  return resources::svg::icon_browse_svg;
}

// True when the position lies in the frame's own bounds; the far edges are outside.
bool releasedInside(const visage::Frame& frame, const visage::MouseEvent& event) {
  // The frame bounds include the inset margin, so a release over the halo still counts as inside.
  return event.x >= 0.0f && event.y >= 0.0f && event.x < frame.width() && event.y < frame.height();
}

}  // namespace

visage::Font uiFont(float size, float dpiScale) {
  return visage::Font(size, resources::fonts::SourceSansPro_Regular_ttf, dpiScale);
}

float toLogical(float native, const visage::Font& font) {
  // Guards the division for a font made with a scale of 0.
  return font.dpiScale() != 0.0f ? native / font.dpiScale() : native;
}

// ---- SurfaceFrame

void SurfaceFrame::setFaceBounds(float x, float y, float width, float height, float inset) {
  faceInset = inset;
  // Example: face (10, 10, 100, 40) with inset 4 gives frame bounds (6, 6, 108, 48).
  setBounds(x - inset, y - inset, width + 2.0f * inset, height + 2.0f * inset);
}

void SurfaceFrame::setRounding(float value) {
  rounding = value;
  redraw();
}

void SurfaceFrame::setEnabled(bool value) {
  enabled = value;
  // Clearing the press means a release that arrives after the control is re-enabled does not
  // click.
  pressed = false;
  redraw();
}

void SurfaceFrame::mouseEnter(const visage::MouseEvent&) {
  hoverAnimation.target(true);
  redraw();
}

void SurfaceFrame::mouseExit(const visage::MouseEvent&) {
  hoverAnimation.target(false);
  redraw();
}

void SurfaceFrame::mouseDown(const visage::MouseEvent& event) {
  if (!enabled || event.button != 1)
    return;
  pressed = true;
  redraw();
}

void SurfaceFrame::mouseUp(const visage::MouseEvent& event) {
  // The press is read and cleared, and the redraw requested, before onClick, because the handler
  // may destroy this frame.
  const bool wasPressed = pressed;
  pressed = false;
  redraw();
  if (wasPressed && enabled && event.button == 1 && releasedInside(*this, event) && onClick)
    onClick();
}

void SurfaceFrame::drawFace(visage::Canvas& canvas) {
  const float l = faceInset;
  const float fw = width() - 2.0f * l;
  const float fh = height() - 2.0f * l;
  const float r = rounding;

  if (!enabled) {
    // While disabled the animation is not advanced. hoverAmount is forced to 0 so subclasses draw
    // no hover tint.
    hoverAmount = 0.0f;
    canvas.setColor(0xFF18181Au);
    canvas.roundedRectangle(l, l, fw, fh, r);
    canvas.setBrush(visage::Brush::vertical(0x26FFFFFFu, 0x0DFFFFFFu));
    canvas.roundedRectangleBorder(l, l, fw, fh, r, 1.0f);
    return;
  }

  hoverAmount = hoverAnimation.update();
  const float h = hoverAmount;
  // Only an unpressed face has the halo and the hover-tinted gradient; a pressed face is drawn
  // flat and darker.
  if (!pressed) {
    canvas.setColor(lerp(0x99000000u, 0x663FADAEu, h));
    canvas.roundedRectangleShadow(l, l, fw, fh, r, 2.0f * l);
    canvas.setBrush(visage::Brush::vertical(lerp(0xFF29292Du, 0xFF333438u, h), lerp(0xFF1F1F22u, 0xFF28292Cu, h)));
  } else {
    canvas.setBrush(visage::Brush::vertical(0xFF17181Au, 0xFF1C1D1Fu));
  }
  canvas.roundedRectangle(l, l, fw, fh, r);

  // A pressed face shows the accent outline at full strength, whatever the hover progress.
  const float k = pressed ? 1.0f : h;
  canvas.setBrush(visage::Brush::vertical(lerp(0x26FFFFFFu, 0xF23FADAEu, k), lerp(0x0DFFFFFFu, 0x803FADAEu, k)));
  canvas.roundedRectangleBorder(l, l, fw, fh, r, 1.0f);

  // Keep drawing until the look rests, so a still interface draws nothing.
  if (hoverAnimation.isAnimating())
    redraw();
}

// ---- IconButton

IconButton::IconButton(Icon icon, std::string text) : image(iconFile(icon)), label(std::move(text)) {
}

void IconButton::setLabel(std::string text) {
  label = std::move(text);
  redraw();
}

void IconButton::setFontSize(float size) {
  fontSize = size;
  redraw();
}

void IconButton::draw(visage::Canvas& canvas) {
  drawFace(canvas);
  const float l = faceInset;
  const float fw = width() - 2.0f * l;
  const float fh = height() - 2.0f * l;
  const float h = hoverAmount;

  const visage::Color labelColor = enabled ? lerp(0xFFC8C8CCu, 0xFFFFFFFFu, h) : visage::Color(kDisabledText);
  const visage::Font font = uiFont(fontSize, dpiScale());
  const visage::String text = visage::String::convertUtf8ToUtf32(label);

  // The icon is 60 % of the face height, truncated, with a gap of 30 % of that. Example with fh
  // 30: e 18, g 5.4, so c = 23.4 + label width.
  const float e = std::trunc(0.6f * fh);
  const float g = 0.3f * e;
  const float w = toLogical(font.nativeStringWidth(text.c_str(), text.length()), font);
  const float c = e + g + w;

  // g doubles as a margin. When the group plus that margin is wider than the face, only the
  // centred label is drawn.
  if (g + c > fw) {
    canvas.setColor(labelColor);
    if (!text.isEmpty())
      canvas.text(text, font, visage::Font::kCenter, l, l, fw, fh);
    return;
  }

  // Centres the icon and label as one group within the face.
  const float x0 = l + (fw - c) / 2.0f;
  if (!enabled)
    canvas.setColor(kDisabledText);
  else if (pressed)
    canvas.setColor(kAccent);
  else
    canvas.setColor(lerp(0xFFA0A0A8u, kAccent, h));

  if (image.drawable) {
    // The SVG is resized only when the icon size or the display scale changes from what was
    // recorded last.
    if (e != image.width || dpiScale() != image.dpiScale) {
      image.drawable->setSize({}, e, e, dpiScale());
      image.width = e;
      image.height = e;
      image.dpiScale = dpiScale();
    }
    // Keeps any canvas state the drawable changes from carrying over to the label drawn next.
    canvas.saveState();
    image.drawable->drawAll(canvas, {}, x0, l + (fh - e) / 2.0f, e, e);
    canvas.restoreState();
  }

  canvas.setColor(labelColor);
  const float textX = x0 + e + g;
  if (!text.isEmpty())
    canvas.text(text, font, visage::Font::kLeft, textX, l, l + fw - textX, fh);
}

// ---- FormatRow

void FormatRow::setName(std::string text) {
  name = std::move(text);
  redraw();
}

void FormatRow::setStatus(std::string text) {
  status = std::move(text);
  redraw();
}

void FormatRow::setNeedsUpdate(bool value) {
  needsUpdate = value;
  redraw();
}

void FormatRow::setSelected(bool value) {
  selected = value;
  redraw();
}

void FormatRow::setFontSize(float size) {
  fontSize = size;
  redraw();
}

void FormatRow::draw(visage::Canvas& canvas) {
  drawFace(canvas);
  const float l = faceInset;
  const float fw = width() - 2.0f * l;
  const float fh = height() - 2.0f * l;
  // The face height is the unit here. The indicator is half of it, inset by a quarter, so it is
  // centred vertically. Example with fh 40: a circle 20 across at (l + 10, l + 10).
  const float e = fh;

  const float d = 0.5f * e;
  const float left = l + 0.25f * e;
  const float top = l + 0.25f * e;
  if (selected && enabled) {
    // The glow is 1.6 times the dot, offset by half the difference so both share a centre.
    const float glow = 1.6f * d;
    canvas.setColor(0x7386CF7Au);
    canvas.circleShadow(left + (d - glow) / 2.0f, top + (d - glow) / 2.0f, glow, 0.8f * d);
    canvas.setColor(0xFF86CF7Au);
    canvas.circle(left, top, d);
  } else if (selected) {
    canvas.setColor(0x4D86CF7Au);
    canvas.circle(left, top, d);
  } else {
    canvas.setColor(enabled ? 0x59FFFFFFu : kDisabledText);
    canvas.ring(left, top, d, 0.1f * d);
  }

  const visage::Font font = uiFont(fontSize, dpiScale());
  if (!name.empty()) {
    canvas.setColor(enabled ? 0xFFE0E0E0u : kDisabledText);
    // The name starts one face height in, after the indicator's square.
    canvas.text(visage::String::convertUtf8ToUtf32(name), font, visage::Font::kLeft, l + e, l, fw - e, fh);
  }
  if (!status.empty()) {
    // A disabled row overrides the update colour, and needsUpdate overrides the plain grey.
    canvas.setColor(!enabled ? kDisabledText : needsUpdate ? 0xFFD3C55Fu : 0xFF8C8C8Cu);
    // The box ends at l + fw - 0.25e, giving the right-justified status the same quarter-unit
    // margin as the indicator on the left.
    canvas.text(visage::String::convertUtf8ToUtf32(status), font, visage::Font::kRight, l + e, l, fw - 1.25f * e, fh);
  }
}

// ---- CloseButton

void CloseButton::draw(visage::Canvas& canvas) {
  // Draws in the largest square at the top-left. The stroke is 6 % of the side but never thinner
  // than 1; the cross runs from 33 % to 67 %. Example with s 30: stroke 1.8, cross from 9.9 to
  // 20.1.
  const float s = std::min(width(), height());
  const float t = std::max(0.06f * s, 1.0f);
  const float near = 0.33f * s;
  const float far = s - 0.33f * s;
  canvas.setColor(pressed ? kAccent : 0xFFE0E0E0u);
  canvas.ring(0.0f, 0.0f, s, t);
  canvas.segment(near, near, far, far, t, true);
  canvas.segment(far, near, near, far, t, true);
}

void CloseButton::mouseDown(const visage::MouseEvent& event) {
  if (event.button != 1)
    return;
  pressed = true;
  redraw();
}

void CloseButton::mouseUp(const visage::MouseEvent& event) {
  const bool wasPressed = pressed;
  pressed = false;
  redraw();
  // The same click rule as SurfaceFrame::mouseUp, with no enabled state to check.
  if (wasPressed && event.button == 1 && releasedInside(*this, event) && onClick)
    onClick();
}

// ---- Label

Label::Label() {
  setIgnoresMouseEvents(true, false);
}

void Label::setText(std::string value) {
  text = std::move(value);
  redraw();
}

void Label::setFontSize(float size) {
  fontSize = size;
  redraw();
}

void Label::setColor(std::uint32_t argb) {
  color = argb;
  redraw();
}

void Label::setJustification(visage::Font::Justification value) {
  justification = value;
  redraw();
}

void Label::draw(visage::Canvas& canvas) {
  canvas.setColor(color);
  // The whole frame is the text's box, with the chosen justification.
  if (!text.empty())
    canvas.text(visage::String::convertUtf8ToUtf32(text), uiFont(fontSize, dpiScale()), justification, 0.0f, 0.0f, width(), height());
}

// ---- TextBlock

TextBlock::TextBlock() : text({}, {}, visage::Font::kTopLeft, true) {
  setIgnoresMouseEvents(true, false);
}

void TextBlock::setText(const std::string& value) {
  text.setText(visage::String::convertUtf8ToUtf32(value));
  redraw();
}

void TextBlock::setFontSize(float size) {
  fontSize = size;
  redraw();
}

void TextBlock::setColor(std::uint32_t argb) {
  color = argb;
  redraw();
}

void TextBlock::setJustification(visage::Font::Justification value) {
  text.setJustification(value);
  redraw();
}

float TextBlock::heightForWidth(float width, float dpiScale) const {
  // !(width > 0) also turns away a NaN width from a layout gone wrong.
  if (text.text().isEmpty() || !(width > 0.0f))
    return 0.0f;
  const visage::Font font = uiFont(fontSize, dpiScale);
  // nativeLineBreaks works in physical pixels, so the logical width is scaled up first.
  const float pixelWidth = font.dpiScale() != 0.0f ? width * font.dpiScale() : width;
  const std::size_t breaks = font.nativeLineBreaks(text.text().c_str(), text.text().length(), pixelWidth).size();
  // The line count is the break count plus one. Example: 2 breaks with a 15-unit line height give
  // 45.
  return static_cast<float>(breaks + 1) * toLogical(static_cast<float>(font.nativeLineHeight()), font);
}

void TextBlock::draw(visage::Canvas& canvas) {
  // The font is rebuilt on every draw so it follows the frame's current display scale and font
  // size.
  text.setFont(uiFont(fontSize, dpiScale()));
  canvas.setColor(color);
  canvas.text(text, 0.0f, 0.0f, width(), height());
}

}  // namespace kvinstaller
