#pragma once

#include <functional>
#include <string>

#include "interface/Controls.h"
#include "interface/Overlays.h"

namespace kvinstaller {

// The "Support" overlay: a button to the maker's community chat and one that composes a support
// mail, each beside its explaining text, then an about text with the installer's version and a
// one-line notice. It never acts on its own: both buttons only run the owner's callbacks.
// Interface thread only.
class SupportOverlay : public Overlay {
 public:
  // `version` is the installer's own version, shown in the about text.
  explicit SupportOverlay(const std::string& version);
  ~SupportOverlay() override;

  // Run by the chat and e-mail buttons; an empty one makes its button do nothing.
  std::function<void()> onDiscord;
  std::function<void()> onEmail;

  void layout() override;

 private:
  friend struct SupportOverlayInspector;  // tests read the controls' bounds through it

  IconButton discordButton;
  IconButton emailButton;
  TextBlock chatText;
  TextBlock emailText;
  TextBlock aboutText;
  Label noticeLabel;
};

}  // namespace kvinstaller
