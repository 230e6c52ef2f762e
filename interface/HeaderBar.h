#pragma once

#include <string>

#include "toolkit/Frame.h"

namespace kvinstaller {

// The strip across the top of the window: the product and maker names over a dark band, with the
// subtitle at the left and the caption at the right. Takes no mouse action. Interface thread only.
class HeaderBar : public visage::Frame {
 public:
  HeaderBar(std::string subtitle, std::string caption);

  void draw(visage::Canvas& canvas) override;

 private:
  std::string subtitle;
  std::string caption;
};

}  // namespace kvinstaller
