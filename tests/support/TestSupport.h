#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvtest {

// A user other than root that tests run things as, or give files to, when they run as root (nobody).
constexpr uid_t kOtherUser = 65534;
// The login name of `user`, or "user <id>" where the system knows none.
std::string userName(uid_t user);

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable and restores the old value when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// This process's environment, as "NAME=value" texts, with `changes` applied: a value replaces
// or adds the variable, nullopt removes it. For starting a program with its own environment.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes);

// Runs the test inside another working folder and restores the old one when it goes, so that a
// stray relative write shows up where the test can see it.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// Limits the size of the files this process writes, as a full disk does, and puts the old limit
// back when it goes. SIGXFSZ is ignored meanwhile, so that a write past the limit fails with
// EFBIG instead of ending the process; children started meanwhile inherit both.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// How a forked child ended, and the text it reported.
struct ChildOutcome {
  int waitStatus = 0;
  std::string report;
};

// Runs `body` in a forked child and returns what it reported, once the child has ended. Whatever
// `body` changes of its process (limits, signals, user) stays in the child.
ChildOutcome runInChild(const std::function<std::string()>& body);

// A file of the sample product the build packed (vst3.zip, clap.zip, presets.zip, CHANGELOG.md).
std::filesystem::path payloadFile(const char* name);

// Where a test writes a picture of what it rendered, for a person to look at: build/test-images.
std::filesystem::path testImagePath(const char* name);

// Whole-file helpers for fixtures.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The names in `folder`, not below it; empty when it cannot be listed.
std::set<std::string> namesIn(const std::filesystem::path& folder);
// Everything below `folder`, links not followed: each path relative to it, with what it is
// ("folder", "link to " + the target, or "file " + the mode and bytes). Two snapshots are equal
// when nothing below the folder was made, removed, renamed or rewritten in between.
std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& folder);

}  // namespace kvtest
