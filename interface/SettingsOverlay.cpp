/*
 * Builds the Settings overlay: each added row owns a name label, a grey folder label and a Browse
 * button, all children of the overlay, with a grey note following the rows. A Browse click reports
 * its row index through onBrowse, and setFolder changes a row's folder label. layout stacks the
 * rows in units of one hundredth of the width and puts the note beneath them.
 */
#include "interface/SettingsOverlay.h"

namespace kvinstaller {
namespace {

constexpr const char* kNote =
    "Destinations used by all Kelvane installers. Please note that each format defaults to the "
    "'correct' destination as determined by the entity in charge of that format. We recommend "
    "leaving these paths as-is. Otherwise, your mileage can and will vary.";

constexpr std::uint32_t kSecondaryText = 0xFF8C8C8C;

}  // namespace

SettingsOverlay::Row::Row() : browse(IconButton::Icon::Browse, "Browse") {}

SettingsOverlay::SettingsOverlay() : Overlay("Settings") {
  addChild(&note);
  note.setColor(kSecondaryText);
  note.setText(kNote);
}

SettingsOverlay::~SettingsOverlay() = default;

void SettingsOverlay::addRow(const std::string& name, const std::string& folder) {
  auto row = std::make_unique<Row>();
  row->name.setText(name);
  row->path.setText(folder);
  row->path.setColor(kSecondaryText);
  const int index = static_cast<int>(rows.size());
  // The index is fixed when the row is appended, and no member removes rows, so it stays the row's
  // position; onBrowse is looked up at the click, so it may be set after the rows are added.
  row->browse.onClick = [this, index] {
    if (onBrowse)
      onBrowse(index);
  };
  addChild(&row->name);
  addChild(&row->path);
  addChild(&row->browse);
  rows.push_back(std::move(row));
}

void SettingsOverlay::setFolder(int row, const std::string& folder) {
  if (row < 0 || row >= rowCount())
    return;
  rows[static_cast<std::size_t>(row)]->path.setText(folder);
}

void SettingsOverlay::layout() {
  const float u = width() / 100.0f;
  // Rows start 14 units down, under the title, and each takes 7: at width 500, u is 5, so the
  // second row sits at y 105.
  float y = 14.0f * u;
  for (const std::unique_ptr<Row>& row : rows) {
    row->name.setFontSize(2.6f * u);
    row->path.setFontSize(2.4f * u);
    row->browse.setFontSize(2.2f * u);
    row->browse.setRounding(1.2f * u);
    row->name.setBounds(4.0f * u, y, 20.0f * u, 5.0f * u);
    row->path.setBounds(25.0f * u, y, 53.0f * u, 5.0f * u);
    row->browse.setFaceBounds(80.0f * u, y, 16.0f * u, 5.0f * u, 0.5f * u);
    y += 7.0f * u;
  }
  note.setFontSize(2.4f * u);
  // The note starts 3 units below the last row's step, and its height comes from wrapping it at
  // the 92-unit width.
  note.setBounds(4.0f * u, y + 3.0f * u, 92.0f * u, note.heightForWidth(92.0f * u, dpiScale()));
}

}  // namespace kvinstaller
