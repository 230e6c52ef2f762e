#include "interface/InstallerWindow.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>

#include "platform/FileBytes.h"
#include "engine/kv_Paths.h"
#include "interface/Eula.h"
#include "interface/GuardedInstall.h"
#include "interface/RowStatus.h"
#include "interface/SupportMail.h"
#include "platform/Platform.h"
#include "toolkit/Canvas.h"

namespace kvinstaller {
namespace {

constexpr int kPollMilliseconds = 50;
// Once raised, the install page stays up at least this long, so the run never flickers past.
constexpr double kMinimumPageSeconds = 2.5;

constexpr const char* kSettingsNote =
    "These are the paths that all Kelvane installers will use for their respective formats. Edit "
    "them to personal taste, but keep in mind that some formats have specific homes. Use this "
    "feature at your own risk; follow the naming and separator conventions exactly as you see "
    "them, or you could end up with unintended consequences. If you delete this file, the next "
    "time you run the Plugin Keeper for any KV product, a new one with the default locations "
    "will be written.";

// Any kind of entry counts (a folder too); an error counts as absence.
bool isPresent(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(path, error));
}

}  // namespace

InstallerWindow::InstallerWindow()
    : payloadFolder(platform::payloadDirectory()),
      formats(platformFormats()),
      selectAllButton(IconButton::Icon::SelectAll, "Select All"),
      installButton(IconButton::Icon::Install, "Install") {
  // Taskbars group the window by these; the instance is the program's own name.
  std::string program = productName + "-installer";
  std::transform(program.begin(), program.end(), program.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  setWindowClass(program, productName + "-installer");

  loadFolders();

  std::string subtitle = "v" + productVersion + " Demo" + " for " + platform::name();
  header = std::make_unique<HeaderBar>(subtitle, std::string("pluginKeeper v") + kInstallerVersion);
  addChild(header.get());

  buildRows();
  refresh();
  for (FormatEntry& entry : entries) {
    entry.selected = entry.probe.installed;
    entry.row->setSelected(entry.selected);
  }

  addChild(&selectAllButton);
  selectAllButton.onClick = [this] {
    for (FormatEntry& entry : entries) {
      entry.selected = true;
      entry.row->setSelected(true);
    }
  };
  addChild(&installButton);
  installButton.onClick = [this] { startInstall(); };

  addChild(&message);
  message.setColor(0xFF8C8C8C);
  message.setJustification(visage::Font::kCenter);

  installPage = std::make_unique<InstallPage>();
  addChild(installPage.get(), false);
  installPage->setOnTop(true);

  buildOverlays();
  buildFooter();

  if (entries.empty())
    setMessage("This installer has no payload.");
}

InstallerWindow::~InstallerWindow() {
  stopTimer();
  // The worker writes into this window until it has finished: wait for it before anything goes.
  if (worker.joinable())
    worker.join();
}

void InstallerWindow::buildRows() {
  for (std::size_t j = 0; j < formats.size(); ++j) {
    const Format& format = formats[j];
    if (payloadFolder.empty() || !isPresent(payloadFolder / format.archiveName))
      continue;
    if (format.extension.empty()) {
      presetsFormat = static_cast<int>(j);
      continue;
    }
    FormatEntry entry;
    entry.formatIndex = static_cast<int>(j);
    entry.row = std::make_unique<FormatRow>();
    entry.row->setName(format.name);
    addChild(entry.row.get());
    const std::size_t index = entries.size();
    entry.row->onClick = [this, index] {
      FormatEntry& clicked = entries[index];
      clicked.selected = !clicked.selected;
      clicked.row->setSelected(clicked.selected);
    };
    entries.push_back(std::move(entry));
  }
}

void InstallerWindow::buildOverlays() {
  eulaOverlay = std::make_unique<TextOverlay>("License Agreement", kEula);

  supportOverlay = std::make_unique<SupportOverlay>(kInstallerVersion);
  supportOverlay->onDiscord = [] { platform::openUrl(chatAddress()); };
  supportOverlay->onEmail = [this] { mailSupport(); };

  settingsOverlay = std::make_unique<SettingsOverlay>();
  for (int index : folderFormats)
    settingsOverlay->addRow(formats[static_cast<std::size_t>(index)].name,
                            folders[static_cast<std::size_t>(index)].string());
  settingsOverlay->onBrowse = [this](int row) { browseFolder(row); };

  // Byte for byte; a changelog that cannot be read is left out like a missing one.
  std::string changelog;
  std::string ignored;
  if (!payloadFolder.empty() && !platform::readFileBytes(payloadFolder / "CHANGELOG.md", changelog, ignored))
    changelog.clear();
  if (!changelog.empty())
    changelogOverlay = std::make_unique<ChangelogOverlay>("Changelog - " + productName, changelog);

  Overlay* present[] = {eulaOverlay.get(), supportOverlay.get(), settingsOverlay.get(), changelogOverlay.get()};
  for (Overlay* overlay : present) {
    if (!overlay)
      continue;
    addChild(overlay, false);
    overlay->setOnTop(true);
    overlays.push_back(overlay);
  }
}

void InstallerWindow::addFooterButton(IconButton::Icon icon, std::string label, std::function<void()> action) {
  auto button = std::make_unique<IconButton>(icon, std::move(label));
  button->onClick = std::move(action);
  addChild(button.get());
  button->setOnTop(true);
  linkButtons.push_back(std::move(button));
}

void InstallerWindow::buildFooter() {
  using Icon = IconButton::Icon;
  addFooterButton(Icon::Eula, "EULA", [this] { showOverlay(eulaOverlay.get()); });
  addFooterButton(Icon::Manual, "Manual", [] { platform::openUrl(manualAddress()); });
  addFooterButton(Icon::Web, "Website", [] { platform::openUrl(websiteAddress()); });
  addFooterButton(Icon::Support, "Support", [this] { showOverlay(supportOverlay.get()); });
  addFooterButton(Icon::Settings, "Settings", [this] { showOverlay(settingsOverlay.get()); });
  if (changelogOverlay)
    addFooterButton(Icon::Changes, "Changes", [this] { showOverlay(changelogOverlay.get()); });
}

void InstallerWindow::showOverlay(Overlay* overlay) {
  for (Overlay* other : overlays) {
    if (other != overlay)
      other->setVisible(false);
  }
  if (!overlay)
    return;
  const Square square = content();
  overlay->setBounds(square.x, square.y, square.side, square.side);
  overlay->setVisible(true);
}

void InstallerWindow::setMessage(const std::string& text) {
  message.setText(text);
}

InstallerWindow::Square InstallerWindow::content() const {
  const float side = std::min(width(), height());
  return {(width() - side) / 2.0f, (height() - side) / 2.0f, side};
}

// The window is meant to be square. When a window manager imposes another shape (maximising
// ignores the aspect hint), everything is laid out in the largest centred square, so that no
// control falls outside the window; the window's own ground fills the rest. All positions are
// in units of one hundredth of the square's side.
void InstallerWindow::resized() {
  const Square square = content();
  const float x = square.x;
  const float y = square.y;
  const float u = square.side / 100.0f;
  const float n = static_cast<float>(entries.size());
  const float m = static_cast<float>(linkButtons.size());
  const float rowsEnd = 38.0f * u + 7.0f * u * n;
  const float gap = 1.6f * u;
  const float buttonWidth = (92.0f * u - (m - 1.0f) * gap) / m;
  const float inset = 0.5f * u;

  if (header)
    header->setBounds(x, y, square.side, 36.0f * u);

  for (std::size_t k = 0; k < entries.size(); ++k) {
    FormatRow& row = *entries[k].row;
    row.setFontSize(2.8f * u);
    row.setRounding(1.2f * u);
    row.setFaceBounds(x + 4.0f * u, y + 38.0f * u + 7.0f * u * static_cast<float>(k), 92.0f * u, 6.0f * u, inset);
  }

  for (IconButton* button : {&selectAllButton, &installButton}) {
    button->setFontSize(2.2f * u);
    button->setRounding(1.2f * u);
  }
  selectAllButton.setFaceBounds(x + 4.0f * u, y + rowsEnd + u, buttonWidth, 5.0f * u, inset);
  installButton.setFaceBounds(x + 96.0f * u - buttonWidth, y + rowsEnd + u, buttonWidth, 5.0f * u, inset);

  for (std::size_t i = 0; i < linkButtons.size(); ++i) {
    IconButton& button = *linkButtons[i];
    button.setFontSize(2.2f * u);
    button.setRounding(1.2f * u);
    button.setFaceBounds(x + 4.0f * u + static_cast<float>(i) * (buttonWidth + gap), y + 91.0f * u, buttonWidth,
                         5.0f * u, inset);
  }

  message.setFontSize(2.4f * u);
  message.setBounds(x + 4.0f * u + buttonWidth + gap, y + rowsEnd - 0.5f * u,
                    92.0f * u - 2.0f * (buttonWidth + gap), 8.0f * u);

  for (Overlay* overlay : overlays)
    overlay->setBounds(x, y, square.side, square.side);
  if (installPage)
    installPage->setBounds(x, y, square.side, square.side);
}

void InstallerWindow::draw(visage::Canvas& canvas) {
  canvas.setColor(0xFF111111);
  canvas.fill(0.0f, 0.0f, width(), height());
  if (!installed)
    return;
  const Square square = content();
  const float u = square.side / 100.0f;
  canvas.setColor(0xFFE0E0E0);
  canvas.text(U"Success!", uiFont(8.0f * u, dpiScale()), visage::Font::kCenter, square.x + 4.0f * u,
              square.y + 45.0f * u, 92.0f * u, 20.0f * u);
}

// ---- Destination folders and row statuses ----

void InstallerWindow::loadFolders() {
  bool changed = false;
  if (!settings.load(PluginKeeperSettings::defaultFile())) {
    // Set before any destination key, so that a file written anew lists it first.
    settings.set("Important_Note:", kSettingsNote);
    changed = true;
  }
  folders.assign(formats.size(), std::filesystem::path());
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const Format& format = formats[i];
    if (format.extension.empty()) {
      folders[i] = kvclap::presetRoot(productName);
      continue;
    }
    if (settings.get(format.settingsKey).empty()) {
      settings.set(format.settingsKey, format.defaultFolder.string());
      changed = true;
    }
    folders[i] = std::filesystem::path(settings.get(format.settingsKey));
    folderFormats.push_back(static_cast<int>(i));
  }
  // A failure is not shown in the window: the next start tries again.
  if (changed)
    settingsWrite = settings.save() ? SettingsWrite::Written : SettingsWrite::Failed;
}

std::filesystem::path InstallerWindow::destination(int formatIndex) const {
  const auto index = static_cast<std::size_t>(formatIndex);
  const Format& format = formats[index];
  if (format.extension.empty())
    return folders[index];
  return folders[index] / (productName + format.extension);
}

void InstallerWindow::refresh() {
  for (FormatEntry& entry : entries) {
    const Format& format = formats[static_cast<std::size_t>(entry.formatIndex)];
    entry.probe = probeFormat(format, destination(entry.formatIndex), productVersion);
    entry.row->setStatus(rowStatusText(entry.probe));
    entry.row->setNeedsUpdate(entry.probe.needsUpdate);
  }
  redraw();
}

// ---- The install run ----
//
//   state    | entered when                  | what holds
//   idle     | the window is built           | busy false, timer stopped, no worker
//   running  | startInstall made an item     | busy true, controls disabled, timer at 50 ms, worker runs
//   shown    | a tick sees `started`         | page visible, running, its clock started
//   ending   | a tick sees `finished`        | worker joined; ticks wait until the page has been up 2.5 s
//   applied  | finishInstall ran             | timer stopped, busy false, page shows the outcome
//
// The worker shares only `started`, `finished` and the two result fields with the window; the
// result fields are written before the release store of `finished` and read only after the join.

void InstallerWindow::startInstall() {
  if (busy)
    return;

  std::vector<InstallItem> items;
  std::vector<InstallFolder> itemFolders;  // where each item goes, as the user named it
  for (const FormatEntry& entry : entries) {
    if (!entry.selected)
      continue;
    const Format& format = formats[static_cast<std::size_t>(entry.formatIndex)];
    itemFolders.push_back({format.name, folders[static_cast<std::size_t>(entry.formatIndex)]});
    InstallItem item;
    item.payloadName = format.archiveName;
    item.archive = payloadFolder / format.archiveName;
    item.destination = destination(entry.formatIndex);
    if (!format.extension.empty())
      item.bundleName = productName + format.extension;
    items.push_back(std::move(item));
  }
  if (items.empty()) {
    setMessage("Nothing is selected.");
    return;
  }
  if (presetsFormat >= 0) {
    const Format& presets = formats[static_cast<std::size_t>(presetsFormat)];
    InstallItem item;
    item.payloadName = presets.archiveName;
    item.archive = payloadFolder / presets.archiveName;
    item.destination = destination(presetsFormat);
    item.preserve.push_back(std::filesystem::path("User") / "Default.kvpreset");
    itemFolders.push_back({"", item.destination});
    items.push_back(std::move(item));
  }
  // Read here, on this thread: the worker only hands the refusal back as the job's failure, so
  // that it shows like any other failure before the start.
  std::string refusal = installFolderProblem(kvclap::homeFolder(), itemFolders);

  setMessage("Installing...");
  setBusy(true);
  started.store(false);
  finished.store(false);
  try {
    worker = std::thread([this, items = std::move(items), refusal = std::move(refusal)] {
      InstallResult result{InstallStatus::Failed, refusal};
      if (refusal.empty())
        result = runGuardedInstall(items, [this] { started.store(true, std::memory_order_release); });
      resultStatus = result.status;
      resultMessage = std::move(result.message);
      finished.store(true, std::memory_order_release);
    });
  } catch (const std::exception& error) {
    setBusy(false);
    setMessage(std::string("Could not start the install: ") + error.what());
    return;
  }
  startTimer(kPollMilliseconds);
}

void InstallerWindow::timerCallback() {
  // `finished` first: a tick that sees it also sees a `started` that the same job set.
  const bool done = finished.load(std::memory_order_acquire);
  if (!installPage->isVisible() && started.load(std::memory_order_acquire))
    showInstallPage();
  if (!done)
    return;
  if (worker.joinable())
    worker.join();
  if (installPage->isVisible() && installPage->shownSeconds() < kMinimumPageSeconds)
    return;
  stopTimer();
  finishInstall();
}

void InstallerWindow::finishInstall() {
  setBusy(false);
  refresh();
  if (!installPage->isVisible())
    showInstallPage();
  if (resultStatus == InstallStatus::Succeeded) {
    // A success may carry a note on what the job could not tidy up; it goes with the good news.
    std::string text = productName + " is now installed and ready to use.";
    if (!resultMessage.empty())
      text += " " + resultMessage;
    installPage->succeed(text);
    installed = true;
    setMessage("");
    for (FormatEntry& entry : entries)
      entry.row->setVisible(false);
    selectAllButton.setVisible(false);
    installButton.setVisible(false);
    redraw();
  } else {
    installPage->fail(resultMessage);
    setMessage(resultMessage);
  }
}

void InstallerWindow::setBusy(bool busy) {
  this->busy = busy;
  for (FormatEntry& entry : entries)
    entry.row->setEnabled(!busy);
  selectAllButton.setEnabled(!busy);
  installButton.setEnabled(!busy);
  installButton.setLabel(busy ? "Installing..." : "Install");
}

void InstallerWindow::showInstallPage() {
  const Square square = content();
  installPage->setBounds(square.x, square.y, square.side, square.side);
  installPage->begin();
}

// ---- Choosing a destination folder, support mail ----

// The chooser calls back later, from its timer, on this thread. The window outlives any pending
// request: it lives until the event loop has ended, and no timer fires after that.
void InstallerWindow::browseFolder(int row) {
  if (row < 0 || row >= static_cast<int>(folderFormats.size()))
    return;
  const auto f = static_cast<std::size_t>(folderFormats[static_cast<std::size_t>(row)]);
  const std::string title = "Choose the " + formats[f].name + " install folder";
  platform::chooseFolder(title, folders[f], [this, row, f](std::filesystem::path chosen) {
    if (chosen.empty())
      return;  // cancelled, or no dialog: nothing changes
    // Another installer of the maker may have changed the shared file since this window read it;
    // when it cannot be read, this window's own copy is written back instead.
    PluginKeeperSettings current;
    if (current.load(PluginKeeperSettings::defaultFile()))
      settings = current;
    settings.set(formats[f].settingsKey, chosen.string());
    settings.save();  // a failure is not shown: the folder still holds for this run
    folders[f] = chosen;
    settingsOverlay->setFolder(row, chosen.string());
    refresh();
  });
}

void InstallerWindow::mailSupport() {
  platform::openUrl(supportMailAddress(productName, productVersion, platform::systemDescription()));
}

}  // namespace kvinstaller
