/*
 * Test helpers that change process-wide state (a temporary folder, an environment variable, the
 * working folder, the file-size limit) and put it back in their destructors, plus whole-file and
 * folder readers and a helper that runs code in a forked child. Each scoped object saves the old
 * state in its constructor before changing it, and its destructor ignores errors so that it never
 * throws.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kvtest {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so pattern becomes the made folder's path.
  std::string pattern = "/tmp/kvtest.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are put back on the top folder first, so that a test that took them away can
  // still have it removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // previous_ stays empty when the variable was unset, so the destructor unsets it again.
  if (const char* old = getenv(name_.c_str()))
    previous_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    setenv(name_.c_str(), previous_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// Example: with {"HOME": "/x", "DISPLAY": nullopt}, every entry but HOME and DISPLAY is kept in
// environment order, then "HOME=/x" is added; changed entries follow in the map's name order.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string variable = *entry;
    // The name is the text before the first '='; an entry without '=' is compared whole.
    if (!changes.count(variable.substr(0, variable.find('='))))
      variables.push_back(variable);
  }
  for (const auto& [name, value] : changes) {
    if (value)
      variables.push_back(name + "=" + *value);
  }
  return variables;
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process;
  // the destructor restores limit and handler in reverse order.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &previous_);
  rlimit limit = previous_;
  // Only the soft limit changes and the hard limit stays, so the destructor can raise it back
  // without privilege.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previousHandler_);
}

std::filesystem::path payloadFile(const char* name) {
  return std::filesystem::path(KV_PAYLOAD_BUILD_DIR) / name;
}

std::filesystem::path testImagePath(const char* name) {
  const std::filesystem::path folder = std::filesystem::path(KV_BINARY_DIR) / "test-images";
  // The folder is made on every call, so a test can write the picture at once.
  std::filesystem::create_directories(folder);
  return folder / name;
}

std::string readFile(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // A bare file name has no parent and is written in the working folder.
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code code;
  // Listing stops at the first error; names read up to then are kept.
  for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
    names.insert(it->path().filename().string());
  return names;
}

std::string userName(uid_t user) {
  if (const passwd* entry = getpwuid(user))
    return entry->pw_name;
  return "user " + std::to_string(user);
}

std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code code;
  // symlink_status does not follow links, and the iterator does not descend into linked folders.
  for (std::filesystem::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const std::filesystem::file_status status = it->symlink_status();
    std::string what;
    std::error_code ignored;
    if (std::filesystem::is_symlink(status))
      what = "link to " + std::filesystem::read_symlink(it->path(), ignored).string();
    else if (std::filesystem::is_directory(status))
      what = "folder";
    else
      what = "file " + std::to_string(static_cast<unsigned>(status.permissions())) + " " + readFile(it->path());
    tree[it->path().lexically_relative(folder).string()] = what;
  }
  return tree;
}

ChildOutcome runInChild(const std::function<std::string()>& body) {
  ChildOutcome outcome;
  int ends[2];
  // On failure the report is "no pipe" and waitStatus stays 0, with no child made.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    outcome.report = "no pipe";
    return outcome;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The child closes its read end and the parent closes its write end, so the parent's read sees
    // end of file once the child's write end goes at exit.
    close(ends[0]);
    const std::string report = body();
    // A pipe is no file: a file-size limit set by `body` does not apply to it.
    std::string_view rest = report;
    while (!rest.empty()) {
      const ssize_t count = write(ends[1], rest.data(), rest.size());
      if (count <= 0)
        break;
      rest.remove_prefix(static_cast<std::size_t>(count));
    }
    // _exit ends the child without running exit handlers or flushing buffers copied from the
    // parent; the exit code is 0 whatever body did, and a crash shows in waitStatus.
    _exit(0);
  }
  close(ends[1]);
  char buffer[4096];
  ssize_t count;
  // Reads until end of file or an error other than EINTR, keeping all the child wrote.
  while ((count = read(ends[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
    if (count > 0)
      outcome.report.append(buffer, static_cast<std::size_t>(count));
  close(ends[0]);
  // Waiting after the read, not before, lets a report larger than the pipe's buffer drain before
  // the child can end.
  while (waitpid(child, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

}  // namespace kvtest
