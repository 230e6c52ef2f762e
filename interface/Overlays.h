#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Frame.h"

namespace kvinstaller {

// A full-window, opaque panel with a title at the top left and a close button at the top right
// that hides it. Takes every click that no child takes. Interface thread only.
class Overlay : public visage::Frame {
 public:
  explicit Overlay(std::string title);
  ~Overlay() override;

  void draw(visage::Canvas& canvas) override;
  void resized() override;
  void dpiChanged() override;

  // Places the overlay's own content; called after every resize and display-scale change.
  virtual void layout() {}

 protected:
  // Text in the box (x, y, width, height), wrapped, top left, for the simple overlays below.
  void drawBody(visage::Canvas& canvas, const std::string& text, float x, float y, float width,
                float height, std::uint32_t color) const;

  std::string title;

 private:
  class CloseFrame;
  std::unique_ptr<CloseFrame> close;
};

// A long plain text under its title.
class TextOverlay : public Overlay {
 public:
  TextOverlay(std::string title, const std::string& text);
  void draw(visage::Canvas& canvas) override;

 private:
  std::string body;
};

// The change log under its title.
class ChangelogOverlay : public Overlay {
 public:
  ChangelogOverlay(std::string title, const std::string& text);
  void draw(visage::Canvas& canvas) override;

 private:
  std::string body;
};

// Ways to get help: the community chat and a support mail.
class SupportOverlay : public Overlay {
 public:
  explicit SupportOverlay(const std::string& version);
  ~SupportOverlay() override;

  std::function<void()> onDiscord;
  std::function<void()> onEmail;

  void draw(visage::Canvas& canvas) override;
  void layout() override;

 private:
  class Button;
  std::string version;
  std::unique_ptr<Button> discordButton;
  std::unique_ptr<Button> emailButton;
};

// One destination folder per plug-in format, each with a Browse button.
class SettingsOverlay : public Overlay {
 public:
  SettingsOverlay();
  ~SettingsOverlay() override;

  // Appends a row; its Browse button reports the row's index to onBrowse.
  void addRow(const std::string& name, const std::string& path);
  // Shows `path` in row `row`; an index out of range is ignored.
  void setFolder(int row, const std::string& path);

  std::function<void(int)> onBrowse;

  void draw(visage::Canvas& canvas) override;
  void layout() override;

 private:
  class Button;
  struct Row {
    std::string name;
    std::string path;
    std::unique_ptr<Button> browse;
  };
  std::vector<Row> rows;
};

}  // namespace kvinstaller
