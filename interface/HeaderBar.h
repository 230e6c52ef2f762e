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

  // The background's frame rate follows what one of its frames costs the processor on this machine
  // (on a graphics card next to nothing, so there it runs at the most): as many a second as keep it
  // within kBackgroundShare of one core, at most kMaxBackgroundFrameRate (its drift is slow; more
  // would add nothing) and at least
  // kMinBackgroundFrameRate (the content then moves about a pixel a frame, which still reads as
  // smooth) as long as those take no more than kBackgroundCeiling of a core; on a machine too slow
  // for that, as many as that ceiling allows.
  static constexpr float kMaxBackgroundFrameRate = 24.0f;
  static constexpr float kMinBackgroundFrameRate = 12.0f;
  static constexpr double kBackgroundShare = 0.4;
  static constexpr double kBackgroundCeiling = 0.5;
  static float backgroundFrameRate(double cpuSecondsPerFrame);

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
