// The settings overlay in a window without a display: placement of rows and note at the default
// width, the drawn names and folders by comparison with reference labels, Browse clicks,
// setFolder's index rule, and the layout following the width.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interface/SettingsOverlay.h"
#include "support/OverlayTestSupport.h"
#include "support/WindowTestSupport.h"

namespace {

using kvinstaller::IconButton;
using kvinstaller::Label;
using kvinstaller::SettingsOverlay;
using kvinstaller::SettingsOverlayInspector;
using kvinstaller::TextBlock;
using kvtest::Bounds;
using kvtest::expectBounds;
using kvtest::OverlayHost;
using kvtest::textBlockHeight;

// The colours the reference labels must be drawn in for a name and for a folder path.
constexpr std::uint32_t kText = 0xFFE0E0E0;
constexpr std::uint32_t kSecondaryText = 0xFF8C8C8C;

const std::string kNote =
    "Destinations used by all Kelvane installers. Please note that each format defaults to the 'correct' "
    "destination as determined by the entity in charge of that format. We recommend leaving these paths "
    "as-is. Otherwise, your mileage can and will vary.";

// The note's expected height at a given width, font size and display scale, from the same
// measuring helper the tests use for other text blocks.
float noteHeight(float width, float size, float scale) {
  return textBlockHeight(kNote, size, width, scale);
}

// The overlay as the window fills it: VST3 and CLAP.
void addPluginRows(SettingsOverlay& overlay) {
  // Row 0 gets the first name and folder and row 1 the second, in call order; the tests below rely
  // on that order.
  overlay.addRow("VST3", "/home/user/.vst3");
  overlay.addRow("CLAP", "/home/user/.clap");
}

// Whether `shown` draws `text` at `size` in `color`, as a lone label in its place would.
bool labelShows(OverlayHost& host, const Label& shown, const std::string& text, float size, std::uint32_t color,
                std::string& difference) {
  // The reference takes the shown label's own bounds, so only text, size and colour can make the
  // two drawings differ.
  Label reference;
  reference.setText(text);
  reference.setFontSize(size);
  reference.setColor(color);
  reference.setBounds(shown.x(), shown.y(), shown.width(), shown.height());
  return kvtest::drawsLike(host, shown, reference, difference);
}

TEST(SettingsOverlay, PlacesTwoRowsAndTheNoteAtTheDefaultWidth) {
  SettingsOverlay overlay;
  addPluginRows(overlay);
  OverlayHost host(overlay, 600);
  // The inspector reaches the overlay's rows and note for checking; the host must already be
  // built, so the overlay has its window-sized bounds.
  SettingsOverlayInspector inspect{overlay};

  // At u = 6 (600 / 100) a row's name is (4, 14, 20, 5) u and its path (25, 14, 53, 5) u, and row
  // 1 sits 7 u = 42 lower.
  struct Row {
    std::string name;
    const visage::Frame& frame;
    Bounds expected;
  };
  // Browse faces (480, 84, 96, 30) and (480, 126, 96, 30) grow by their 3-unit inset.
  const Row rows[] = {
      {"row 0 name", inspect.row(0).name, {24, 84, 120, 30}},
      {"row 0 path", inspect.row(0).path, {150, 84, 318, 30}},
      {"row 0 browse", inspect.row(0).browse, {477, 81, 102, 36}},
      {"row 1 name", inspect.row(1).name, {24, 126, 120, 30}},
      {"row 1 path", inspect.row(1).path, {150, 126, 318, 30}},
      {"row 1 browse", inspect.row(1).browse, {477, 123, 102, 36}},
      {"note", inspect.note(), {24, 186, 552, noteHeight(552, 14.4f, 1)}},
  };
  for (const Row& row : rows) {
    expectBounds(row.frame, row.expected, row.name);
    EXPECT_TRUE(row.frame.isVisible()) << row.name;
  }
  // Guards against a note whose reference height is zero, which would make the bounds check above
  // pass trivially.
  EXPECT_GT(inspect.note().height(), 0.0f);

  // After the close button: the note, then each row's name, path and button.
  const std::vector<visage::Frame*>& children = overlay.children();
  const visage::Frame* order[] = {&inspect.note(),     &inspect.row(0).name, &inspect.row(0).path,
                                  &inspect.row(0).browse, &inspect.row(1).name, &inspect.row(1).path,
                                  &inspect.row(1).browse};
  // Eight children: the close button, the note and three controls for each of the two rows.
  ASSERT_EQ(children.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(children[i + 1], order[i]) << "child " << i + 1;
}

// With no rows the note moves up from 31 u to 17 u, i.e. 102 at u = 6.
TEST(SettingsOverlay, WithoutRowsTheNoteStandsAt17u) {
  SettingsOverlay overlay;
  OverlayHost host(overlay, 600);
  expectBounds(SettingsOverlayInspector{overlay}.note(), {24, 102, 552, noteHeight(552, 14.4f, 1)}, "note");
}

TEST(SettingsOverlay, DrawsNamesFoldersButtonsAndTheNote) {
  SettingsOverlay overlay;
  addPluginRows(overlay);
  OverlayHost host(overlay, 600);
  SettingsOverlayInspector inspect{overlay};

  struct LabelCase {
    const char* name;
    const Label& shown;
    std::string text;
    float size;
    std::uint32_t color;
  };
  const LabelCase labels[] = {
      {"row 0 name", inspect.row(0).name, "VST3", 15.6f, kText},
      {"row 0 path", inspect.row(0).path, "/home/user/.vst3", 14.4f, kSecondaryText},
      {"row 1 name", inspect.row(1).name, "CLAP", 15.6f, kText},
      {"row 1 path", inspect.row(1).path, "/home/user/.clap", 14.4f, kSecondaryText},
  };
  for (const LabelCase& label : labels) {
    std::string difference;
    EXPECT_TRUE(labelShows(host, label.shown, label.text, label.size, label.color, difference))
        << label.name << ": " << difference;
  }
  // Proves drawsLike tells the texts apart: a path differing by one character must fail.
  std::string ignored;
  EXPECT_FALSE(labelShows(host, inspect.row(1).path, "/home/user/.clap2", 14.4f, kSecondaryText, ignored))
      << "the comparison is blind";

  for (int index : {0, 1}) {
    IconButton reference(IconButton::Icon::Browse, "Browse");
    reference.setFontSize(13.2f);
    reference.setRounding(7.2f);
    // The reference button gets the face rectangle and 3-unit inset; its bounds then match the
    // grown ones expected above.
    reference.setFaceBounds(480, 84 + 42.0f * static_cast<float>(index), 96, 30, 3);
    std::string difference;
    EXPECT_TRUE(kvtest::drawsLike(host, inspect.row(index).browse, reference, difference))
        << "row " << index << ": " << difference;
  }

  const TextBlock& note = inspect.note();
  // The note is drawn in the secondary colour at 14.4 (2.4 u), the same size as the paths.
  TextBlock reference;
  reference.setText(kNote);
  reference.setFontSize(14.4f);
  reference.setColor(kSecondaryText);
  reference.setBounds(note.x(), note.y(), note.width(), note.height());
  std::string difference;
  EXPECT_TRUE(kvtest::drawsLike(host, note, reference, difference)) << difference;
}

TEST(SettingsOverlay, SetFolderChangesOnlyAValidRow) {
  struct Case {
    int index;
    const char* row0;
    const char* row1;
  };
  // Indices -1 and 2 lie outside the two rows and must change neither path; 1 and 0 change only
  // their own row.
  const Case cases[] = {
      {-1, "/home/user/.vst3", "/home/user/.clap"},
      {2, "/home/user/.vst3", "/home/user/.clap"},
      {1, "/home/user/.vst3", "/mnt/plug ins/ü"},
      {0, "/mnt/plug ins/ü", "/home/user/.clap"},
  };
  for (const Case& step : cases) {
    SettingsOverlay overlay;
    addPluginRows(overlay);
    OverlayHost host(overlay, 600);
    SettingsOverlayInspector inspect{overlay};
    // The new folder holds a space and a non-ASCII character, so the label must draw it as given.
    overlay.setFolder(step.index, "/mnt/plug ins/ü");
    const std::string name = "index " + std::to_string(step.index);
    std::string difference;
    EXPECT_TRUE(labelShows(host, inspect.row(0).path, step.row0, 14.4f, kSecondaryText, difference))
        << name << ": " << difference;
    EXPECT_TRUE(labelShows(host, inspect.row(1).path, step.row1, 14.4f, kSecondaryText, difference))
        << name << ": " << difference;
    // The path keeps its bounds after the text changes, so a longer folder never relays the row.
    expectBounds(inspect.row(1).path, {150, 126, 318, 30}, name + ": nothing moves");
  }
}

TEST(SettingsOverlay, BrowseReportsItsRowIndex) {
  SettingsOverlay overlay;
  addPluginRows(overlay);
  OverlayHost host(overlay, 600);

  // With onBrowse unset, a click on row 1's button must be harmless.
  kvtest::clickAt(host, 528, 141);  // no callback yet: nothing happens

  std::vector<int> reported;
  overlay.onBrowse = [&](int row) { reported.push_back(row); };
  struct Case {
    const char* name;
    float x, y;
    std::vector<int> expected;
  };
  // The x of 528 is the middle of the 480..576 face; 99 and 141 are the middles of the faces at y
  // 84 and 126. y 120 falls between row 0's button (81..117) and row 1's (123..159).
  const Case cases[] = {
      {"second row's button", 528, 141, {1}},
      {"first row's button", 528, 99, {0}},
      {"first row's folder", 300, 99, {}},
      {"between the rows", 528, 120, {}},
      {"the note", 300, 200, {}},
  };
  for (const Case& step : cases) {
    // Each click is judged alone, so a stray report from an earlier case cannot hide in the
    // vector.
    reported.clear();
    kvtest::clickAt(host, step.x, step.y);
    EXPECT_EQ(reported, step.expected) << step.name;
  }
}

TEST(SettingsOverlay, LayoutFollowsTheWidthAndTheDisplayScale) {
  struct Case {
    float width;
    float scale;
  };
  // At 600 and scale 2, u is still 6: the bounds ignore the scale and only the note's wrapped
  // height may change.
  for (const Case size : {Case{800, 1}, Case{400, 1}, Case{600, 2}}) {
    SettingsOverlay overlay;
    addPluginRows(overlay);
    OverlayHost host(overlay, size.width, size.scale);
    SettingsOverlayInspector inspect{overlay};
    // u is one hundredth of the width: 8 at 800, 4 at 400.
    const float u = size.width / 100;
    const std::string name = std::to_string(size.width) + " at scale " + std::to_string(size.scale);
    expectBounds(inspect.row(1).name, {4 * u, 21 * u, 20 * u, 5 * u}, name + ": name");
    expectBounds(inspect.row(1).path, {25 * u, 21 * u, 53 * u, 5 * u}, name + ": path");
    // The browse bounds are its face (80, 21, 16, 5) u grown by 0.5 u on each side.
    expectBounds(inspect.row(1).browse, {79.5f * u, 20.5f * u, 17 * u, 6 * u}, name + ": browse");
    expectBounds(inspect.note(), {4 * u, 31 * u, 92 * u, noteHeight(92 * u, 2.4f * u, size.scale)}, name + ": note");
  }
}

}  // namespace
