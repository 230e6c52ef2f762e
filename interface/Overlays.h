#pragma once

#include <string>

#include "interface/ChangelogText.h"
#include "interface/Controls.h"
#include "toolkit/Canvas.h"
#include "toolkit/Frame.h"
#include "toolkit/ScrollableFrame.h"

namespace kvinstaller {

// A full-window, opaque panel with a title at the top left and a close button at the top right
// that hides it. It takes every click that no child takes, so nothing beneath can be reached while
// it shows. Each kind places its own content in layout(), which runs after every change of size or
// display scale; u is one hundredth of the overlay's width. Interface thread only.
class Overlay : public visage::Frame {
 public:
  explicit Overlay(std::string title);
  ~Overlay() override;

  void draw(visage::Canvas& canvas) override;
  void resized() override;
  void dpiChanged() override;

  // Places the overlay's own content for its width and display scale.
  virtual void layout() {}

 private:
  std::string title;
  CloseButton close;
};

// A long plain text, wrapped and scrolled, under its title (the licence agreement).
class TextOverlay : public Overlay {
 public:
  TextOverlay(std::string title, const std::string& text);
  ~TextOverlay() override;

  const visage::ScrollableFrame& scrollFrame() const { return scroll; }
  const TextBlock& bodyText() const { return body; }

  void layout() override;

 private:
  visage::ScrollableFrame scroll{""};
  TextBlock body;
};

// The change log, rendered from its Markdown and scrolled, under its title. The window reads the
// text; the overlay only shows it.
class ChangelogOverlay : public Overlay {
 public:
  ChangelogOverlay(std::string title, const std::string& text);
  ~ChangelogOverlay() override;

  const visage::ScrollableFrame& scrollFrame() const { return scroll; }
  const ChangelogText& changelogText() const { return text; }

  void layout() override;

 private:
  visage::ScrollableFrame scroll{""};
  ChangelogText text;
};

}  // namespace kvinstaller
