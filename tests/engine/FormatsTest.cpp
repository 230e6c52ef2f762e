/*
 * Tests the version marker reader, probeFormat, the platform format table and compareVersions
 * against small files made in temporary folders. marked() builds marker files by placing a
 * NUL-ended version between other bytes. Most tests are driven by row tables, and each row names
 * itself in its failure message. FormatProbe results are compared whole and printed through
 * PrintTo when they differ. The FIFO test runs under HangGuard, so a blocking open ends the run
 * instead of hanging it.
 */
#include "engine/Formats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace kvinstaller {
// gtest finds this printer by argument-dependent lookup, so it has to sit in FormatProbe's
// namespace.
void PrintTo(const FormatProbe& probe, std::ostream* out) {
  *out << "{installed " << probe.installed << ", version \"" << probe.version << "\", isDemo "
       << probe.isDemo << ", needsUpdate " << probe.needsUpdate << "}";
}
}  // namespace kvinstaller

namespace {

namespace fs = std::filesystem;
using kvinstaller::FormatProbe;

const std::string kMarker = "com.kelvane.version=";
// Built from a count, because a "\0" literal would end the C string before it is added.
const std::string kNul(1, '\0');

std::string marked(const std::string& version) {
  // The literal is split after \x7f because E is a hex digit and would otherwise join the escape.
  // The marker therefore sits mid-file, with bytes after the version's NUL as in a real library.
  return "\x7f" "ELF...code..." + kMarker + version + kNul + "...more code";
}

std::string allowedBytes(std::size_t count) {
  // Cycles through seven allowed bytes, so a count of 9 gives "aZ09.+-aZ". This lets the 64 and 65
  // rows test the length limit with mixed bytes.
  const std::string pool = "aZ09.+-";
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += pool[i % pool.size()];
  return text;
}

kvinstaller::Format formatNamed(const std::string& name) {
  for (const kvinstaller::Format& format : kvinstaller::platformFormats()) {
    if (format.name == name)
      return format;
  }
  // The failure is recorded and the test goes on, and the empty Format makes later checks fail
  // instead of crashing the run.
  ADD_FAILURE() << "no format " << name;
  return {};
}

// Fails the test instead of letting it hang when an open blocks.
class HangGuard {
 public:
  // SIGALRM's default action ends the whole test process after 30 seconds, and that ending is the
  // failure. The destructor's alarm(0) cancels it once the guarded calls return.
  HangGuard() { alarm(30); }
  ~HangGuard() { alarm(0); }
};

TEST(MarkedVersion, ReadsOnlyAValidVersionAfterTheFirstMarker) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Only the first marker counts. A bad first version gives "" even when a valid marker follows,
  // but a partial prefix is passed over because find matches the full marker.
  const Row rows[] = {
      {"marker inside other bytes", marked("1.0.0"), "1.0.0"},
      {"every allowed kind of byte", kMarker + "Az-9.+" + kNul, "Az-9.+"},
      {"64 allowed bytes", kMarker + allowedBytes(64) + kNul, allowedBytes(64)},
      {"65 allowed bytes", kMarker + allowedBytes(65) + kNul, ""},
      {"blank after the version", kMarker + "1.0.0 " + kNul, ""},
      {"underscore after the version", kMarker + "1.0.0_" + kNul, ""},
      {"byte above 127 in the version", kMarker + "1.0\xc3\xa9" + kNul, ""},
      {"end of file after the version", kMarker + "1.0.0", ""},
      {"end of file right after the marker", "junk" + kMarker, ""},
      {"NUL right after the marker", kMarker + kNul + "1.0.0" + kNul, ""},
      {"invalid first marker, valid second", kMarker + "1.0!" + kNul + marked("2.0.0"), ""},
      {"partial marker before the real one", "com.kelvane." + kMarker + "2.1" + kNul, "2.1"},
      {"marker cut short", "com.kelvane.version" + kNul, ""},
      {"no marker", "just code", ""},
      {"empty file", "", ""},
  };
  kvtest::TempDir dir;
  for (const Row& row : rows) {
    // Every row uses the same plain-file path, which bundleVersion reads directly.
    fs::path file = dir / "Cindervale.clap";
    kvtest::writeFile(file, row.bytes);
    EXPECT_EQ(kvinstaller::platform::bundleVersion(file), row.expected) << row.name;
  }
}

TEST(ProbeFormat, ReadsVersionDemoAndUpdateAgainstTheCarriedVersion) {
  struct Row {
    const char* name;
    std::optional<std::string> version;  // nullopt: a file without a marker
    FormatProbe expected;
  };
  // The rows expect "-demo" to be stripped only when something precedes it: "beta-demo" reads as
  // demo version "beta", which still compares below 1.0.0 and needs an update.
  const Row rows[] = {
      {"demo build", "1.0.0-demo", {true, "1.0.0", true, false}},
      {"older", "0.9.5", {true, "0.9.5", false, true}},
      {"same", "1.0.0", {true, "1.0.0", false, false}},
      {"newer patch", "1.0.1", {true, "1.0.1", false, false}},
      {"newer major", "2.0.0", {true, "2.0.0", false, false}},
      {"shorter but equal demo", "1.0-demo", {true, "1.0", true, false}},
      {"suffix alone is no demo", "-demo", {true, "-demo", false, true}},
      {"demo without digits", "beta-demo", {true, "beta", true, true}},
      {"no marker", std::nullopt, {true, "", false, false}},
  };
  kvtest::TempDir dir;
  kvinstaller::Format clap = formatNamed("CLAP");
  for (const Row& row : rows) {
    fs::path file = dir / "Cindervale.clap";
    kvtest::writeFile(file, row.version ? marked(*row.version) : std::string("no marker here"));
    // A file without a marker counts as installed with an empty version and never asks for an
    // update, although "" would compare below "1.0.0".
    EXPECT_EQ(kvinstaller::probeFormat(clap, file, "1.0.0"), row.expected) << row.name;
  }
}

TEST(ProbeFormat, AbsentDestinationIsNotInstalled) {
  kvtest::TempDir dir;
  kvinstaller::Format clap = formatNamed("CLAP");
  // Both an absent path and a dangling link read as the default, not-installed probe.
  EXPECT_EQ(kvinstaller::probeFormat(clap, dir / "Cindervale.clap", "1.0.0"), FormatProbe{});
  fs::create_symlink(dir / "gone.clap", dir / "dangling.clap");
  EXPECT_EQ(kvinstaller::probeFormat(clap, dir / "dangling.clap", "1.0.0"), FormatProbe{});

  // Whatever stands there counts as installed, even a folder where a file belongs.
  fs::create_directory(dir / "Folder.clap");
  EXPECT_EQ(kvinstaller::probeFormat(clap, dir / "Folder.clap", "1.0.0"),
            (FormatProbe{true, "", false, false}));
}

TEST(ProbeFormat, FindsTheLibraryInsideAVst3Bundle) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under the bundle
    std::vector<std::string> folders;                        // under the bundle
    std::string expected;
  };
  const std::string lib = "Contents/x86_64-linux/";
  // The rows expect the named library to win even without a marker. Only names with a ".so" ending
  // after a non-leading dot count, so ".so", "lib.so.1" and "Upper.SO" are skipped.
  const Row rows[] = {
      {"named library", {{lib + "Cindervale.so", marked("1.0.0")}}, {}, "1.0.0"},
      {"only another library", {{lib + "Other.so", marked("2.0.0")}}, {}, "2.0.0"},
      {"named library without marker wins over another",
       {{lib + "Cindervale.so", "no marker"}, {lib + "Other.so", marked("2.0.0")}}, {}, ""},
      {"names without the extension are passed over",
       {{lib + ".so", marked("9.0")}, {lib + "lib.so.1", marked("9.1")},
        {lib + "Upper.SO", marked("9.2")}, {lib + "Good.so", marked("3.0")}}, {}, "3.0"},
      {"a folder named like a library", {}, {lib + "x.so"}, ""},
      {"empty library folder", {}, {lib}, ""},
      {"no Contents folder", {{"README", marked("1.0.0")}}, {}, ""},
      {"library folder is a file", {{"Contents/x86_64-linux", marked("1.0.0")}}, {}, ""},
  };
  kvinstaller::Format vst3 = formatNamed("VST3");
  for (const Row& row : rows) {
    // Each row gets a fresh folder, since rows build different trees inside the bundle.
    kvtest::TempDir dir;
    fs::path bundle = dir / "Cindervale.vst3";
    fs::create_directories(bundle);
    for (const auto& [path, bytes] : row.files)
      kvtest::writeFile(bundle / path, bytes);
    for (const std::string& folder : row.folders)
      fs::create_directories(bundle / folder);
    EXPECT_EQ(kvinstaller::probeFormat(vst3, bundle, "1.0.0"),
              (FormatProbe{true, row.expected, false, false}))
        << row.name;
  }
}

TEST(ProbeFormat, NamedLibraryMayBeALink) {
  kvtest::TempDir dir;
  fs::path bundle = dir / "Cindervale.vst3";
  kvtest::writeFile(dir / "elsewhere.bin", marked("1.2.3"));
  fs::create_directories(bundle / "Contents" / "x86_64-linux");
  // The named library is checked by following links, so a link to a marked file elsewhere gives
  // its version.
  fs::create_symlink(dir / "elsewhere.bin", bundle / "Contents" / "x86_64-linux" / "Cindervale.so");
  EXPECT_EQ(kvinstaller::platform::bundleVersion(bundle), "1.2.3");
}

// A FIFO is never opened for a blocking read: without a writer that would hang for ever.
TEST(ProbeFormat, FifoNamedLikeAPluginReturnsPromptlyWithoutVersion) {
  kvtest::TempDir dir;
  fs::path clapFifo = dir / "Cindervale.clap";
  ASSERT_EQ(mkfifo(clapFifo.c_str(), 0600), 0);
  fs::path libraryFolder = dir / "Cindervale.vst3" / "Contents" / "x86_64-linux";
  fs::create_directories(libraryFolder);
  ASSERT_EQ(mkfifo((libraryFolder / "Cindervale.so").c_str(), 0600), 0);

  HangGuard guard;
  EXPECT_EQ(kvinstaller::probeFormat(formatNamed("CLAP"), clapFifo, "1.0.0"),
            (FormatProbe{true, "", false, false}));
  EXPECT_EQ(kvinstaller::probeFormat(formatNamed("VST3"), dir / "Cindervale.vst3", "1.0.0"),
            (FormatProbe{true, "", false, false}));
}

TEST(ProbeFormat, ReadsTheCarriedSamplePlugin) {
  // KV_BINARY_DIR comes from the build; without the sample library the test skips.
  fs::path sample = fs::path(KV_BINARY_DIR) / "payload-plugin" / "Cindervale.so";
  if (!fs::exists(sample))
    GTEST_SKIP() << "built with an outside payload";
  kvtest::TempDir dir;
  fs::copy_file(sample, dir / "Cindervale.clap");
  fs::create_directories(dir / "Cindervale.vst3" / "Contents" / "x86_64-linux");
  fs::copy_file(sample, dir / "Cindervale.vst3" / "Contents" / "x86_64-linux" / "Cindervale.so");

  // The sample is expected to be a demo build of the carried version, so no update is wanted.
  const FormatProbe demo{true, KV_PRODUCT_VERSION, true, false};
  EXPECT_EQ(kvinstaller::probeFormat(formatNamed("CLAP"), dir / "Cindervale.clap", KV_PRODUCT_VERSION), demo);
  EXPECT_EQ(kvinstaller::probeFormat(formatNamed("VST3"), dir / "Cindervale.vst3", KV_PRODUCT_VERSION), demo);
}

TEST(PlatformFormats, TableWithDefaultFoldersUnderHome) {
  struct Row {
    std::optional<std::string> home;
    fs::path vst3;
    fs::path clap;
  };
  const Row rows[] = {
      {std::nullopt, ".vst3", ".clap"},
      {"", ".vst3", ".clap"},
      {"/home/ann", "/home/ann/.vst3", "/home/ann/.clap"},
      {"/home/ann/", "/home/ann/.vst3", "/home/ann/.clap"},
  };
  for (const Row& row : rows) {
    // A nullopt row runs with HOME unset, and both unset and empty HOME give paths relative to the
    // current folder.
    kvtest::ScopedEnv home("HOME", row.home);
    std::vector<kvinstaller::Format> formats = kvinstaller::platformFormats();
    ASSERT_EQ(formats.size(), 3u);
    const char* label = row.home ? row.home->c_str() : "(unset)";
    EXPECT_EQ(formats[0].defaultFolder, row.vst3) << label;
    EXPECT_EQ(formats[1].defaultFolder, row.clap) << label;
    // Presets have no default folder, and their extension and settings key are empty too.
    EXPECT_EQ(formats[2].defaultFolder, fs::path()) << label;
  }

  // The table order is fixed: VST3, CLAP, then Presets.
  std::vector<kvinstaller::Format> formats = kvinstaller::platformFormats();
  const char* fields[3][4] = {{"VST3", "vst3.zip", ".vst3", "VST3_Path"},
                              {"CLAP", "clap.zip", ".clap", "CLAP_Path"},
                              {"Presets", "presets.zip", "", ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(formats[i].name, fields[i][0]);
    EXPECT_EQ(formats[i].archiveName, fields[i][1]);
    EXPECT_EQ(formats[i].extension, fields[i][2]);
    EXPECT_EQ(formats[i].settingsKey, fields[i][3]);
  }
}

TEST(CompareVersions, ComparesNumberByNumber) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  // The rows expect non-digit bytes inside a component to be skipped and a missing component to
  // count as 0, so "a2b3" reads as 23 and "1.2" equals "1.2.0". With wrapping, 2^64 reads as 0,
  // 2^63 turns negative and falls below 1, and 99999999999999999999 becomes 7766279631452241919.
  const Row rows[] = {
      {"1.2", "1.2.0", 0},
      {"1.2", "1.2b", 0},
      {"1.10", "1.9", 1},
      {"01.2", "1.2", 0},
      {"1.0.0-rc1", "1.0.1", 0},
      {"", "0", 0},
      {"", "1", -1},
      {"1.", "1", 0},
      {"1..2", "1.0.2", 0},
      {"1.0.0", "1.0.0.1", -1},
      {"a", "b", 0},
      {"0.9.5", "1.0.0", -1},
      {"2.0.0", "1.0.0", 1},
      {"v2", "1", 1},
      {"1.a2b3", "1.23", 0},
      // Components wrap modulo 2^64 and compare as signed numbers.
      {"18446744073709551616", "0", 0},
      {"18446744073709551617.5", "1.5", 0},
      {"9223372036854775807", "9223372036854775806", 1},
      {"9223372036854775808", "1", -1},
      {"99999999999999999999", "7766279631452241919", 0},
      {"1.99999999999999999999", "1.7766279631452241920", -1},
  };
  // Each pair is checked both ways, so every row must also hold with its sides swapped and its
  // sign flipped.
  for (const Row& row : rows) {
    EXPECT_EQ(kvinstaller::compareVersions(row.a, row.b), row.expected)
        << '"' << row.a << "\" vs \"" << row.b << '"';
    EXPECT_EQ(kvinstaller::compareVersions(row.b, row.a), -row.expected)
        << '"' << row.b << "\" vs \"" << row.a << '"';
  }
}

}  // namespace
