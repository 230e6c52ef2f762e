#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/Controls.h"
#include "interface/Overlays.h"

namespace kvinstaller {

// The "Settings" overlay: one row per destination folder, each with the format's name, the folder
// and a "Browse" button, and a note under the rows. It never acts on its own: a Browse click only
// reports its row to the owner. Interface thread only.
class SettingsOverlay : public Overlay {
 public:
  // One destination: its controls are children of the overlay and live as long as the row.
  struct Row {
    Row();
    Label name;
    Label path;
    IconButton browse;
  };

  SettingsOverlay();
  ~SettingsOverlay() override;

  // Appends a row; its Browse button reports the row's index (its position among the rows).
  // Rows are laid out at the next layout().
  void addRow(const std::string& name, const std::string& folder);
  // Shows `folder` in row `row`; an index outside the rows is ignored.
  void setFolder(int row, const std::string& folder);
  int rowCount() const { return static_cast<int>(rows.size()); }

  // Run with the row index by a row's Browse button; an empty one makes the buttons do nothing.
  std::function<void(int)> onBrowse;

  void layout() override;

 private:
  friend struct SettingsOverlayInspector;  // tests read the controls' bounds through it

  // Owned through pointers: frames never move, whatever the vector does.
  std::vector<std::unique_ptr<Row>> rows;
  TextBlock note;
};

}  // namespace kvinstaller
