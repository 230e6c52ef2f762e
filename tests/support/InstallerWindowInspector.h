#pragma once

#include "interface/InstallerWindow.h"
#include "support/ControlInspectors.h"

namespace kvinstaller {

// What the window tests read of the window's members (and the few private steps they call
// directly). Header only: it is compiled into the interface tests, never into the program.
struct InstallerWindowInspector {
  InstallerWindow& window;

  std::vector<InstallerWindow::FormatEntry>& entries() { return window.entries; }
  const std::vector<std::filesystem::path>& folders() { return window.folders; }
  const std::vector<int>& folderFormats() { return window.folderFormats; }
  int presetsFormat() { return window.presetsFormat; }
  std::filesystem::path destination(int formatIndex) { return window.destination(formatIndex); }

  HeaderBar& header() { return *window.header; }
  IconButton& selectAll() { return window.selectAllButton; }
  IconButton& install() { return window.installButton; }
  std::vector<std::unique_ptr<IconButton>>& footer() { return window.linkButtons; }
  TextBlock& message() { return window.message; }
  InstallPage& page() { return *window.installPage; }
  InstallPage::State pageState() { return InstallPageInspector{*window.installPage}.state(); }
  const std::vector<Overlay*>& overlays() { return window.overlays; }
  Overlay* eula() { return window.eulaOverlay.get(); }
  SupportOverlay* support() { return window.supportOverlay.get(); }
  SettingsOverlay* settings() { return window.settingsOverlay.get(); }
  Overlay* changelog() { return window.changelogOverlay.get(); }

  bool busy() { return window.busy; }
  bool installed() { return window.installed; }
  bool workerJoinable() { return window.worker.joinable(); }
  bool started() { return window.started.load(); }
  bool finished() { return window.finished.load(); }
  const std::string& resultMessage() { return window.resultMessage; }

  void browseFolder(int row) { window.browseFolder(row); }
  // Applies a job's result as the run does once its worker has ended.
  void applyResult(InstallStatus status, std::string message) {
    window.resultStatus = status;
    window.resultMessage = std::move(message);
    window.finishInstall();
  }
};

}  // namespace kvinstaller
