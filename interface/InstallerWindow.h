#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Formats.h"
#include "engine/InstallJob.h"
#include "engine/PluginKeeperSettings.h"
#include "interface/Controls.h"
#include "interface/HeaderBar.h"
#include "interface/InstallPage.h"
#include "interface/NoDisplayNotice.h"
#include "interface/Overlays.h"
#include "interface/ProductIdentity.h"
#include "interface/SettingsOverlay.h"
#include "interface/SupportOverlay.h"
#include "toolkit/ApplicationWindow.h"
#include "toolkit/EventTimer.h"

namespace kvinstaller {

// The installer's one window. It owns every piece of the interface and the data the interface
// shows: the format table, the shared destination settings, one destination folder per format,
// one row per installable format, the header bar, the action buttons, the status line, the
// footer, the four overlays and the install page, and the install worker thread.
//
// Everything runs on the interface thread, apart from the install worker, which touches only
// `started`, `finished`, `resultStatus` and `resultMessage`.
class InstallerWindow : public visage::ApplicationWindow, public visage::EventTimer {
 public:
  // One row of the window: a format whose archive the installer carries.
  struct FormatEntry {
    int formatIndex = 0;
    FormatProbe probe;
    bool selected = false;  // always set together with the row's indicator
    std::unique_ptr<FormatRow> row;
  };

  // Writes the payload folder, loads or completes the settings file and builds the window.
  // Works without a display too: everything is built, nothing is shown.
  InstallerWindow();
  // Stops the poll and waits for a running install job to return; its result is not applied.
  ~InstallerWindow() override;

  // The product name followed by " Installer".
  std::string windowTitle() const { return productName + " Installer"; }
  // What the start did to the shared settings file.
  SettingsWrite settingsFileWrite() const { return settingsWrite; }

  // Hides every other overlay and shows `overlay` over all of the content (the centred square).
  void showOverlay(Overlay* overlay);
  // The status line's text.
  void setMessage(const std::string& text);

  void draw(visage::Canvas& canvas) override;
  void resized() override;
  // The install run's 50 ms poll.
  void timerCallback() override;

 private:
  friend struct InstallerWindowInspector;  // tests read the members through it

  // Destination folders and row statuses.
  void loadFolders();
  std::filesystem::path destination(int formatIndex) const;
  void refresh();

  // The install run.
  void startInstall();
  void setBusy(bool busy);
  void showInstallPage();
  void finishInstall();

  // Choosing a destination folder for a settings-overlay row.
  void browseFolder(int row);
  // Hands a prepared support mail to the desktop's mail program.
  void mailSupport();

  // Where the window's content lies: the largest square centred in the window, in window units.
  struct Square {
    float x = 0.0f;
    float y = 0.0f;
    float side = 0.0f;
  };
  Square content() const;

  void buildRows();
  void buildOverlays();
  void buildFooter();
  void addFooterButton(IconButton::Icon icon, std::string label, std::function<void()> action);

  const std::string productName = "Cindervale";
  const std::string productVersion = kProductVersion;
  std::filesystem::path payloadFolder;
  PluginKeeperSettings settings;
  SettingsWrite settingsWrite = SettingsWrite::Unchanged;
  std::vector<Format> formats;
  std::vector<std::filesystem::path> folders;
  std::vector<int> folderFormats;
  std::vector<FormatEntry> entries;
  int presetsFormat = -1;
  std::unique_ptr<HeaderBar> header;
  IconButton selectAllButton;
  IconButton installButton;
  std::vector<std::unique_ptr<IconButton>> linkButtons;
  TextBlock message;
  std::unique_ptr<TextOverlay> eulaOverlay;
  std::unique_ptr<SupportOverlay> supportOverlay;
  std::unique_ptr<SettingsOverlay> settingsOverlay;
  std::unique_ptr<ChangelogOverlay> changelogOverlay;
  std::vector<Overlay*> overlays;
  std::unique_ptr<InstallPage> installPage;
  bool busy = false;
  bool installed = false;
  std::thread worker;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  InstallStatus resultStatus = InstallStatus::Failed;
  std::string resultMessage;
};

}  // namespace kvinstaller
