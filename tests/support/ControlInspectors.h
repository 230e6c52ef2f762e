#pragma once

#include <string>

#include "interface/Controls.h"
#include "interface/InstallPage.h"

namespace kvinstaller {

// What the tests read of a label's fields. Header only, compiled into the tests alone.
struct LabelInspector {
  const Label& label;

  const std::string& text() const { return label.text; }
  float fontSize() const { return label.fontSize; }
  std::uint32_t color() const { return label.color; }
  visage::Font::Justification justification() const { return label.justification; }
};

// What the tests read of the install page's state.
struct InstallPageInspector {
  const InstallPage& page;

  InstallPage::State state() const { return page.state; }
};

}  // namespace kvinstaller
