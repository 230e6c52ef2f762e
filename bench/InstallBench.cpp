// The install job against Debian's unzip plus mv on the same archives: a product of the real
// size (two plug-ins of about 27 MB unpacked, 16 MB packed, and 400 presets), generated here,
// and a plug-in bundle of many small files (a sample library). Prints the median of a few runs
// of each, side by side, and their ratio. Target for the whole product: within 1.1x.
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VectorFeatures.h"
#include "engine/InstallJob.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRepetitions = 5;
constexpr std::size_t kPluginBytes = 27 * 1000 * 1000;
constexpr int kPresetCount = 400;
constexpr int kSampleCount = 3000;

// Deterministic xorshift generator, so that every run packs the same product.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

// Bytes that pack to about 60 percent, like a shared library: stretches of noise between
// repeats of earlier stretches with small changes.
std::string pluginBytes(std::uint64_t seed) {
  Random random(seed);
  std::string bytes;
  bytes.reserve(kPluginBytes);
  while (bytes.size() < kPluginBytes) {
    std::uint64_t pick = random.next();
    std::size_t length = 32 + pick % 224;
    if (bytes.size() > 4096 && (pick >> 32) % 100 < 42) {
      std::size_t from = bytes.size() - 1 - (random.next() % std::min<std::size_t>(bytes.size() - 1, 32768));
      for (std::size_t i = 0; i < length; ++i)
        bytes += (i % 61 == 60) ? static_cast<char>(random.next()) : bytes[from + i];
    } else {
      for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>(random.next());
    }
  }
  bytes.resize(kPluginBytes);
  return bytes;
}

std::string presetBytes(int index) {
  Random random(static_cast<std::uint64_t>(index) * 2654435761u + 1);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"Preset " +
                     std::to_string(index) + "\" engine=\"Cindervale\">\n";
  for (int p = 0; p < 48; ++p)
    text += "  <Param id=\"" + std::to_string(p) + "\" value=\"0." + std::to_string(random.next() % 10000) + "\"/>\n";
  return text + "</Preset>\n";
}

struct ZipClose {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};

// Packs entries (name, data, Unix mode; a name ending in "/" is a folder) with deflate. The
// data must stay alive until this returns.
bool writeArchive(const fs::path& path, const std::vector<std::pair<std::string, const std::string*>>& entries) {
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> zip(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!zip)
    return false;
  for (const auto& [name, data] : entries) {
    zip_int64_t index;
    bool folder = name.ends_with('/');
    if (folder) {
      index = zip_dir_add(zip.get(), name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(zip.get(), data->data(), data->size(), 0);
      index = source ? zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
      if (index < 0 && source)
        zip_source_free(source);
    }
    if (index < 0)
      return false;
    std::uint32_t mode = folder ? 040755 : (name.ends_with(".kvpreset") ? 0100644 : 0100755);
    zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    if (!folder)
      zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(zip.get()) != 0)
    return false;
  zip.release();
  return true;
}

bool makePayload(const fs::path& folder) {
  std::string vst3 = pluginBytes(1);
  std::string clap = pluginBytes(2);
  if (!writeArchive(folder / "vst3.zip", {{"Cindervale.vst3/Contents/", nullptr},
                                          {"Cindervale.vst3/Contents/x86_64-linux/", nullptr},
                                          {"Cindervale.vst3/Contents/x86_64-linux/Cindervale.so", &vst3}}))
    return false;
  if (!writeArchive(folder / "clap.zip", {{"Cindervale.clap", &clap}}))
    return false;

  const char* categories[] = {"Basics", "FX", "Ambient", "Bass", "Pads", "Vintage FM", "MPE", "Keys", "Dubstep"};
  std::vector<std::string> presets;
  presets.reserve(kPresetCount);
  std::vector<std::pair<std::string, const std::string*>> entries = {{"Factory/", nullptr}, {"User/", nullptr}};
  for (const char* category : categories)
    entries.push_back({std::string("Factory/") + category + "/", nullptr});
  for (int i = 0; i < kPresetCount - 1; ++i) {
    presets.push_back(presetBytes(i));
    std::string category = categories[i % std::size(categories)];
    entries.push_back({"Factory/" + category + "/" + category + " " + std::to_string(i) + ".kvpreset", &presets.back()});
  }
  presets.push_back(presetBytes(kPresetCount));
  entries.push_back({"User/Default.kvpreset", &presets.back()});
  return writeArchive(folder / "presets.zip", entries);
}

// A VST3 bundle of a library and many small samples.
bool makeManyFilesPayload(const fs::path& folder) {
  const std::string library = "a small library";
  std::vector<std::string> samples;
  samples.reserve(kSampleCount);
  std::vector<std::pair<std::string, const std::string*>> entries = {
      {"Cindervale.vst3/Contents/x86_64-linux/Cindervale.so", &library}};
  for (int i = 0; i < kSampleCount; ++i) {
    samples.push_back(presetBytes(i));
    entries.push_back({"Cindervale.vst3/Contents/Resources/Samples/Sample " + std::to_string(i) + ".wav",
                       &samples.back()});
  }
  return writeArchive(folder / "many.zip", entries);
}

double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A fresh destination tree holding the user's own preset, as on a machine that installs again.
void resetHome(const fs::path& home) {
  fs::remove_all(home);
  fs::create_directories(home / "Presets" / "User");
  FILE* file = std::fopen((home / "Presets" / "User" / "Default.kvpreset").c_str(), "wb");
  if (file) {
    std::fputs("the user's own sound\n", file);
    std::fclose(file);
  }
}

// Writes back whatever earlier runs left in the page cache, so that each side pays only for
// its own writes: the install flushes the plug-ins it puts in place, which would otherwise also
// wait for the other side's files still on their way to the disk.
void settle() {
  ::sync();
}

// Runs the job and the tools' `command` in turn on a fresh HOME, and prints their medians and
// ratio under `what`, against the target where `targeted`. False when either failed.
bool compare(const std::string& what, const std::vector<kvinstaller::InstallItem>& items, const std::string& command,
             const fs::path& home, bool targeted) {
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int run = 0; run < kRepetitions; ++run) {
    resetHome(home);
    settle();
    auto start = std::chrono::steady_clock::now();
    kvinstaller::InstallResult result = kvinstaller::runInstall(items, {});
    ours.push_back(seconds(std::chrono::steady_clock::now() - start));
    if (result.status != kvinstaller::InstallStatus::Succeeded) {
      std::fprintf(stderr, "install failed: %s\n", result.message.c_str());
      return false;
    }

    resetHome(home);
    settle();
    start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    theirs.push_back(seconds(std::chrono::steady_clock::now() - start));
    if (status != 0) {
      std::fprintf(stderr, "unzip + mv failed (status %d)\n", status);
      return false;
    }
  }

  const double ourMedian = median(ours);
  const double theirMedian = median(theirs);
  const double ratio = ourMedian / theirMedian;
  std::printf("install of %s, median of %d runs:\n", what.c_str(), kRepetitions);
  std::printf("  runInstall          %8.1f ms\n", ourMedian * 1e3);
  std::printf("  unzip -o -q + mv    %8.1f ms\n", theirMedian * 1e3);
  if (targeted)
    std::printf("  ratio               %8.2fx  (target: at most 1.10x) %s\n", ratio, ratio <= 1.10 ? "met" : "NOT MET");
  else
    std::printf("  ratio               %8.2fx  (the job flushes every file; unzip flushes none)\n", ratio);
  return true;
}

}  // namespace

int main() {
  kvbench::printVectorFeatures();
  std::string pattern = (fs::temp_directory_path() / "kvbench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const fs::path payload = root / "payload";
  const fs::path home = root / "home";
  const fs::path tmp = root / "tmp";
  fs::create_directories(payload);
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);

  std::printf("generating the product in %s ...\n", root.c_str());
  if (!makePayload(payload) || !makeManyFilesPayload(payload)) {
    std::fprintf(stderr, "could not write the archives\n");
    fs::remove_all(root);
    return 1;
  }
  for (const char* name : {"vst3.zip", "clap.zip", "presets.zip", "many.zip"})
    std::printf("  %-12s %6.1f MB\n", name, static_cast<double>(fs::file_size(payload / name)) / 1e6);

  const std::vector<kvinstaller::InstallItem> items = {
      {"vst3.zip", payload / "vst3.zip", home / ".vst3" / "Cindervale.vst3", "Cindervale.vst3", {}},
      {"clap.zip", payload / "clap.zip", home / ".clap" / "Cindervale.clap", "Cindervale.clap", {}},
      {"presets.zip", payload / "presets.zip", home / "Presets", "", {fs::path("User") / "Default.kvpreset"}},
  };
  // The same work with Debian's tools: unpack the bundles into a staging folder, move them into
  // place, unpack the presets straight into their folder.
  const std::string r = root.string();
  const std::string start = "set -e; s='" + r + "/tmp/unzip-staging'; h='" + r + "/home'; p='" + r + "/payload'; ";
  const std::string command =
      start + "mkdir -p \"$s\"; unzip -o -q \"$p/vst3.zip\" -d \"$s/vst3\"; unzip -o -q \"$p/clap.zip\" -d \"$s/clap\"; " +
      "mkdir -p \"$h/.vst3\" \"$h/.clap\"; rm -rf \"$h/.vst3/Cindervale.vst3\" \"$h/.clap/Cindervale.clap\"; " +
      "mv -f \"$s/vst3/Cindervale.vst3\" \"$h/.vst3/\"; mv -f \"$s/clap/Cindervale.clap\" \"$h/.clap/\"; " +
      "unzip -o -q \"$p/presets.zip\" -d \"$h/Presets\"; rm -rf \"$s\"";
  const std::vector<kvinstaller::InstallItem> manyItems = {
      {"many.zip", payload / "many.zip", home / ".vst3" / "Cindervale.vst3", "Cindervale.vst3", {}}};
  const std::string manyCommand =
      start + "mkdir -p \"$s\" \"$h/.vst3\"; unzip -o -q \"$p/many.zip\" -d \"$s/vst3\"; " +
      "rm -rf \"$h/.vst3/Cindervale.vst3\"; mv -f \"$s/vst3/Cindervale.vst3\" \"$h/.vst3/\"; rm -rf \"$s\"";

  const bool done =
      compare("the whole product", items, command, home, true) &&
      compare("a bundle of " + std::to_string(kSampleCount + 1) + " files", manyItems, manyCommand, home, false);
  fs::remove_all(root);
  return done ? 0 : 1;
}
