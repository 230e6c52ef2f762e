// What a kill, a full disk and a file-system boundary leave of an install. The kill tests run a
// real install job (a driver program, its script under the real /bin/sh and the real tools)
// with a shim preloaded that kills the whole process group at the N-th file-changing call, then
// install again: the second run must leave exactly the user's bytes and the new plug-ins, and
// no leftover. The full-disk tests put HOME on a small tmpfs, which needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/InstallJob.h"
#include "platform/FileBytes.h"
#include "platform/FileLock.h"
#include "platform/RunFolders.h"
#include "platform/UniqueFd.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallItem;
using kvinstaller::InstallResult;
using kvinstaller::InstallStatus;
using namespace std::chrono_literals;

const std::string kUserBytes = "the user's own sound\n" + std::string(3000, 'u');
const std::string kOldLibrary = "old vst3 " + std::string(90 * 1024, 'o');
const std::string kNewLibrary = "new vst3 " + std::string(100 * 1024, 'n');
const std::string kOldClap = "old clap " + std::string(50 * 1024, 'o');
const std::string kNewClap = "new clap " + std::string(70 * 1024, 'n');
const std::string kFactoryDefault = "factory default\n" + std::string(5000, 'f');

fs::path libraryIn(const fs::path& bundle) {
  return bundle / "Contents" / "x86_64-linux" / "Cindervale.so";
}

// What one release of the product installs, file by file.
struct Release {
  std::string library;
  std::string clap;
  std::string factoryC;
  std::string factoryDefault = kFactoryDefault;
};
const Release kNewRelease{kNewLibrary, kNewClap, "factory c"};
// The release before it, whose factory default differs.
const Release kEarlierRelease{kOldLibrary, kOldClap, "old factory c", "earlier factory default\n" + std::string(4000, 'e')};

// The three archives of a small product, written into `folder`.
void writeArchives(const fs::path& folder, const Release& release = kNewRelease) {
  kvtest::ZipWriter()
      .folder("Cindervale.vst3/Contents/")
      .folder("Cindervale.vst3/Contents/x86_64-linux/")
      .file("Cindervale.vst3/Contents/x86_64-linux/Cindervale.so", release.library, 0100755)
      .write(folder / "vst3.zip");
  kvtest::ZipWriter().file("Cindervale.clap", release.clap, 0100755).write(folder / "clap.zip");
  kvtest::ZipWriter()
      .folder("Factory/")
      .file("Factory/A.kvpreset", "factory a")
      .file("Factory/B.kvpreset", "factory b")
      .folder("User/")
      .file("User/Default.kvpreset", release.factoryDefault)
      .file("Factory/C.kvpreset", release.factoryC)
      .write(folder / "presets.zip");
}

// The folder "archives" in `scratch`, with the three archives written into it.
fs::path archivesIn(const fs::path& scratch) {
  fs::create_directories(scratch / "archives");
  writeArchives(scratch / "archives");
  return scratch / "archives";
}

// A HOME with an older install and the user's own default preset.
struct Home {
  fs::path root;
  fs::path lock() const { return root / "Music" / "Kelvane" / "Cindervale" / ".install.lock"; }
  fs::path vst3() const { return root / ".vst3" / "Cindervale.vst3"; }
  fs::path clap() const { return root / ".clap" / "Cindervale.clap"; }
  fs::path presets() const { return root / "Presets"; }
  fs::path userPreset() const { return presets() / "User" / "Default.kvpreset"; }

  void installOld() const {
    kvtest::writeFile(libraryIn(vst3()), kOldLibrary);
    kvtest::writeFile(clap(), kOldClap);
    kvtest::writeFile(userPreset(), kUserBytes);
    kvtest::writeFile(presets() / "Factory" / "A.kvpreset", "old factory a");
  }
};

// Names under `folder` that only an interrupted or failed job leaves.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code code;
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    for (const char* mark : {".kvkeep.", ".kvcopy.", ".kvrestore.", ".kvpart", ".kvnew", ".kvold", ".kvaside."})
      if (name.find(mark) != std::string::npos)
        found.push_back(it->path().string());
  }
  return found;
}

std::optional<std::string> contents(const fs::path& path) {
  std::error_code code;
  if (!fs::is_regular_file(path, code))
    return std::nullopt;
  return kvtest::readFile(path);
}

// ---------------------------------------------------------------------------------------------
// Kills

struct DriverRun {
  int waitStatus = 0;
  std::string output;
};

// An install driver that runs: its process, and the read end of its output.
struct StartedDriver {
  pid_t pid = -1;
  kvinstaller::platform::UniqueFd output;
};

// Starts the install driver in a process group of its own, with HOME and TMPDIR set to `home`
// and `tmp` and `extra` in its environment; with KV_KILL_COUNTER among them the kill shim is preloaded,
// with `extra` as its settings.
StartedDriver startDriver(const fs::path& archives, const fs::path& home, const fs::path& tmp,
                          const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::optional<std::string>> changes = {{"HOME", home.string()},
                                                                {"TMPDIR", tmp.string()}};
  changes.insert(extra.begin(), extra.end());
  if (extra.count("KV_KILL_COUNTER") != 0) {
    changes["LD_PRELOAD"] = KV_KILL_SHIM;
    // Under the address sanitizer the shim comes before its runtime; that is fine for it.
    const char* asan = getenv("ASAN_OPTIONS");
    changes["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                              "verify_asan_link_order=0";
  }
  std::vector<std::string> variables = kvtest::environmentWith(changes);
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);

  StartedDriver driver;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return driver;
  kvinstaller::platform::UniqueFd writeEnd(ends[1]);
  driver.output = kvinstaller::platform::UniqueFd(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::string program = KV_INSTALL_DRIVER;
  std::string folder = archives.string();
  char* argv[] = {program.data(), folder.data(), nullptr};
  if (posix_spawn(&driver.pid, program.c_str(), &actions, &attributes, argv, envp.data()) != 0)
    driver.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return driver;
}

// Reads what the driver prints and waits for its end.
DriverRun finishDriver(StartedDriver driver) {
  DriverRun run;
  if (driver.pid < 0) {
    run.output = "could not start the driver";
    return run;
  }
  kvinstaller::platform::readAll(driver.output.get(), run.output);
  while (waitpid(driver.pid, &run.waitStatus, 0) < 0 && errno == EINTR) {
  }
  return run;
}

DriverRun runDriver(const fs::path& archives, const fs::path& home, const fs::path& tmp,
                    const std::map<std::string, std::string>& extra) {
  return finishDriver(startDriver(archives, home, tmp, extra));
}

// What is wrong after a second install that followed a kill, the user's preset aside.
std::string secondRunProblems(const Home& home, const DriverRun& again) {
  std::ostringstream problems;
  if (!WIFEXITED(again.waitStatus) || again.output != "0|\n")
    problems << "second install: " << again.output << "; ";
  if (contents(libraryIn(home.vst3())) != kNewLibrary || contents(home.clap()) != kNewClap)
    problems << "the new plug-ins are not in place; ";
  if (contents(home.presets() / "Factory" / "C.kvpreset") != "factory c")
    problems << "the factory presets are not in place; ";
  for (const std::string& left : leftovers(home.root))
    problems << "left behind: " << left << "; ";
  return problems.str();
}

// The calls of a whole install into a HOME made by `prepare`, as the shim logs them.
std::vector<std::string> loggedCalls(const fs::path& scratch, const fs::path& archives,
                                     const std::function<void(const Home&)>& prepare) {
  kvtest::writeFile(scratch / "counter", std::string(8, '\0'));
  Home home{scratch / "home"};
  prepare(home);
  fs::create_directories(scratch / "tmp");
  DriverRun counted = runDriver(archives, home.root, scratch / "tmp",
                                {{"KV_KILL_COUNTER", (scratch / "counter").string()},
                                 {"KV_KILL_LOG", (scratch / "log").string()}});
  EXPECT_TRUE(WIFEXITED(counted.waitStatus));
  EXPECT_EQ(counted.output, "0|\n");
  std::vector<std::string> calls;
  std::istringstream log(kvtest::readFile(scratch / "log"));
  for (std::string line; std::getline(log, line);)
    calls.push_back(line);
  return calls;
}

// Runs `check` for every point, four at a time, and reports each point that went wrong.
void expectEveryPoint(const std::vector<std::uint64_t>& points, const std::vector<std::string>& calls,
                      const std::function<std::string(std::uint64_t)>& check) {
  std::vector<std::string> problems(points.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (std::size_t at = next++; at < points.size(); at = next++)
        problems[at] = check(points[at]);
    });
  for (std::thread& worker : workers)
    worker.join();

  for (std::size_t i = 0; i < points.size(); ++i)
    EXPECT_EQ(problems[i], "") << "killed at call " << points[i] << " of " << calls.size() << ": "
                               << calls[points[i] - 1];
}

// Waits, within a generous limit, until nobody holds the lock at `path`; a lock file that no
// run has made yet counts as free.
bool waitUntilFree(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  do {
    std::error_code code;
    if (!fs::exists(path, code) && !code)
      return true;
    bool busy = false;
    std::string error;
    if (kvinstaller::platform::lockFile(path, false, busy, error).valid())
      return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Runs an install into `home` that the shim kills at call `point`, with its own TMPDIR and
// counter under `root`; "" when it was killed, else what happened.
std::string killAt(const fs::path& archives, const fs::path& root, const Home& home, std::uint64_t point) {
  fs::create_directories(root / "tmp");
  kvtest::writeFile(root / "counter", std::string(8, '\0'));
  DriverRun killed = runDriver(archives, home.root, root / "tmp",
                               {{"KV_KILL_COUNTER", (root / "counter").string()},
                                {"KV_KILL_AT", std::to_string(point)}});
  if (!WIFSIGNALED(killed.waitStatus) || WTERMSIG(killed.waitStatus) != SIGKILL)
    return "not killed: " + killed.output + "; ";
  // The driver has ended, but the script's processes, killed after it and in a group of their
  // own, may still be dying with the lock: a next run would rightly find the install running.
  if (!waitUntilFree(home.lock()))
    return "the killed install's script never ended; ";
  return "";
}

// One kill point: its own HOME and TMPDIR, the kill, then a second install.
std::string killAndInstallAgain(const fs::path& archives, std::uint64_t point) {
  kvtest::TempDir root;
  Home home{root / "home"};
  home.installOld();
  std::ostringstream problems;
  problems << killAt(archives, root.path(), home, point);

  // Never half a plug-in: the old one, the new one, or the old one moved aside for a moment.
  const std::optional<std::string> library = contents(libraryIn(home.vst3()));
  if (library ? (*library != kOldLibrary && *library != kNewLibrary)
              : contents(libraryIn(fs::path(home.vst3().string() + ".kvold"))) != kOldLibrary)
    problems << "VST3 library neither old nor new; ";
  const std::optional<std::string> clap = contents(home.clap());
  if (clap ? (*clap != kOldClap && *clap != kNewClap)
           : contents(home.clap().string() + ".kvold") != kOldClap)
    problems << "CLAP plug-in neither old nor new; ";
  // The unpacking passes over the user's preset: it is at its place at every point.
  if (contents(home.userPreset()) != kUserBytes)
    problems << "the user's preset is not at its place; ";

  DriverRun again = runDriver(archives, home.root, root / "tmp", {});
  if (contents(home.userPreset()) != kUserBytes)
    problems << "the user's preset is not theirs; ";
  return problems.str() + secondRunProblems(home, again);
}

TEST(InstallKill, EveryPointLeavesTheUsersBytesAndASecondRunFinishes) {
  kvtest::TempDir scratch;
  const fs::path archives = archivesIn(scratch.path());

  // A full run that only counts, and logs what each call touches.
  const std::vector<std::string> calls = loggedCalls(scratch.path(), archives, [](const Home& home) { home.installOld(); });
  ASSERT_GT(calls.size(), 50u) << "the shim counted too little to be loaded everywhere";

  // Every call that touches the preserved preset or the bundles' places in HOME (the swap), the
  // last ones (the end of the presets unpack and the restore), and a sample of the rest.
  std::vector<std::uint64_t> points;
  for (std::uint64_t n = 1; n <= calls.size(); ++n) {
    const std::string& call = calls[n - 1];
    const bool named = call.find("Default.kvpreset") != std::string::npos ||
                       call.find(".kvnew") != std::string::npos ||
                       call.find(".kvold") != std::string::npos ||
                       call.find("/home/.") != std::string::npos;
    if (named || n % 5 == 0 || n + 10 > calls.size())
      points.push_back(n);
  }

  expectEveryPoint(points, calls, [&](std::uint64_t point) { return killAndInstallAgain(archives, point); });
}

// What the user's preset is before a killed install, and what the user does after the kill.
enum class UserPreset {
  NewerWorkWithAnOlderTime,  // a file, replaced after the kill by newer work that carries an older
                             // time (cp -p, mv, a file manager's copy, a sync client)
  Linked,                    // a link into a synced folder, left as it is
};

const std::string kNewerWork = "newer work, copied in after the kill\n" + std::string(2000, 'e');
const std::string kSyncLink = "../../Sync/Default.kvpreset";

fs::path syncedPreset(const Home& home) {
  return home.root / "Sync" / "Default.kvpreset";
}

void prepareHome(const Home& home, UserPreset preset) {
  home.installOld();
  if (preset == UserPreset::Linked) {
    kvtest::writeFile(syncedPreset(home), kUserBytes);
    fs::remove(home.userPreset());
    fs::create_symlink(kSyncLink, home.userPreset());
  }
}

// Puts newer work at the user's preset with a time long before the install, as "cp -p" does.
bool copyInNewerWorkWithAnOlderTime(const Home& home) {
  kvtest::writeFile(home.root / "Desktop" / "Default.kvpreset", kNewerWork);
  const timespec then = {time(nullptr) - 400 * 24 * 3600, 0};
  const timespec times[2] = {then, then};
  return utimensat(AT_FDCWD, (home.root / "Desktop" / "Default.kvpreset").c_str(), times, 0) == 0 &&
         rename((home.root / "Desktop" / "Default.kvpreset").c_str(), home.userPreset().c_str()) == 0;
}

// One kill point: an install of the archives in `killedWith` killed there, what the user does,
// then an install of those in `archives`, which must leave the user's newest work (the newer
// file, or the same link to untouched bytes).
std::string killActAndInstallAgain(const fs::path& killedWith, const fs::path& archives, UserPreset preset,
                                   std::uint64_t point) {
  kvtest::TempDir root;
  Home home{root / "home"};
  prepareHome(home, preset);
  struct stat synced {};
  stat(syncedPreset(home).c_str(), &synced);
  std::ostringstream problems;
  problems << killAt(killedWith, root.path(), home, point);
  if (preset == UserPreset::NewerWorkWithAnOlderTime && !copyInNewerWorkWithAnOlderTime(home))
    problems << "the newer work could not be put in place; ";

  DriverRun again = runDriver(archives, home.root, root / "tmp", {});
  if (preset == UserPreset::NewerWorkWithAnOlderTime && contents(home.userPreset()) != kNewerWork)
    problems << "the newer work is lost; ";
  std::error_code code;
  if (preset == UserPreset::Linked && fs::read_symlink(home.userPreset(), code) != kSyncLink)
    problems << "the preset is not the user's link; ";
  struct stat after {};
  if (preset == UserPreset::Linked &&
      (stat(syncedPreset(home).c_str(), &after) != 0 || after.st_ino != synced.st_ino ||
       after.st_mtim.tv_sec != synced.st_mtim.tv_sec || after.st_mtim.tv_nsec != synced.st_mtim.tv_nsec ||
       contents(syncedPreset(home)) != kUserBytes))
    problems << "the synced preset was written; ";
  return problems.str() + secondRunProblems(home, again);
}

// Kills an install of `killed` at every one of its calls; after each, the user does what
// `preset` says and the new release is installed.
void expectEveryPointAfter(const Release& killed, UserPreset preset) {
  kvtest::TempDir scratch;
  const fs::path archives = archivesIn(scratch.path());
  const fs::path killedWith = scratch / "killed";
  fs::create_directories(killedWith);
  writeArchives(killedWith, killed);
  const std::vector<std::string> calls =
      loggedCalls(scratch.path(), killedWith, [&](const Home& home) { prepareHome(home, preset); });
  ASSERT_GT(calls.size(), 50u) << "the shim counted too little to be loaded everywhere";

  std::vector<std::uint64_t> points;
  for (std::uint64_t n = 1; n <= calls.size(); ++n)
    points.push_back(n);
  expectEveryPoint(points, calls, [&](std::uint64_t point) {
    return killActAndInstallAgain(killedWith, archives, preset, point);
  });
}

TEST(InstallKill, NewerWorkWithAnOlderTimeAndALinkedPresetSurviveAKillAtEveryCall) {
  // The job used to keep a copy of the preset while the unpacking wrote the factory file over
  // it, and the next run judged by times whether the file at the path was newer work: newer
  // work copied in with an older time was taken for the factory file, and the copy from before
  // the kill put back over it. An earlier release's archive, with another factory file, is
  // killed too.
  for (UserPreset preset : {UserPreset::NewerWorkWithAnOlderTime, UserPreset::Linked}) {
    for (const Release* killed : {&kNewRelease, &kEarlierRelease}) {
      SCOPED_TRACE(std::string(preset == UserPreset::Linked ? "linked" : "newer work") +
                   (killed == &kNewRelease ? ", this release killed" : ", an earlier release killed"));
      expectEveryPointAfter(*killed, preset);
    }
  }
}

// A HOME where an earlier release was killed between its unpacking and its restore: the factory
// default at the preset's place, the user's bytes in the copy it kept.
void prepareEarlierReleasesCopy(const Home& home) {
  home.installOld();
  const fs::path copy = home.userPreset().string() + ".kvkeep.Aaaaaa";
  fs::rename(home.userPreset(), copy);
  kvtest::writeFile(home.userPreset(), kFactoryDefault);
  const timespec then = {time(nullptr) - 100, 0};
  const timespec times[2] = {then, then};
  utimensat(AT_FDCWD, copy.c_str(), times, 0);
}

TEST(InstallKill, AnEarlierReleasesCopyGoesBackWhereverAnInstallIsKilled) {
  // The copy is renamed over the factory default (the two are swapped, so that a save coming in
  // between is never lost) and what comes out goes. Killed anywhere, the next install finishes
  // the job; only the factory file may be left beside the user's, as a copy that no rule removes.
  kvtest::TempDir scratch;
  const fs::path archives = archivesIn(scratch.path());
  const std::vector<std::string> calls = loggedCalls(scratch.path(), archives, prepareEarlierReleasesCopy);
  ASSERT_GT(calls.size(), 50u) << "the shim counted too little to be loaded everywhere";
  std::vector<std::uint64_t> points;
  for (std::uint64_t n = 1; n <= calls.size(); ++n)
    points.push_back(n);

  expectEveryPoint(points, calls, [&](std::uint64_t point) {
    kvtest::TempDir root;
    Home home{root / "home"};
    prepareEarlierReleasesCopy(home);
    std::ostringstream problems;
    problems << killAt(archives, root.path(), home, point);
    DriverRun again = runDriver(archives, home.root, root / "tmp", {});
    if (again.output != "0|\n")
      problems << "second install: " << again.output << "; ";
    if (contents(home.userPreset()) != kUserBytes)
      problems << "the user's preset is not back; ";
    for (const std::string& name : kvtest::namesIn(home.userPreset().parent_path()))
      if (name != "Default.kvpreset" && contents(home.userPreset().parent_path() / name) != kFactoryDefault)
        problems << "left beside: " << name << "; ";
    return problems.str();
  });
}

TEST(InstallKill, NoCallOfAnInstallChangesTheUsersPreset) {
  // Where the user's preset stands, the file-changing calls of a whole install (the job's, the
  // script's and its tools') never name it, nor a temporary name beside it.
  for (UserPreset preset : {UserPreset::NewerWorkWithAnOlderTime, UserPreset::Linked}) {
    SCOPED_TRACE(preset == UserPreset::Linked ? "linked" : "a file");
    kvtest::TempDir scratch;
    const fs::path archives = archivesIn(scratch.path());
    const std::vector<std::string> calls =
        loggedCalls(scratch.path(), archives, [&](const Home& home) { prepareHome(home, preset); });
    ASSERT_GT(calls.size(), 50u) << "the shim counted too little to be loaded everywhere";
    for (const std::string& call : calls)
      EXPECT_EQ(call.find("Default.kvpreset"), std::string::npos) << call;
  }
}

// ---------------------------------------------------------------------------------------------
// Full disks and file-system boundaries

// HOME on a tmpfs of its own, so that its free space is the test's to set. Needs root; without
// it the test is skipped with a message.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.root);
    fs::create_directories(tmp_);
    if (mount("kvtest", home_.root.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs (" << std::strerror(errno) << "); run as root to test full disks";
    mounted_ = true;
    writeArchives(archives_);
  }
  void TearDown() override {
    if (mounted_)
      umount2(home_.root.c_str(), MNT_DETACH);
  }

  // Fills the disk so that `bytes` stay free.
  void leaveFree(std::size_t bytes) {
    struct statvfs info {};
    ASSERT_EQ(statvfs(home_.root.c_str(), &info), 0);
    const std::size_t free = info.f_bavail * info.f_frsize;
    ASSERT_GT(free, bytes);
    kvtest::writeFile(home_.root / "filler", std::string(free - bytes, 'x'));
  }

  InstallItem vst3() const {
    return {"vst3.zip", archives_ / "vst3.zip", home_.vst3(), "Cindervale.vst3", {}};
  }
  InstallItem clap() const {
    return {"clap.zip", archives_ / "clap.zip", home_.clap(), "Cindervale.clap", {}};
  }
  InstallItem presets() const {
    return {"presets.zip", archives_ / "presets.zip", home_.presets(), "", {fs::path("User") / "Default.kvpreset"}};
  }

  kvtest::TempDir root_;
  fs::path archives_ = (fs::create_directories(root_ / "archives"), root_ / "archives");
  Home home_{root_ / "home"};
  fs::path tmp_ = root_ / "tmp";  // on /tmp's own file system, not the tmpfs
  kvtest::ScopedEnv homeEnv_{"HOME", home_.root.string()};
  kvtest::ScopedEnv tmpEnv_{"TMPDIR", tmp_.string()};
  bool mounted_ = false;
};

TEST_F(SmallDisk, ABundleThatDoesNotFitLeavesTheOldOneAsItWas) {
  // The staging folder lies on another file system, so the script's move is a copy, and the
  // disk fills up in the middle of the library. Removing the old bundle first left a truncated
  // library whose version marker still read as installed.
  home_.installOld();
  leaveFree(60 * 1024);

  InstallResult result = kvinstaller::runInstall({vst3(), clap()}, {});

  EXPECT_EQ(result.status, InstallStatus::Failed);
  EXPECT_EQ(result.message, "Could not install to " + home_.vst3().string());
  EXPECT_EQ(contents(libraryIn(home_.vst3())), kOldLibrary);
  EXPECT_EQ(contents(home_.clap()), kOldClap);
  EXPECT_TRUE(leftovers(home_.root).empty()) << leftovers(home_.root).front();

  // With room again, the same install goes through.
  fs::remove(home_.root / "filler");
  result = kvinstaller::runInstall({vst3(), clap()}, {});
  EXPECT_EQ(result.status, InstallStatus::Succeeded) << result.message;
  EXPECT_EQ(contents(libraryIn(home_.vst3())), kNewLibrary);
  EXPECT_EQ(contents(home_.clap()), kNewClap);
  EXPECT_TRUE(leftovers(home_.root).empty()) << leftovers(home_.root).front();
}

TEST_F(SmallDisk, PresetsThatDoNotFitLeaveTheUsersPreset) {
  struct Row {
    const char* name;
    std::string defaultBytes;  // the factory default preset in the archive
    std::string after;         // a file after it
    std::string message;       // empty: the install succeeds
  };
  const Row rows[] = {
      // A factory default that no longer fits is never written where the user's preset stands.
      {"the default preset would not fit", std::string(200 * 1024, 'f'), "small", ""},
      {"a later file does not fit", "factory default\n", std::string(200 * 1024, 'z'),
       "Could not unpack Factory/Z.kvpreset from presets.zip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kvtest::ZipWriter()
        .file("User/Default.kvpreset", row.defaultBytes)
        .file("Factory/Z.kvpreset", row.after)
        .write(archives_ / "presets.zip");
    fs::remove_all(home_.presets());
    fs::remove(home_.root / "filler");
    kvtest::writeFile(home_.userPreset(), kUserBytes);
    leaveFree(100 * 1024);

    InstallResult result = kvinstaller::runInstall({presets()}, {});

    EXPECT_EQ(result.status, row.message.empty() ? InstallStatus::Succeeded : InstallStatus::Failed);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(contents(home_.userPreset()), kUserBytes);
    EXPECT_TRUE(leftovers(home_.root).empty()) << leftovers(home_.root).front();
  }
}

// ---------------------------------------------------------------------------------------------
// Power cuts

// A HOME with an older install, a TMPDIR and the archives of the new release, under one
// temporary folder.
struct Sandbox {
  Sandbox() {
    fs::create_directories(tmp);
    fs::create_directories(archives);
    writeArchives(archives);
    home.installOld();
  }

  kvtest::TempDir root;
  Home home{root / "home"};
  fs::path tmp = root / "tmp";
  fs::path archives = root / "archives";
};

// The file-changing calls of a whole install into the sandbox's HOME, in order, as the shim logs
// them: each call and the path it names.
class FlushOrder {
 public:
  explicit FlushOrder(const Sandbox& box) {
    kvtest::writeFile(box.root / "counter", std::string(8, '\0'));
    const DriverRun run = runDriver(box.archives, box.home.root, box.tmp,
                                    {{"KV_KILL_COUNTER", (box.root / "counter").string()},
                                     {"KV_KILL_LOG", (box.root / "log").string()}});
    EXPECT_EQ(run.output, "0|\n");
    // "<count> <call> <path>"
    std::istringstream log(kvtest::readFile(box.root / "log"));
    for (std::string count, call, path; log >> count >> call && std::getline(log, path);)
      calls_.emplace_back(call, path.substr(1));
  }

  std::size_t size() const { return calls_.size(); }

  // The place of the first such call at or after `from`; size() when there is none.
  std::size_t first(const std::string& call, const fs::path& path, std::size_t from = 0) const {
    for (std::size_t i = from; i < calls_.size(); ++i)
      if (calls_[i].first == call && calls_[i].second == path.string())
        return i;
    return calls_.size();
  }

 private:
  std::vector<std::pair<std::string, std::string>> calls_;
};

TEST(InstallFlush, EachNewPlugInIsOnTheDiskBeforeItsOldOneIsMovedAside) {
  // A power cut after the swap but before the new files were written would leave a plug-in of
  // zeros at its place, and the old one gone.
  Sandbox box;
  const Home& home = box.home;
  const FlushOrder calls(box);
  auto first = [&](const std::string& call, const fs::path& path) { return calls.first(call, path); };

  const std::pair<fs::path, fs::path> plugIns[] = {
      {home.vst3(), fs::path("Contents") / "x86_64-linux" / "Cindervale.so"},
      {home.clap(), ""},
  };
  for (const auto& [place, file] : plugIns) {
    SCOPED_TRACE(place.string());
    fs::path fresh = place.string() + ".kvnew";
    if (!file.empty())
      fresh /= file;
    const std::size_t flushed = first("fsync", fresh);
    // mv moves the old plug-in aside with renameat2.
    const std::size_t movedAside = first("renameat2", place.string() + ".kvold");
    ASSERT_LT(movedAside, calls.size()) << "the old plug-in was never moved aside";
    EXPECT_LT(flushed, movedAside) << "not flushed before the old plug-in goes";
  }
}

TEST(InstallFlush, AFactoryPresetIsOnTheDiskBeforeItsNameAtAKeptPath) {
  // Every later install passes over what stands at a kept path: a power cut that left the name
  // without the bytes would leave an empty preset there for good.
  Sandbox box;
  const fs::path preset = box.home.userPreset();
  fs::remove(preset);
  const FlushOrder calls(box);
  const fs::path partial = preset.parent_path() / ".Default.kvpreset.kvpart";
  const std::size_t placed = calls.first("renameat2", preset);
  ASSERT_LT(placed, calls.size()) << "the factory preset was never placed";
  EXPECT_LT(calls.first("fsync", partial), placed) << "not flushed before it takes its place";
  EXPECT_LT(calls.first("fsync", preset.parent_path(), placed), calls.size()) << "its folder is not flushed";
}

TEST(InstallFlush, AKeptCopyPutBackIsOnTheDiskBeforeAnyCopyGoes) {
  // The factory file swapped out goes; should the copy put back not be on the disk by then, a
  // power cut could leave neither.
  Sandbox box;
  prepareEarlierReleasesCopy(box.home);
  const fs::path preset = box.home.userPreset();
  const FlushOrder calls(box);
  const std::size_t swapped = calls.first("renameat2", preset);
  ASSERT_LT(swapped, calls.size()) << "the copy was never put back";
  const std::size_t removed = calls.first("unlink", preset.string() + ".kvkeep.Aaaaaa", swapped);
  ASSERT_LT(removed, calls.size()) << "the factory file swapped out never went";
  EXPECT_LT(calls.first("fsync", preset, swapped), removed) << "the preset is not flushed before";
  EXPECT_LT(calls.first("fsync", preset.parent_path(), swapped), removed) << "its folder is not flushed before";
  EXPECT_EQ(contents(preset), kUserBytes);
}

// ---------------------------------------------------------------------------------------------
// One install at a time

// A "mv" first on the search path that holds every move until the test opens the gate, and
// leaves a file "waiting" once the first one waits. The gate opens when the object goes too.
class MoveGate {
 public:
  explicit MoveGate(const fs::path& folder) : folder_(folder) {
    const std::string open = "'" + (folder / "open").string() + "'";
    kvtest::writeFile(folder / "bin" / "mv", "#!/bin/sh\n"
                                             "if [ ! -e " + open + " ]; then\n"
                                             "  : > '" + (folder / "waiting").string() + "'\n"
                                             "  while [ ! -e " + open + " ]; do sleep 0.01; done\n"
                                             "fi\n"
                                             "exec /bin/mv \"$@\"\n");
    fs::permissions(folder / "bin" / "mv", fs::perms::owner_all);
  }
  ~MoveGate() { open(); }
  MoveGate(const MoveGate&) = delete;
  MoveGate& operator=(const MoveGate&) = delete;

  std::string searchPath() const { return (folder_ / "bin").string() + ":" + getenv("PATH"); }

  bool waitUntilHeld() const {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!fs::exists(folder_ / "waiting") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return fs::exists(folder_ / "waiting");
  }

  void open() const { kvtest::writeFile(folder_ / "open", ""); }

 private:
  fs::path folder_;
};

TEST(InstallLock, AnInstallerKilledWhileItsScriptGoesOnKeepsTheNextRunOut) {
  // The script runs in a process group of its own and goes on when the installer dies. A new
  // installer started meanwhile used to run beside it on the same fixed names.
  Sandbox box;
  const Home& home = box.home;
  const fs::path& archives = box.archives;
  const fs::path& tmp = box.tmp;
  MoveGate gate(box.root / "gate");
  const std::map<std::string, std::string> gated = {{"PATH", gate.searchPath()}};

  StartedDriver first = startDriver(archives, home.root, tmp, gated);
  ASSERT_TRUE(gate.waitUntilHeld()) << "the script never reached its first move";
  kill(first.pid, SIGKILL);
  DriverRun killed = finishDriver(std::move(first));
  EXPECT_TRUE(WIFSIGNALED(killed.waitStatus)) << killed.output;

  const auto homeBefore = kvtest::treeSnapshot(home.root);
  const auto tmpBefore = kvtest::treeSnapshot(tmp);
  DriverRun second = runDriver(archives, home.root, tmp, {});
  EXPECT_EQ(second.output, "2|Another install of Cindervale is running.\n");
  EXPECT_TRUE(kvtest::treeSnapshot(home.root) == homeBefore) << "the second run changed the home folder";
  EXPECT_TRUE(kvtest::treeSnapshot(tmp) == tmpBefore) << "the second run changed TMPDIR";
  // A new installer's start clears dead runs' folders: the staging folder the script still moves
  // out of is not one of them.
  kvinstaller::platform::removeDeadRunFolders(tmp);
  EXPECT_TRUE(kvtest::treeSnapshot(tmp) == tmpBefore) << "a start removed the live script's staging folder";

  // The orphaned script finishes the bundles and then lets go of the lock.
  gate.open();
  ASSERT_TRUE(waitUntilFree(home.lock())) << "the orphaned script never ended";
  EXPECT_EQ(contents(libraryIn(home.vst3())), kNewLibrary);
  EXPECT_EQ(contents(home.userPreset()), kUserBytes);

  DriverRun third = runDriver(archives, home.root, tmp, {});
  EXPECT_EQ(third.output, "0|\n");
  EXPECT_EQ(contents(libraryIn(home.vst3())), kNewLibrary);
  EXPECT_EQ(contents(home.clap()), kNewClap);
  EXPECT_EQ(contents(home.userPreset()), kUserBytes);
  EXPECT_EQ(contents(home.presets() / "Factory" / "C.kvpreset"), "factory c");
  for (const std::string& left : leftovers(home.root))
    ADD_FAILURE() << "left behind: " << left;
}

// Everything below `folder`, relative to it.
std::set<std::string> pathsBelow(const fs::path& folder) {
  std::set<std::string> paths;
  for (const auto& [path, what] : kvtest::treeSnapshot(folder))
    paths.insert(path);
  return paths;
}

// Two installs of different releases into one HOME, the second started `stagger` after the
// first. Returns what does not hold afterwards.
std::string installPair(const fs::path (&archives)[2], const Release (&releases)[2],
                        std::chrono::milliseconds stagger) {
  Sandbox box;
  const Home& home = box.home;
  StartedDriver first = startDriver(archives[0], home.root, box.tmp, {});
  std::this_thread::sleep_for(stagger);
  DriverRun runs[2];
  runs[1] = runDriver(archives[1], home.root, box.tmp, {});
  runs[0] = finishDriver(std::move(first));

  std::ostringstream problems;
  bool succeeded[2] = {};
  for (int i = 0; i < 2; ++i) {
    succeeded[i] = runs[i].output == "0|\n";
    if (!succeeded[i] && runs[i].output != "2|Another install of Cindervale is running.\n")
      problems << "run " << i << " reported: " << runs[i].output << "; ";
  }
  // The plug-ins and the presets come whole from one release, whose run said it installed them.
  int from = -1;
  for (int i = 0; i < 2; ++i)
    if (contents(libraryIn(home.vst3())) == releases[i].library)
      from = i;
  if (from < 0)
    problems << "the VST3 plug-in is of no release; ";
  else if (!succeeded[from])
    problems << "run " << from << " installed but reported a failure; ";
  else if (contents(home.clap()) != releases[from].clap ||
           contents(home.presets() / "Factory" / "C.kvpreset") != releases[from].factoryC)
    problems << "the plug-ins and presets are of different releases; ";
  if (contents(home.userPreset()) != kUserBytes)
    problems << "the user's preset is not theirs; ";
  const std::set<std::string> bundle = {"Cindervale.vst3", "Cindervale.vst3/Contents",
                                        "Cindervale.vst3/Contents/x86_64-linux",
                                        "Cindervale.vst3/Contents/x86_64-linux/Cindervale.so"};
  if (pathsBelow(home.vst3().parent_path()) != bundle)
    problems << "the VST3 folder holds more or less than the bundle; ";
  if (pathsBelow(home.clap().parent_path()) != std::set<std::string>{"Cindervale.clap"})
    problems << "the CLAP folder holds more or less than the plug-in; ";
  for (const std::string& left : leftovers(home.root))
    problems << "left behind: " << left << "; ";
  if (!fs::is_empty(box.tmp))
    problems << "a staging folder was left; ";
  return problems.str();
}

TEST(InstallLock, TwoInstallsAtOnceLeaveOneWholeInstallAndEachTellsTheTruth) {
  // Without a lock, pairs started together lost the preset, left an empty bundle folder while
  // reporting success, or nested a bundle inside the bundle.
  kvtest::TempDir scratch;
  const Release releases[2] = {
      {"release a " + std::string(100 * 1024, 'a'), "clap a " + std::string(70 * 1024, 'a'), "factory c of a"},
      {"release b " + std::string(100 * 1024, 'b'), "clap b " + std::string(70 * 1024, 'b'), "factory c of b"},
  };
  const fs::path archives[2] = {scratch / "a", scratch / "b"};
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(archives[i]);
    writeArchives(archives[i], releases[i]);
  }

  // How long one install takes here, alone.
  std::chrono::milliseconds alone;
  {
    Sandbox box;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runDriver(archives[0], box.home.root, box.tmp, {}).output, "0|\n");
    alone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  // Half the pairs start together; the others spread the second start from the first's
  // beginning to past its end, so that it meets every step of the first.
  constexpr int kPairs = 32;
  std::vector<std::string> problems(kPairs);
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (int pair = next++; pair < kPairs; pair = next++)
        problems[static_cast<std::size_t>(pair)] =
            installPair(archives, releases, pair % 2 == 0 ? 0ms : alone * 6 * (pair / 2) / (5 * (kPairs / 2 - 1)));
    });
  for (std::thread& worker : workers)
    worker.join();

  for (int pair = 0; pair < kPairs; ++pair)
    EXPECT_EQ(problems[static_cast<std::size_t>(pair)], "") << "pair " << pair;
}

}  // namespace
