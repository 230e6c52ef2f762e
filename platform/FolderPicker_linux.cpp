#include "platform/Platform.h"
#include "platform/PortalFolderDialog.h"
#include "toolkit/EventTimer.h"
#include "toolkit/ModalWait.h"

namespace kvinstaller::platform {
namespace {

// Moves the folder dialog out of the click handler that asked for it: the dialog opens when the
// timer fires at the next frame tick, and the interface thread waits inside timerCallback until it
// closes. Clicks on the installer's window meanwhile are dropped once it has closed.
//
//   state       timer        callback               left by
//   idle        stopped      empty                  chooseFolder -> armed
//   armed       running 1ms  the pending request's  chooseFolder (replaced) -> armed; firing -> showing
//   showing     stopped      the pending request's  dialog closed or failed -> delivering
//   delivering  stopped      empty (moved out)      callback returned -> idle
class FolderPicker : public visage::EventTimer {
 public:
  void timerCallback() override {
    stopTimer();
    std::string ignored;  // a failed or cancelled dialog is silent
    std::filesystem::path result;
    {
      // A stop signal closes the dialog, and the event loop then ends as on a close request.
      visage::ModalWait wait;
      result = pickFolderWithPortal(title, startFolder, wait.stopDescriptor(), ignored);
    }
    if (!callback)
      return;
    // Moved out first: the callback may ask for a new folder, which stores a new callback.
    std::function<void(std::filesystem::path)> deliver = std::move(callback);
    callback = nullptr;
    deliver(std::move(result));
  }

  std::filesystem::path startFolder;  // empty: the dialog's own default place
  std::string title;
  std::function<void(std::filesystem::path)> callback;  // empty when no request is pending
};

}  // namespace

void chooseFolder(const std::string& title, const std::filesystem::path& start,
                  std::function<void(std::filesystem::path)> callback) {
  // One picker for the whole process, never destroyed: a pending callback stays valid until exit.
  static FolderPicker* picker = new FolderPicker();
  picker->startFolder = start;
  picker->title = title;
  picker->callback = std::move(callback);  // an undelivered earlier callback is dropped uncalled
  picker->startTimer(1);
}

}  // namespace kvinstaller::platform
