// The main window without a display, against the real engine: layout, destination settings,
// row statuses, overlays and the install run, driven by clicks through the window's own hit test
// and a frozen clock. Every test has its own HOME and TMPDIR; the payload folder is written once
// per process, under a folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/kv_Paths.h"
#include "interface/InstallerWindow.h"
#include "interface/SupportMail.h"
#include "platform/FileLock.h"
#include "platform/Platform.h"
#include "support/InstallerWindowInspector.h"
#include "support/OverlayTestSupport.h"
#include "support/TestSupport.h"
#include "support/WindowTestSupport.h"
#include "toolkit/Clock.h"
#include "toolkit/EventTimer.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::FormatRow;
using kvinstaller::InstallerWindow;
using kvinstaller::InstallerWindowInspector;
using kvinstaller::InstallPage;
using kvinstaller::TextBlock;
using namespace std::chrono_literals;

constexpr const char* kPayloadNames[] = {"clap.zip", "presets.zip", "vst3.zip", "CHANGELOG.md"};

// The payload folder lives for the whole process, so it gets a temporary folder of its own that
// outlasts every test's TMPDIR. No test may have a display.
class PayloadEnvironment : public ::testing::Environment {
 public:
  // TMPDIR points at this environment's own folder only while payloadDirectory() runs, and the
  // ScopedEnv restores it on return. Whatever that call places under TMPDIR therefore lands in
  // root_, which lives as long as the environment object, and not in a test's TMPDIR, which goes
  // when that test's fixture goes.
  void SetUp() override {
    kvtest::ScopedEnv tmp("TMPDIR", root_.path().string());
    folder = kvinstaller::platform::payloadDirectory();
  }
  // Stays empty until SetUp has run. The fixture's SetUp asserts that it is set, and PayloadEdit
  // edits and restores files beneath it.
  static inline fs::path folder;

 private:
  // Owns the folder that payloadDirectory() resolved under. It is removed only when Google Test
  // deletes the registered environment at the end of the process.
  kvtest::TempDir root_;
};

// Registered during static initialisation, so SetUp runs before any test. Google Test takes
// ownership of the object; the pointer itself is never read.
[[maybe_unused]] auto* const payloadEnvironment = ::testing::AddGlobalTestEnvironment(new PayloadEnvironment);

// Changes files of the payload folder for one test and puts the originals back afterwards.
class PayloadEdit {
 public:
  PayloadEdit() = default;
  // For each touched name, whatever stands there now is deleted, whether file or folder, and the
  // original is copied back from the build folder. For example, makeFolder("clap.zip") leaves a
  // folder, which remove_all deletes before the zip is copied back. Errors are swallowed through
  // error_code so that the destructor never throws.
  ~PayloadEdit() {
    for (const std::string& name : touched_) {
      std::error_code ignored;
      fs::remove_all(PayloadEnvironment::folder / name, ignored);
      // copy_file does not overwrite by default; the remove_all just before it clears the way.
      fs::copy_file(fs::path(KV_PAYLOAD_BUILD_DIR) / name, PayloadEnvironment::folder / name, ignored);
    }
  }
  PayloadEdit(const PayloadEdit&) = delete;
  PayloadEdit& operator=(const PayloadEdit&) = delete;

  // The name is recorded before the deletion, which throws on failure, so the original is still
  // restored if it throws. The set keeps each name once, however often it is edited.
  void remove(const std::string& name) {
    touched_.insert(name);
    fs::remove_all(PayloadEnvironment::folder / name);
  }
  // The removal first clears any file of that name, so create_directory always finds the place
  // empty.
  void makeFolder(const std::string& name) {
    remove(name);
    fs::create_directory(PayloadEnvironment::folder / name);
  }
  // The old entry is removed first, which also records the name for restoring.
  void write(const std::string& name, const std::string& bytes) {
    remove(name);
    kvtest::writeFile(PayloadEnvironment::folder / name, bytes);
  }

 private:
  // Names to restore from KV_PAYLOAD_BUILD_DIR when the edit ends.
  std::set<std::string> touched_;
};

// A plug-in file carrying a version marker (or none when `version` is empty).
std::string pluginBytes(const std::string& version) {
  // The literal is split after "\x7f" because a hex escape swallows every hex digit that follows,
  // and 'E' is one. For "0.9.0" the bytes are the ELF magic, "ELF fake plug-in",
  // "com.kelvane.version=0.9.0", a NUL and "tail". An empty version leaves the marker out
  // entirely, and such a file reads as "installed" with no version.
  std::string bytes = "\x7f" "ELF fake plug-in";
  if (!version.empty()) {
    bytes += "com.kelvane.version=" + version;
    bytes.push_back('\0');
  }
  return bytes + "tail";
}

class InstallerWindowTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so root_ exists before the comma expressions create
  // home and tmp inside it and hand back their paths. HOME and TMPDIR point into them, and DISPLAY
  // is unset so the window opens without a display.
  InstallerWindowTest()
      : home_((fs::create_directories(root_ / "home"), root_ / "home")),
        tmp_((fs::create_directories(root_ / "tmp"), root_ / "tmp")),
        homeEnv_("HOME", home_.string()),
        tmpEnv_("TMPDIR", tmp_.string()),
        displayEnv_("DISPLAY", std::nullopt) {
    // On the frozen clock no timer fires on its own; tests move time with Clock::advance and fire
    // due timers by hand.
    visage::Clock::freeze();
  }
  // Lets the clock run again for whatever follows this test.
  ~InstallerWindowTest() override { visage::Clock::resume(); }

  // An empty folder means PayloadEnvironment::SetUp never ran, and every window would then see no
  // payload at all.
  void SetUp() override { ASSERT_FALSE(PayloadEnvironment::folder.empty()) << "no payload folder"; }

  // Layout numbers scale with this size: at 600 the unit u, one hundredth of the width, is 6.
  std::unique_ptr<InstallerWindow> openWindow(float size = 600.0f) {
    auto window = std::make_unique<InstallerWindow>();
    window->setWindowDimensions(visage::Dimension::logicalPixels(size), visage::Dimension::logicalPixels(size));
    return window;
  }

  // Shared settings file that the window reads at start and completes when keys are missing.
  fs::path settingsFile() const { return home_ / "Music" / "Kelvane" / "PluginKeeperSettings.txt"; }
  fs::path vst3Bundle() const { return home_ / ".vst3" / "Cindervale.vst3"; }
  fs::path vst3Library() const { return vst3Bundle() / "Contents" / "x86_64-linux" / "Cindervale.so"; }
  fs::path clapFile() const { return home_ / ".clap" / "Cindervale.clap"; }
  fs::path presetFolder() const { return home_ / "Music" / "Kelvane" / "Cindervale" / "Presets"; }

  // An XML settings file carrying only the two folder keys and no note. Tests check whether the
  // window leaves it untouched or fills in empty values.
  void writeSettings(const std::string& vst3, const std::string& clap) {
    kvtest::writeFile(settingsFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Plugin_Keeper_Settings VST3_Path=\"" +
                                          vst3 + "\"  CLAP_Path=\"" + clap + "\" />\n");
  }

  // Waits (in real time) for the worker to store its result; on the frozen clock no poll sees it
  // until the test fires the timers. False when the job did not end within a generous limit.
  static bool waitForJob(InstallerWindowInspector& inspect) {
    // Real time, not the frozen clock: the worker thread runs regardless of Clock::freeze.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!inspect.finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    // Read once more after the loop, so a job that ends right at the deadline still counts as
    // finished.
    return inspect.finished();
  }

  // Ticks every row, presses Install and lets the first poll after the job's end run: for a job
  // that fails before it starts, that poll applies the result.
  static void installEverythingAndPoll(InstallerWindow& window, InstallerWindowInspector& inspect) {
    // Ticks every row and presses Install. The job must end without ever starting, and then one 50
    // ms step makes the poll due.
    kvtest::clickFrame(window, inspect.selectAll());
    kvtest::clickFrame(window, inspect.install());
    ASSERT_TRUE(waitForJob(inspect)) << "the install job did not end";
    EXPECT_FALSE(inspect.started());
    visage::Clock::advance(50ms);
    visage::EventTimer::fireDueTimers();
  }

  // Waits for the worker, then lets the poll see it and, once the page has been up long enough on
  // the frozen clock, apply the result.
  static void completeRun(InstallerWindowInspector& inspect) {
    // Two steps. The first poll sees the finished job and raises the page; the 2500 ms that follow
    // cover the page's minimum time, so the second poll applies the result. The busy check proves
    // it was applied.
    ASSERT_TRUE(waitForJob(inspect)) << "the install job did not end";
    visage::Clock::advance(50ms);
    visage::EventTimer::fireDueTimers();
    visage::Clock::advance(2500ms);
    visage::EventTimer::fireDueTimers();
    ASSERT_FALSE(inspect.busy());
  }

  kvtest::TempDir root_;
  fs::path home_;
  fs::path tmp_;
  kvtest::ScopedEnv homeEnv_;
  kvtest::ScopedEnv tmpEnv_;
  kvtest::ScopedEnv displayEnv_;
};

// ---- What a row and the status line show ----

struct RowLook {
  // Row label, such as "VST3".
  std::string name;
  // Status text exactly as the row should draw it.
  std::string status;
  // Selects the row's needs-update look, which has a colour of its own.
  bool needsUpdate = false;
  // Whether the row is drawn ticked.
  bool selected = false;
};

// Whether row k of the window draws exactly as a lone row configured with `look` would.
void expectRowShows(InstallerWindow& window, std::size_t k, const RowLook& look) {
  // The reference row is placed where row k's face lies, so only its content can differ. At width
  // 600, u = 6, giving font 16.8, rounding 7.2 and face {24, 228 + 42k, 552, 36} with a 3-pixel
  // inset. These match the layout cases below.
  InstallerWindowInspector inspect{window};
  const float u = window.width() / 100.0f;
  FormatRow reference;
  reference.setName(look.name);
  reference.setStatus(look.status);
  reference.setNeedsUpdate(look.needsUpdate);
  reference.setSelected(look.selected);
  reference.setFontSize(2.8f * u);
  reference.setRounding(1.2f * u);
  reference.setFaceBounds(4.0f * u, 38.0f * u + 7.0f * u * static_cast<float>(k), 92.0f * u, 6.0f * u, 0.5f * u);
  std::string difference;
  EXPECT_TRUE(kvtest::drawsLike(window, *inspect.entries()[k].row, reference, difference))
      << "row " << k << " does not show \"" << look.status << "\": " << difference;
}

// Whether the status line draws `text`.
void expectMessageShows(InstallerWindow& window, const std::string& text) {
  // The reference copies the shown block's bounds, so the comparison covers text, colour, size and
  // centring only.
  InstallerWindowInspector inspect{window};
  const TextBlock& shown = inspect.message();
  TextBlock reference;
  reference.setColor(0xFF8C8C8C);
  reference.setJustification(visage::Font::kCenter);
  reference.setFontSize(2.4f * window.width() / 100.0f);
  reference.setText(text);
  reference.setBounds(shown.x(), shown.y(), shown.width(), shown.height());
  std::string difference;
  EXPECT_TRUE(kvtest::drawsLike(window, shown, reference, difference))
      << "the status line does not show \"" << text << "\": " << difference;
}

// ---- Layout ----

struct Box {
  float x, y, width, height;
};

// A frame's bounds are its face grown by `inset` on every side. Row 0 at width 600 has face x 24
// and width 552 with inset 3, so the frame is at x 21 with width 558.
void expectFace(const visage::Frame& frame, const Box& face, float inset, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(frame.x(), face.x - inset, 1e-3);
  EXPECT_NEAR(frame.y(), face.y - inset, 1e-3);
  EXPECT_NEAR(frame.width(), face.width + 2 * inset, 1e-3);
  EXPECT_NEAR(frame.height(), face.height + 2 * inset, 1e-3);
}

// Exact bounds, to a thousandth, for frames drawn without an inset.
void expectBounds(const visage::Frame& frame, const Box& box, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(frame.x(), box.x, 1e-3);
  EXPECT_NEAR(frame.y(), box.y, 1e-3);
  EXPECT_NEAR(frame.width(), box.width, 1e-3);
  EXPECT_NEAR(frame.height(), box.height, 1e-3);
}

// At 600, u = 6: rows at 38u = 228 and 45u = 270, 6u high, and the buttons at E + u = 318 with E =
// 52u. With six footer buttons each is 84 wide and they step by 93.6 (24 + 5 × 93.6 = 492). With
// five they are 102.72 wide and step by 112.32 (24 + 4 × 112.32 = 473.28). The footer sits at 546
// = 91u.
TEST_F(InstallerWindowTest, LayoutScalesWithTheWidthAndTheFooterCount) {
  struct Case {
    const char* name;
    float size;
    bool changelog;
    std::vector<Box> rows;
    Box selectAll, install;
    std::vector<float> footerX;
    float footerY, buttonWidth;
    Box message;
  };
  // Two rows, so the action buttons sit at E + u with E = 38u + 14u.
  const Case cases[] = {
      {"600, six footer buttons", 600, true, {{24, 228, 552, 36}, {24, 270, 552, 36}}, {24, 318, 84, 30},
       {492, 318, 84, 30}, {24, 117.6f, 211.2f, 304.8f, 398.4f, 492}, 546, 84, {117.6f, 309, 364.8f, 48}},
      {"400, six footer buttons", 400, true, {{16, 152, 368, 24}, {16, 180, 368, 24}}, {16, 212, 56, 20},
       {328, 212, 56, 20}, {16, 78.4f, 140.8f, 203.2f, 265.6f, 328}, 364, 56, {78.4f, 206, 243.2f, 32}},
      {"600, five footer buttons", 600, false, {{24, 228, 552, 36}, {24, 270, 552, 36}}, {24, 318, 102.72f, 30},
       {473.28f, 318, 102.72f, 30}, {24, 136.32f, 248.64f, 360.96f, 473.28f}, 546, 102.72f,
       {136.32f, 309, 327.36f, 48}},
      {"400, five footer buttons", 400, false, {{16, 152, 368, 24}, {16, 180, 368, 24}}, {16, 212, 68.48f, 20},
       {315.52f, 212, 68.48f, 20}, {16, 90.88f, 165.76f, 240.64f, 315.52f}, 364, 68.48f,
       {90.88f, 206, 218.24f, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the window, so the window is destroyed first and the changelog is restored
    // only after it is gone.
    PayloadEdit edit;
    if (!c.changelog)
      edit.remove("CHANGELOG.md");
    auto window = openWindow(c.size);
    InstallerWindowInspector inspect{*window};
    // Half a unit: 3 at size 600, 2 at size 400.
    const float inset = c.size / 200.0f;

    // The header spans the full width and 0.36 of the height: 216 at size 600.
    expectBounds(inspect.header(), {0, 0, c.size, 0.36f * c.size}, "header");
    ASSERT_EQ(inspect.entries().size(), c.rows.size());
    for (std::size_t k = 0; k < c.rows.size(); ++k)
      expectFace(*inspect.entries()[k].row, c.rows[k], inset, "row " + std::to_string(k));
    expectFace(inspect.selectAll(), c.selectAll, inset, "Select All");
    expectFace(inspect.install(), c.install, inset, "Install");
    ASSERT_EQ(inspect.footer().size(), c.footerX.size());
    for (std::size_t i = 0; i < c.footerX.size(); ++i)
      expectFace(*inspect.footer()[i], {c.footerX[i], c.footerY, c.buttonWidth, 0.05f * c.size}, inset,
                 "footer " + std::to_string(i));
    expectBounds(inspect.message(), c.message, "status line");
    // Every overlay and the install page cover the whole window.
    for (kvinstaller::Overlay* overlay : inspect.overlays())
      expectBounds(*overlay, {0, 0, c.size, c.size}, "overlay");
    expectBounds(inspect.page(), {0, 0, c.size, c.size}, "install page");
  }
}

TEST_F(InstallerWindowTest, BuildsFooterOverlaysAndChildrenInOrder) {
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  EXPECT_EQ(window->windowTitle(), "Cindervale Installer");

  // Children in the order added: header, rows, the two buttons, the status line, the page, the
  // overlays, the footer. The page, overlays and footer are on top.
  std::vector<const visage::Frame*> expected = {&inspect.header()};
  for (auto& entry : inspect.entries())
    expected.push_back(entry.row.get());
  expected.insert(expected.end(), {&inspect.selectAll(), &inspect.install(), &inspect.message(), &inspect.page(),
                                   inspect.eula(), inspect.support(), inspect.settings(), inspect.changelog()});
  for (auto& button : inspect.footer())
    expected.push_back(button.get());
  std::vector<const visage::Frame*> children(window->children().begin(), window->children().end());
  EXPECT_EQ(children, expected);
  for (std::size_t i = 0; i < children.size(); ++i) {
    // With six footer buttons there are 17 children. The last 6 + 5 (page, four overlays, footer)
    // are on top, so onTop starts at index 17 − 11 = 6, the page.
    const bool onTop = i >= children.size() - inspect.footer().size() - 5;
    EXPECT_EQ(children[i]->isOnTop(), onTop) << "child " << i;
  }
  EXPECT_FALSE(inspect.page().isVisible());
  for (kvinstaller::Overlay* overlay : inspect.overlays())
    EXPECT_FALSE(overlay->isVisible());
  ASSERT_EQ(inspect.overlays().size(), 4u);
  EXPECT_EQ(inspect.overlays()[3], inspect.changelog());
}

TEST_F(InstallerWindowTest, RowsFollowTheArchivesInThePayloadFolder) {
  struct Case {
    const char* name;
    std::vector<const char*> removed;
    // Each archive in this list gives way to a folder of the same name, which still counts as
    // present.
    std::vector<const char*> folders;  // archives replaced by a folder of that name
    std::vector<std::string> rows;
    // Format index that receives the presets archive, or −1 when presets.zip is missing.
    int presetsFormat;
    const char* message;
  };
  const Case cases[] = {
      {"all present", {}, {}, {"VST3", "CLAP"}, 2, ""},
      {"no VST3", {"vst3.zip"}, {}, {"CLAP"}, 2, ""},
      {"a folder counts as present", {}, {"clap.zip"}, {"VST3", "CLAP"}, 2, ""},
      {"no presets", {"presets.zip"}, {}, {"VST3", "CLAP"}, -1, ""},
      {"only the presets", {"vst3.zip", "clap.zip"}, {}, {}, 2, "This installer has no payload."},
      {"nothing", {"vst3.zip", "clap.zip", "presets.zip"}, {}, {}, -1, "This installer has no payload."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadEdit edit;
    for (const char* name : c.removed)
      edit.remove(name);
    for (const char* name : c.folders)
      edit.makeFolder(name);
    auto window = openWindow();
    InstallerWindowInspector inspect{*window};
    std::vector<std::string> names;
    for (auto& entry : inspect.entries())
      names.push_back(entry.formatIndex == 0 ? "VST3" : entry.formatIndex == 1 ? "CLAP" : "?");
    EXPECT_EQ(names, c.rows);
    EXPECT_EQ(inspect.presetsFormat(), c.presetsFormat);
    expectMessageShows(*window, c.message);
    // Select All and Install stay, and with no row ticked Install has nothing to do.
    EXPECT_TRUE(inspect.selectAll().isVisible());
    // With rows present, this starts a real install of every format. With none, Install only
    // reports that nothing is selected.
    kvtest::clickFrame(*window, inspect.selectAll());
    kvtest::clickFrame(*window, inspect.install());
    if (c.rows.empty()) {
      expectMessageShows(*window, "Nothing is selected.");
      EXPECT_FALSE(inspect.busy());
    }
    // A started run is carried to its result before the window and the payload edit go away.
    if (inspect.workerJoinable())
      completeRun(inspect);
  }
}

TEST_F(InstallerWindowTest, ChangelogButtonOnlyForAReadableNonEmptyChangelog) {
  enum class Edit { None, Remove, Folder, Write };
  struct Case {
    const char* name;
    Edit edit;
    std::string text;  // with Edit::Write
    std::size_t footer;
  };
  // Only a readable changelog of at least one byte adds the sixth footer button; a missing,
  // folder-shaped or empty file gives five.
  const Case cases[] = {
      {"shipped changelog", Edit::None, "", 6},
      {"missing", Edit::Remove, "", 5},
      {"a folder in its place: unreadable", Edit::Folder, "", 5},
      {"empty", Edit::Write, "", 5},
      {"one byte", Edit::Write, "\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadEdit edit;
    if (c.edit == Edit::Remove)
      edit.remove("CHANGELOG.md");
    else if (c.edit == Edit::Folder)
      edit.makeFolder("CHANGELOG.md");
    else if (c.edit == Edit::Write)
      edit.write("CHANGELOG.md", c.text);
    auto window = openWindow();
    InstallerWindowInspector inspect{*window};
    EXPECT_EQ(inspect.footer().size(), c.footer);
    // The changelog overlay exists exactly when its button does, making four overlays instead of
    // three.
    EXPECT_EQ(inspect.changelog() != nullptr, c.footer == 6);
    EXPECT_EQ(inspect.overlays().size(), c.footer == 6 ? 4u : 3u);
  }
}

// ---- Destination settings ----

TEST_F(InstallerWindowTest, FirstStartWritesTheSettingsFileWithTheNoteFirst) {
  // Opening the window on an empty HOME is what writes the settings file.
  auto window = openWindow();
  const std::string text = kvtest::readFile(settingsFile());
  // The note must come before both path keys.
  const std::size_t note = text.find("Important_Note:=\"These are the paths");
  const std::size_t vst3 = text.find("VST3_Path=\"" + (home_ / ".vst3").string() + "\"");
  const std::size_t clap = text.find("CLAP_Path=\"" + (home_ / ".clap").string() + "\"");
  ASSERT_NE(note, std::string::npos) << text;
  ASSERT_NE(vst3, std::string::npos) << text;
  ASSERT_NE(clap, std::string::npos) << text;
  EXPECT_LT(note, vst3);
  EXPECT_LT(vst3, clap);

  InstallerWindowInspector inspect{*window};
  // Row 0 edits format 0 and row 1 format 1.
  EXPECT_EQ(inspect.folderFormats(), (std::vector<int>{0, 1}));
  // Destinations append the bundle or file name to the configured folder, and the presets (index
  // 2) go under Music/Kelvane.
  EXPECT_EQ(inspect.destination(0), home_ / ".vst3" / "Cindervale.vst3");
  EXPECT_EQ(inspect.destination(1), home_ / ".clap" / "Cindervale.clap");
  EXPECT_EQ(inspect.destination(2), presetFolder());
}

TEST_F(InstallerWindowTest, CompleteSettingsFileIsReadAndLeftAlone) {
  // The folder does not exist; it is taken as written all the same.
  const fs::path custom = root_ / "no such folder" / "vst";
  writeSettings(custom.string(), (root_ / "clap").string());
  const std::string before = kvtest::readFile(settingsFile());
  auto window = openWindow();
  // Byte for byte: with both keys present the window never rewrites the file.
  EXPECT_EQ(kvtest::readFile(settingsFile()), before);
  InstallerWindowInspector inspect{*window};
  EXPECT_EQ(inspect.destination(0), custom / "Cindervale.vst3");
  EXPECT_EQ(inspect.destination(1), root_ / "clap" / "Cindervale.clap");
  // The presets never come from the settings file.
  EXPECT_EQ(inspect.destination(2), presetFolder());
}

TEST_F(InstallerWindowTest, EmptySettingsValueIsCompletedWithoutTheNote) {
  // The empty CLAP value is filled with its default. Since the file already existed, no note is
  // added.
  writeSettings((root_ / "vst").string(), "");
  auto window = openWindow();
  const std::string text = kvtest::readFile(settingsFile());
  EXPECT_NE(text.find("VST3_Path=\"" + (root_ / "vst").string() + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("CLAP_Path=\"" + (home_ / ".clap").string() + "\""), std::string::npos) << text;
  EXPECT_EQ(text.find("Important_Note:"), std::string::npos) << text;
}

// ---- Row statuses ----

TEST_F(InstallerWindowTest, RowsShowWhatIsInstalledAndStartTickedWhenInstalled) {
  struct Case {
    const char* name;
    std::optional<std::string> clapVersion;  // nullopt: nothing installed
    std::string status;
    bool needsUpdate;
  };
  // The version this installer carries, against which installed copies are compared.
  const std::string kCarried = kvinstaller::kProductVersion;
  const Case cases[] = {
      {"not installed", std::nullopt, "Not installed", false},
      {"demo of the carried version", kCarried + "-demo", "v" + kCarried + " Demo installed", false},
      {"full edition of the carried version", kCarried, "v" + kCarried + " installed", false},
      {"older version", std::string("0.9.0"), "v0.9.0 needs update", true},
      {"older demo", std::string("0.9.0-demo"), "v0.9.0 Demo needs update", true},
      {"no marker", std::string(), "installed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Every case shares one HOME. The CLAP folder is cleared before each case, while the settings
    // file from the first window stays put.
    fs::remove_all(home_ / ".clap", ignored);
    if (c.clapVersion)
      kvtest::writeFile(clapFile(), pluginBytes(*c.clapVersion));
    auto window = openWindow();
    InstallerWindowInspector inspect{*window};
    ASSERT_EQ(inspect.entries().size(), 2u);
    // An installed format starts ticked; VST3 is never installed here, so it stays unticked.
    const bool installed = c.clapVersion.has_value();
    EXPECT_EQ(inspect.entries()[1].probe.installed, installed);
    EXPECT_EQ(inspect.entries()[1].selected, installed);
    EXPECT_FALSE(inspect.entries()[0].selected);
    expectRowShows(*window, 0, {"VST3", "Not installed", false, false});
    expectRowShows(*window, 1, {"CLAP", c.status, c.needsUpdate, installed});
    // The needs-update status has a colour of its own.
    kvtest::WindowPicture picture(*window);
    // Pixels within 2 of this colour show up only for the needs-update status.
    EXPECT_EQ(kvtest::countPixelsNear(picture, *inspect.entries()[1].row, 0xD3C55F, 2) > 0, c.needsUpdate);
  }
}

TEST_F(InstallerWindowTest, InstalledBundleWithoutMarkerReadsInstalled) {
  // A bundle holding a library with no version marker.
  kvtest::writeFile(vst3Library(), pluginBytes(""));
  auto window = openWindow();
  expectRowShows(*window, 0, {"VST3", "installed", false, true});
}

// Row clicks toggle one row, while Select All only ever ticks.
TEST_F(InstallerWindowTest, RowClicksToggleAndSelectAllOnlyTicks) {
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  auto ticks = [&] {
    return std::vector<bool>{inspect.entries()[0].selected, inspect.entries()[1].selected};
  };
  ASSERT_EQ(ticks(), (std::vector<bool>{false, false}));
  kvtest::clickFrame(*window, *inspect.entries()[1].row);
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true}));
  expectRowShows(*window, 1, {"CLAP", "Not installed", false, true});
  kvtest::clickFrame(*window, *inspect.entries()[1].row);
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false}));
  // With row 0 now ticked, Select All ticks the rest, and a second Select All leaves every row
  // ticked.
  kvtest::clickFrame(*window, *inspect.entries()[0].row);
  kvtest::clickFrame(*window, inspect.selectAll());
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true}));
  kvtest::clickFrame(*window, inspect.selectAll());
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true}));
}

// ---- Overlays and the footer ----

TEST_F(InstallerWindowTest, FooterShowsOneOverlayAtATimeAboveTheRows) {
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  auto& footer = inspect.footer();
  ASSERT_EQ(footer.size(), 6u);
  struct Step {
    std::size_t button;
    kvinstaller::Overlay* shown;
  };
  // Footer indices: 0 EULA, 3 support, 4 settings, 5 changelog. Returning to 0 shows that a click
  // switches overlays rather than stacking them.
  const Step steps[] = {{0, inspect.eula()}, {3, inspect.support()}, {4, inspect.settings()},
                        {5, inspect.changelog()}, {0, inspect.eula()}};
  for (const Step& step : steps) {
    kvtest::clickFrame(*window, *footer[step.button]);
    for (kvinstaller::Overlay* overlay : inspect.overlays())
      EXPECT_EQ(overlay->isVisible(), overlay == step.shown) << "after footer button " << step.button;
  }
  // The overlay takes a click on the rows' area.
  kvtest::clickFrame(*window, *inspect.entries()[0].row);
  EXPECT_FALSE(inspect.entries()[0].selected);
}

// A fake URL opener on PATH that writes each address it is given to a file.
class FakeOpener {
 public:
  // The bin folder comes first on PATH, so a program looked up by the name xdg-open finds this
  // script. It appends its first argument as one line to opened.txt. PATH is restored when the
  // object goes.
  explicit FakeOpener(const fs::path& folder)
      : log_(folder / "opened.txt"), path_("PATH", (folder / "bin").string() + ":/usr/bin:/bin") {
    const fs::path script = folder / "bin" / "xdg-open";
    kvtest::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
    // owner_all makes the script executable.
    fs::permissions(script, fs::perms::owner_all);
  }
  // The addresses opened so far, once `count` of them have arrived (or after a generous wait).
  std::vector<std::string> waitFor(std::size_t count) const {
    // Rereads the whole log on each pass. A line without its newline is not counted yet. After 20
    // s it returns whatever has arrived, and the caller checks the count.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      lines.clear();
      std::string text = kvtest::readFile(log_);
      // Splits on '\n'; text after the last newline is left out.
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
      if (lines.size() >= count)
        break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

 private:
  fs::path log_;
  kvtest::ScopedEnv path_;
};

// The four ways out, each through its button: the footer's "Manual" and "Website", and the support
// overlay's chat and "E-mail" buttons. The footer stays usable over the overlay, and a second click
// opens the address again.
TEST_F(InstallerWindowTest, ManualWebsiteChatAndSupportMailGoToTheUrlOpener) {
  FakeOpener opener(root_.path());
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  kvinstaller::SupportOverlayInspector support{*inspect.support()};
  // The address is built from the product name, the carried version and the system description, as
  // the window should build it.
  const std::string mail =
      kvinstaller::supportMailAddress("Cindervale", kvinstaller::kProductVersion, kvinstaller::platform::systemDescription());

  struct Step {
    const char* name;
    std::vector<const visage::Frame*> clicks;  // the last one opens the address
    std::string address;
  };
  const Step steps[] = {
      {"Manual", {inspect.footer()[1].get()}, kvinstaller::manualAddress()},
      {"Website", {inspect.footer()[2].get()}, kvinstaller::websiteAddress()},
      {"Discord", {inspect.footer()[3].get(), &support.discordButton()}, kvinstaller::chatAddress()},
      {"E-mail", {&support.emailButton()}, mail},
      {"Manual over the support overlay", {inspect.footer()[1].get()}, kvinstaller::manualAddress()},
  };
  // The log is never cleared, so step k expects k lines and checks only the last.
  std::size_t count = 0;
  for (const Step& step : steps) {
    for (const visage::Frame* frame : step.clicks)
      kvtest::clickFrame(*window, *frame);
    std::vector<std::string> opened = opener.waitFor(++count);
    ASSERT_EQ(opened.size(), count) << step.name;
    EXPECT_EQ(opened.back(), step.address) << step.name;
  }
  // Clicking Manual over the support overlay leaves that overlay up.
  EXPECT_TRUE(inspect.support()->isVisible());
}

// ---- The install run ----

TEST_F(InstallerWindowTest, SuccessfulInstallThroughClicks) {
  // A user preset that the install must leave as it is.
  kvtest::writeFile(presetFolder() / "User" / "Default.kvpreset", "my own sound");
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  kvtest::clickFrame(*window, inspect.selectAll());
  kvtest::clickFrame(*window, inspect.install());

  // Right after the click the run is busy, its poll timer runs, and the rows and buttons are
  // disabled.
  EXPECT_TRUE(inspect.busy());
  EXPECT_TRUE(window->isTimerRunning());
  expectMessageShows(*window, "Installing...");
  for (auto& entry : inspect.entries())
    EXPECT_FALSE(entry.row->isEnabled());
  EXPECT_FALSE(inspect.selectAll().isEnabled());
  EXPECT_FALSE(inspect.install().isEnabled());

  // Clicks while busy change nothing.
  kvtest::clickFrame(*window, *inspect.entries()[0].row);
  kvtest::clickFrame(*window, inspect.install());
  EXPECT_TRUE(inspect.entries()[0].selected);
  EXPECT_TRUE(inspect.busy());

  completeRun(inspect);
  EXPECT_TRUE(inspect.installed());
  EXPECT_TRUE(fs::is_regular_file(vst3Library()));
  EXPECT_TRUE(fs::is_regular_file(clapFile()));
  EXPECT_TRUE(fs::is_directory(presetFolder() / "Factory"));
  EXPECT_EQ(kvtest::readFile(presetFolder() / "User" / "Default.kvpreset"), "my own sound");
  // Probes read the installed copies back as demos of the carried version.
  for (auto& entry : inspect.entries()) {
    EXPECT_EQ(entry.probe.version, kvinstaller::kProductVersion);
    EXPECT_TRUE(entry.probe.isDemo);
    EXPECT_FALSE(entry.row->isVisible());
    EXPECT_TRUE(entry.row->isEnabled());
  }
  EXPECT_FALSE(inspect.selectAll().isVisible());
  EXPECT_FALSE(inspect.install().isVisible());
  EXPECT_EQ(inspect.pageState(), InstallPage::State::Succeeded);
  EXPECT_EQ(inspect.page().messageText(), "Cindervale is now installed and ready to use.");
  EXPECT_TRUE(inspect.page().isVisible());
  EXPECT_FALSE(window->isTimerRunning());
  // The run removes its staging folder under TMPDIR.
  EXPECT_TRUE(fs::is_empty(tmp_)) << "a staging folder was left behind";

  // The rows are hidden; probe what they would show by making them visible again.
  inspect.page().setVisible(false);
  {
    // Under the page: "Success!" in the window's own draw, and an empty status line (clearing it
    // again changes no pixel).
    kvtest::WindowPicture before(*window);
    // A band from 45u to 65u down and from 4u to 96u across, where "Success!" is drawn; more than
    // 100 pixels close to this grey count as the title.
    const float u = window->width() / 100.0f;
    const visage::IntRect title{static_cast<int>(4 * u), static_cast<int>(45 * u), static_cast<int>(96 * u),
                                static_cast<int>(65 * u)};
    EXPECT_GT(kvtest::countPixelsNear(before, title, 0xE0E0E0, 2), 100);
    // If the status line had shown anything, clearing it would change pixels.
    window->setMessage("");
    kvtest::WindowPicture after(*window);
    EXPECT_TRUE(kvtest::samePictures(before, after));
  }
  for (auto& entry : inspect.entries())
    entry.row->setVisible(true);
  const std::string status = std::string("v") + kvinstaller::kProductVersion + " Demo installed";
  expectRowShows(*window, 0, {"VST3", status, false, true});
  expectRowShows(*window, 1, {"CLAP", status, false, true});
}

TEST_F(InstallerWindowTest, PageStaysUpTwoAndAHalfSecondsBeforeTheResult) {
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  // Only the CLAP row is ticked.
  kvtest::clickFrame(*window, *inspect.entries()[1].row);
  kvtest::clickFrame(*window, inspect.install());
  ASSERT_TRUE(waitForJob(inspect)) << "the install job did not end";
  ASSERT_TRUE(inspect.started());
  // The worker has finished, but the page is raised only by a poll on the frozen clock.
  EXPECT_FALSE(inspect.page().isVisible()) << "raised before a tick saw the start";

  // The first tick raises the page and joins the worker, but keeps the result back.
  visage::Clock::advance(50ms);
  visage::EventTimer::fireDueTimers();
  EXPECT_TRUE(inspect.page().isVisible());
  EXPECT_FALSE(inspect.workerJoinable());
  EXPECT_EQ(inspect.pageState(), InstallPage::State::Running);
  EXPECT_TRUE(inspect.busy());

  // 2450 ms after the raising tick: still short of 2.5 s, so the result is held back.
  visage::Clock::advance(2450ms);
  visage::EventTimer::fireDueTimers();
  EXPECT_TRUE(inspect.busy()) << "applied before 2.5 s";
  EXPECT_FALSE(inspect.installed());

  // This brings the total to 2500 ms after the raise, and the result is applied.
  visage::Clock::advance(50ms);
  visage::EventTimer::fireDueTimers();
  EXPECT_FALSE(inspect.busy());
  EXPECT_TRUE(inspect.installed());
  EXPECT_EQ(inspect.pageState(), InstallPage::State::Succeeded);
}

TEST_F(InstallerWindowTest, FailureInTheScriptShowsItsMessageOnThePageAndTheStatusLine) {
  // A regular file set as the VST3 folder makes the install fail, and its message names that path.
  kvtest::writeFile(root_ / "a file", "not a folder");
  writeSettings((root_ / "a file").string(), (home_ / ".clap").string());
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  kvtest::clickFrame(*window, inspect.selectAll());
  kvtest::clickFrame(*window, inspect.install());
  completeRun(inspect);

  EXPECT_TRUE(inspect.started());
  EXPECT_FALSE(inspect.installed());
  const std::string failure = inspect.resultMessage();
  EXPECT_NE(failure, "");
  EXPECT_NE(failure.find((root_ / "a file").string()), std::string::npos) << failure;
  EXPECT_EQ(inspect.pageState(), InstallPage::State::Failed);
  EXPECT_EQ(inspect.page().statusText(), failure);
  // The failed run leaves the file that stood in the folder's place untouched.
  EXPECT_EQ(kvtest::readFile(root_ / "a file"), "not a folder");
  // The controls are enabled again, under the page.
  EXPECT_TRUE(inspect.install().isEnabled());
  EXPECT_TRUE(inspect.install().isVisible());
  inspect.page().setVisible(false);
  expectMessageShows(*window, failure);
}

TEST_F(InstallerWindowTest, FailureBeforeTheStartRaisesThePageAtOnceWithoutTheMinimumTime) {
  // No staging folder can be made under a TMPDIR that is a regular file.
  kvtest::writeFile(root_ / "tmpfile", "");
  // Replaces the fixture's TMPDIR for this test only and is restored before the fixture's own.
  kvtest::ScopedEnv tmp("TMPDIR", (root_ / "tmpfile").string());
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  // The single 50 ms poll already shows the failure, with no 2.5 s wait.
  installEverythingAndPoll(*window, inspect);

  EXPECT_FALSE(inspect.busy());
  EXPECT_TRUE(inspect.page().isVisible());
  EXPECT_EQ(inspect.pageState(), InstallPage::State::Failed);
  EXPECT_NE(inspect.page().statusText(), "");
  EXPECT_FALSE(fs::exists(vst3Bundle()));
}

TEST_F(InstallerWindowTest, AnotherInstallRunningIsReportedWithoutStartingAndChangesNothing) {
  // A run that finds another one holding the lock fails before the start: the page comes up in
  // its failure state at once, and the status line says why.
  const fs::path lock = kvclap::productRoot("Cindervale") / ".install.lock";
  fs::create_directories(lock.parent_path());
  bool busy = false;
  std::string error;
  // The test holds the product's install lock for its whole length, so the window's run finds it
  // taken.
  kvinstaller::platform::UniqueFd held = kvinstaller::platform::lockFile(lock, false, busy, error);
  ASSERT_TRUE(held.valid()) << error;
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  // The run fails before it starts.
  installEverythingAndPoll(*window, inspect);

  const std::string message = "Another install of Cindervale is running.";
  EXPECT_FALSE(inspect.busy());
  EXPECT_EQ(inspect.pageState(), InstallPage::State::Failed);
  EXPECT_EQ(inspect.page().statusText(), message);
  inspect.page().setVisible(false);
  expectMessageShows(*window, message);
  EXPECT_FALSE(fs::exists(vst3Bundle()));
  EXPECT_FALSE(fs::exists(clapFile()));
  EXPECT_FALSE(fs::exists(presetFolder()));
}

TEST_F(InstallerWindowTest, ASuccessWithANoteShowsItBesideTheSuccess) {
  // An old copy that could not be removed does not make the install a failure, but the user is
  // told where it is.
  const std::string note =
      "Could not remove the old copy " + (home_ / ".vst3" / "Cindervale.vst3.kvold.Ab12Cd").string() + ".";
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  // Applies a result directly, with no install run.
  inspect.applyResult(kvinstaller::InstallStatus::Succeeded, note);

  EXPECT_TRUE(inspect.installed());
  EXPECT_EQ(inspect.pageState(), InstallPage::State::Succeeded);
  // The note follows the success message after one space.
  EXPECT_EQ(inspect.page().messageText(), "Cindervale is now installed and ready to use. " + note);
}

TEST_F(InstallerWindowTest, NothingSelectedStartsNothing) {
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  // No row is ticked.
  kvtest::clickFrame(*window, inspect.install());
  expectMessageShows(*window, "Nothing is selected.");
  EXPECT_FALSE(inspect.busy());
  EXPECT_FALSE(inspect.workerJoinable());
  EXPECT_FALSE(window->isTimerRunning());
  // Presets are never installed on their own.
  EXPECT_FALSE(fs::exists(presetFolder())) << "the presets were installed on their own";
}

// A relative folder would install into the working folder. Without HOME every default folder is
// relative and the home folder is the cause; with HOME set, a relative folder in the shared file
// is named instead.
TEST_F(InstallerWindowTest, ARelativeFolderFailsBeforeTouchingTheWorkingFolderAndNamesItsCause) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string vst3Setting;
    std::string message;
  };
  const Case cases[] = {
      {"HOME unset", std::nullopt, "", "Could not find your home folder."},
      {"HOME empty", "", "", "Could not find your home folder."},
      {"a relative VST3 folder", home_.string(), "relative/vst3", "The VST3 folder \"relative/vst3\" is not a full path."},
  };
  // The working folder is restored after each case, so later cases and tests are unaffected.
  const fs::path previous = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh, empty working folder per case, named after the case; it must stay empty.
    const fs::path cwd = root_ / "cwd" / c.name;
    fs::create_directories(cwd);
    fs::current_path(cwd);
    {
      // Only the third case writes the file. The first two run with HOME unset or empty, so the
      // file under home_ is not where the window looks.
      if (!c.vst3Setting.empty())
        writeSettings(c.vst3Setting, (home_ / ".clap").string());
      // nullopt unsets HOME; the inner block restores it and destroys the window before the checks
      // below.
      kvtest::ScopedEnv home("HOME", c.home);
      auto window = openWindow();
      InstallerWindowInspector inspect{*window};
      kvtest::clickFrame(*window, inspect.selectAll());
      kvtest::clickFrame(*window, inspect.install());
      completeRun(inspect);
      EXPECT_EQ(inspect.pageState(), InstallPage::State::Failed);
      EXPECT_EQ(inspect.page().statusText(), c.message);
      // The run fails while checking folders, before it starts.
      EXPECT_FALSE(inspect.started());
      inspect.page().setVisible(false);
      expectMessageShows(*window, c.message);
    }
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(cwd));
    // One bad folder fails the whole run, so CLAP is not installed either.
    EXPECT_FALSE(fs::exists(clapFile())) << "the other format was installed";
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

TEST_F(InstallerWindowTest, ClosingDuringAnInstallWaitsForTheJob) {
  {
    // The window is destroyed at the end of this block while the run is still busy; its destructor
    // waits for the job.
    auto window = openWindow();
    InstallerWindowInspector inspect{*window};
    kvtest::clickFrame(*window, inspect.selectAll());
    kvtest::clickFrame(*window, inspect.install());
    ASSERT_TRUE(inspect.busy());
  }
  // The job had returned by the time the window was gone: everything is in place and the staging
  // folder removed.
  EXPECT_TRUE(fs::is_regular_file(vst3Library()));
  EXPECT_TRUE(fs::is_regular_file(clapFile()));
  EXPECT_TRUE(fs::is_directory(presetFolder() / "Factory"));
  EXPECT_TRUE(fs::is_empty(tmp_));
  // Destroying the window also cancels its poll timer, leaving none due.
  EXPECT_EQ(visage::EventTimer::nextDueTime(), visage::Clock::TimePoint::max()) << "a timer outlived the window";
}

TEST_F(InstallerWindowTest, FooterStaysUsableOverTheInstallPage) {
  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  kvtest::clickFrame(*window, inspect.selectAll());
  kvtest::clickFrame(*window, inspect.install());
  completeRun(inspect);
  ASSERT_TRUE(inspect.page().isVisible());
  // The footer's EULA button works over the finished install page.
  kvtest::clickFrame(*window, *inspect.footer()[0]);
  EXPECT_TRUE(inspect.eula()->isVisible());
  // The overlay lies above the page; hiding it shows the page again.
  inspect.eula()->setVisible(false);
  EXPECT_TRUE(inspect.page().isVisible());
}

}  // namespace
