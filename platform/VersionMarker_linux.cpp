#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "platform/Platform.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

namespace kvinstaller::platform {
namespace {

// A read-only view of a whole file, unmapped when it goes.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size) : size_(size) {
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address != MAP_FAILED)
      data_ = address;
  }
  ~MappedFile() {
    if (data_ != nullptr)
      ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool valid() const { return data_ != nullptr; }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

bool isVersionByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '+';
}

// The version after the first marker in `bytes`: up to 64 allowed bytes that a NUL ends.
// Anything else, including a valid marker further on, gives "".
std::string versionAfterMarker(std::string_view bytes, std::string_view prefix) {
  std::size_t at = bytes.find(prefix);
  if (at == std::string_view::npos)
    return {};
  constexpr std::size_t kMaxLength = 64;
  std::size_t begin = at + prefix.size();
  std::size_t end = begin;
  while (end < bytes.size() && bytes[end] != '\0' && end - begin < kMaxLength &&
         isVersionByte(bytes[end]))
    ++end;
  if (end < bytes.size() && bytes[end] == '\0')
    return std::string(bytes.substr(begin, end - begin));
  return {};
}

// Regular files only: a FIFO or device named like a plug-in must not hang or disturb the
// interface thread.
std::string markedVersion(const std::filesystem::path& file) {
  static constexpr std::string_view kPrefix = "com.kelvane.version=";

  struct stat info {};
  std::string ignored;
  UniqueFd fd = openRegularFile(file, info, ignored);
  if (!fd.valid() || info.st_size <= 0)
    return {};
  MappedFile mapping(fd.get(), static_cast<std::size_t>(info.st_size));
  fd.close();  // the mapping keeps the file open by itself
  if (!mapping.valid())
    return {};
  return versionAfterMarker(mapping.bytes(), kPrefix);
}

bool isRegularFile(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::is_regular_file(std::filesystem::status(path, code));
}

// The extension is taken from the last dot on, unless that dot starts the name: ".so" has none.
bool hasLibraryExtension(const std::filesystem::path& entry) {
  std::string name = entry.filename().string();
  std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot, std::string::npos, ".so") == 0;
}

}  // namespace

std::string bundleVersion(const std::filesystem::path& path) {
  if (isRegularFile(path))
    return markedVersion(path);

  std::filesystem::path library = path / "Contents" / "x86_64-linux";
  std::filesystem::path named = library / (path.stem().string() + ".so");
  if (isRegularFile(named))
    return markedVersion(named);

  // Error-code forms throughout: a listing that fails reads as "no version".
  std::error_code code;
  std::filesystem::directory_iterator entries(library, code);
  const std::filesystem::directory_iterator end;
  for (; !code && entries != end; entries.increment(code)) {
    if (hasLibraryExtension(entries->path()))
      return markedVersion(entries->path());
  }
  return {};
}

}  // namespace kvinstaller::platform
