#pragma once

#include <string>

#include "interface/Controls.h"
#include "toolkit/Frame.h"
#include "toolkit/ShaderQuad.h"
#include "toolkit/SvgFrame.h"

namespace kvinstaller {

// The strip across the top of the window: an animated background under a translucent band with
// the product logotype at the left and the maker's wordmark at the right, and under them the
// subtitle (left) and the caption (right). It draws nothing itself and takes no mouse action: its
// children let the mouse through. Texts are UTF-8 and never change. Interface thread only.
class HeaderBar : public visage::Frame {
 public:
  HeaderBar(std::string subtitle, std::string caption);
  ~HeaderBar() override;

  // New frames of the background a second: enough for its slow drift, and it keeps the whole
  // window well under one core, since the effect is computed on the processor.
  static constexpr float kBackgroundFrameRate = 24.0f;

  // The children, in drawing order; read by tests.
  const visage::ShaderQuad& backgroundFrame() const { return background; }
  const visage::Frame& bandFrame() const { return band; }
  const visage::SvgFrame& productLogoFrame() const { return productLogo; }
  const visage::SvgFrame& makerLogoFrame() const { return makerLogo; }
  const Label& subtitleLabel() const { return subtitle; }
  const Label& captionLabel() const { return caption; }

  void resized() override;

 private:
  visage::ShaderQuad background;
  visage::Frame band;
  visage::SvgFrame productLogo;
  visage::SvgFrame makerLogo;
  Label subtitle;
  Label caption;
};

}  // namespace kvinstaller
