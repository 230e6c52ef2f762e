#pragma once

// Header only: it needs the interface and the toolkit, which the support library does not link.
//
// The support and settings overlays for tests: what the tests read of their controls, a window
// without a display that holds one overlay over all of it, so that clicks and pictures go through
// the window's own frame host (support/WindowTestSupport.h), and the checks of their layouts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "interface/Controls.h"
#include "interface/SettingsOverlay.h"
#include "interface/SupportOverlay.h"
#include "support/TestSupport.h"
#include "toolkit/ApplicationWindow.h"

namespace kvinstaller {

struct SupportOverlayInspector {
  SupportOverlay& overlay;

  IconButton& discordButton() { return overlay.discordButton; }
  IconButton& emailButton() { return overlay.emailButton; }
  TextBlock& chatText() { return overlay.chatText; }
  TextBlock& emailText() { return overlay.emailText; }
  TextBlock& aboutText() { return overlay.aboutText; }
  Label& noticeLabel() { return overlay.noticeLabel; }
};

struct SettingsOverlayInspector {
  SettingsOverlay& overlay;

  SettingsOverlay::Row& row(int index) { return *overlay.rows.at(static_cast<std::size_t>(index)); }
  TextBlock& note() { return overlay.note; }
};

}  // namespace kvinstaller

namespace kvtest {

namespace detail {
// Unsets DISPLAY before the window is made, so that it never opens on a display the tests share.
struct NoDisplay {
  ScopedEnv display{"DISPLAY", std::nullopt};
};
}  // namespace detail

struct Bounds {
  float x, y, width, height;
};

inline void expectBounds(const visage::Frame& frame, Bounds expected, const std::string& name) {
  EXPECT_FLOAT_EQ(frame.x(), expected.x) << name;
  EXPECT_FLOAT_EQ(frame.y(), expected.y) << name;
  EXPECT_FLOAT_EQ(frame.width(), expected.width) << name;
  EXPECT_FLOAT_EQ(frame.height(), expected.height) << name;
}

// The height a text block holding `text` at font size `size` needs at `width` and `dpiScale`.
inline float textBlockHeight(const std::string& text, float size, float width, float dpiScale) {
  kvinstaller::TextBlock reference;
  reference.setText(text);
  reference.setFontSize(size);
  return reference.heightForWidth(width, dpiScale);
}

// A square window of `size` logical units at `dpiScale`, `overlay` filling it.
class OverlayHost : private detail::NoDisplay, public visage::ApplicationWindow {
 public:
  OverlayHost(visage::Frame& overlay, float size, float dpiScale = 1.0f) : overlay_(overlay) {
    addChild(&overlay_);
    frameHost().setDpiScale(dpiScale);
    setWindowDimensions(visage::Dimension::logicalPixels(size), visage::Dimension::logicalPixels(size));
  }
  ~OverlayHost() override { removeChild(&overlay_); }

  void resized() override { overlay_.setBounds(0.0f, 0.0f, width(), height()); }

 private:
  visage::Frame& overlay_;
};

}  // namespace kvtest
