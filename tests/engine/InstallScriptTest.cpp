// The install script as the repository holds it: shellcheck finds nothing in it, notes and
// style included, read as a POSIX sh script (dash runs it).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(InstallScript, ShellcheckFindsNothing) {
  const std::string command =
      std::string("shellcheck --norc --shell=sh --severity=style -- '") + KV_INSTALL_SCRIPT + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, count);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 127) << "shellcheck is missing: run scripts/install-deps";
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace
