#include "platform/Platform.h"

#include <fcntl.h>
#include <signal.h>

#include <optional>
#include <string_view>
#include <system_error>

#include "payload/embedded_payload.h"
#include "platform/ChildProcesses.h"
#include "platform/FileBytes.h"
#include "platform/RunFolders.h"
#include "platform/TemporaryFolder.h"
#include "platform/UniqueFd.h"

namespace kvinstaller::platform {
namespace {

// The process's payload folder, removed by endApplication or at normal exit.
using PayloadFolder = TemporaryFolder;

std::optional<PayloadFolder>& payloadFolder() {
  static std::optional<PayloadFolder> folder;
  return folder;
}

// Writes one embedded file as a new file in the payload folder; a file that could not be
// written whole is removed, so it reads as missing.
void writePayloadFile(const std::filesystem::path& target, const EmbeddedPayload& row) {
  std::string ignored;
  UniqueFd file(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::string_view bytes(reinterpret_cast<const char*>(row.begin), static_cast<std::size_t>(row.end - row.begin));
  if (!file.valid() || !writeFileBytes(file, bytes, false, ignored)) {
    std::error_code removeError;
    std::filesystem::remove(target, removeError);
  }
}

}  // namespace

void initApplication() {
  stopIgnoringChildren();
  // A closed output (the installer's messages piped into a program that has ended) is no reason
  // to stop half-way: the write fails with EPIPE instead. The programs it starts get the
  // default back.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  // First thing, before this run writes its own payload folder beside theirs.
  std::error_code code;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(code);
  if (!code)
    removeDeadRunFolders(temporary);
}

const char* name() {
  return "Linux";
}

TemporaryFolder makeStagingDirectory(std::string& error) {
  std::error_code code;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(code);
  if (code) {
    error = code.message();
    return {};
  }
  return makeRunFolder(temporary, error);
}

std::filesystem::path payloadDirectory() {
  // Interface thread only; one attempt per process.
  std::optional<PayloadFolder>& folder = payloadFolder();
  static const bool attempted = [&folder] {
    std::string ignored;
    folder.emplace(makeStagingDirectory(ignored));
    for (const EmbeddedPayload* row = kEmbeddedPayload; !folder->path().empty() && row->name != nullptr; ++row)
      writePayloadFile(folder->path() / row->name, *row);
    return true;
  }();
  (void)attempted;
  return folder ? folder->path() : std::filesystem::path();
}

void endApplication() {
  payloadFolder().reset();
}

}  // namespace kvinstaller::platform
