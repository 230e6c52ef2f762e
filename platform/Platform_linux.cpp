#include "platform/Platform.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "engine/embedded_payload.h"

namespace kvinstaller::platform {
namespace {

// Owns one folder tree on disk and removes it, errors ignored, when destroyed.
struct PayloadFolder {
  std::filesystem::path path;

  PayloadFolder() = default;
  PayloadFolder(const PayloadFolder&) = delete;
  PayloadFolder& operator=(const PayloadFolder&) = delete;
  ~PayloadFolder() {
    if (!path.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

}  // namespace

void initApplication() {}

const char* name() {
  return "Linux";
}

std::filesystem::path makeStagingDirectory(std::string& error) {
  std::error_code code;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(code);
  if (code) {
    error = code.message();
    return {};
  }
  std::string pattern = (temporary / "kv_installer2.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error = std::system_category().message(errno);
    return {};
  }
  return pattern;
}

std::filesystem::path payloadDirectory() {
  static PayloadFolder folder;
  static bool written = false;  // interface thread only; set before the one attempt
  if (written)
    return folder.path;
  written = true;

  std::string ignored;
  folder.path = makeStagingDirectory(ignored);
  if (folder.path.empty())
    return {};

  for (const EmbeddedPayload* row = kEmbeddedPayload; row->name != nullptr; ++row) {
    std::filesystem::path target = folder.path / row->name;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(row->begin), row->end - row->begin);
    out.flush();
    if (!out) {
      out.close();
      std::error_code removeError;
      std::filesystem::remove(target, removeError);
    }
  }
  return folder.path;
}

}  // namespace kvinstaller::platform
