// The payload folder exists once per process; the payload is written in a child process whose
// file-size limit makes the largest file fail, as a full disk would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "payload/embedded_payload.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(PayloadDirectory, AFileThatCannotBeWrittenIsLeftOutAndTheOthersAreWritten) {
  using kvinstaller::kEmbeddedPayload;
  std::size_t largest = 0;
  std::size_t rows = 0;
  for (; kEmbeddedPayload[rows].name != nullptr; ++rows) {
    const auto size = [](std::size_t row) {
      return static_cast<std::size_t>(kEmbeddedPayload[row].end - kEmbeddedPayload[row].begin);
    };
    if (size(rows) > size(largest))
      largest = rows;
  }
  ASSERT_GT(largest, 0u) << "the largest file must have a neighbour before it";
  ASSERT_LT(largest, rows - 1) << "and one after it";
  const auto limit = static_cast<rlim_t>(kEmbeddedPayload[largest].end -
                                         kEmbeddedPayload[largest].begin - 1);

  kvtest::TempDir tmp;
  kvtest::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A write past the limit then fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    const bool made = !kvinstaller::platform::payloadDirectory().empty();
    _exit(made ? 0 : 1);  // no exit handlers: the folder stays for the parent to look at
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<fs::path> folders(fs::directory_iterator(tmp.path()), fs::directory_iterator());
  ASSERT_EQ(folders.size(), 1u);
  for (std::size_t row = 0; row < rows; ++row) {
    const auto& entry = kEmbeddedPayload[row];
    const fs::path file = folders.front() / entry.name;
    if (row == largest) {
      EXPECT_FALSE(fs::exists(file)) << entry.name;
    } else {
      EXPECT_EQ(kvtest::readFile(file),
                std::string(reinterpret_cast<const char*>(entry.begin), entry.end - entry.begin))
          << entry.name;
    }
  }
}

}  // namespace
