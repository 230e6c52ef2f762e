/*
 * Feeds systemDescriptionUnder fake system trees in temporary folders and compares its three-line
 * text exactly. The operating system line comes from os-release's PRETTY_NAME plus the kernel
 * release, the device line from the vendor and product names, and the CPU line from the first
 * model name in cpuinfo. Missing or unreadable files give empty values, and the operating system
 * falls back to "Linux". The last case runs systemDescription on the real machine and checks only
 * the labels and the line count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/Platform.h"
#include "platform/SystemDescription.h"
#include "support/TestSupport.h"

namespace {

// A fake system: the files to write under the root, by their path without the leading "/".
using Tree = std::map<std::string, std::string>;

// Paths are relative to the fake root and are joined onto it, so they carry no leading slash.
const std::string kOsRelease = "etc/os-release";
const std::string kKernel = "proc/sys/kernel/osrelease";
const std::string kVendor = "sys/class/dmi/id/sys_vendor";
const std::string kProduct = "sys/class/dmi/id/product_name";
const std::string kCpuinfo = "proc/cpuinfo";

struct Row {
  const char* name;
  Tree tree;
  const char* expected;
};

TEST(SystemDescription, ReadsTheSystemFilesOfAFakeTree) {
  // The rows show these rules. Values are trimmed of ASCII whitespace and a trailing CR. Double
  // quotes are stripped only as a surrounding pair, and an empty PRETTY_NAME falls back to
  // "Linux". Keys match case-sensitively, only the first = splits, and the first matching line
  // wins. A kernel file whose first line is empty leaves the kernel out. Vendor and product are
  // joined by a space when both are present.
  const Row rows[] = {
      {"a full system",
       {{kOsRelease, "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"},
        {kKernel, "6.1.0-18-amd64\n"},
        {kVendor, "LENOVO\n"},
        {kProduct, "20XW0055GE\n"},
        {kCpuinfo, "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-1165G7 @ 2.80GHz\n"
                   "\nprocessor\t: 1\nmodel name\t: Second CPU\n"}},
       "Operating System: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)\n"
       "Device: LENOVO 20XW0055GE\n"
       "CPU: Intel(R) Core(TM) i7-1165G7 @ 2.80GHz\n"},
      {"nothing readable", {}, "Operating System: Linux\nDevice: \nCPU: \n"},
      {"no os-release: the fallback name keeps the kernel",
       {{kKernel, "6.8.0\n"}},
       "Operating System: Linux (kernel 6.8.0)\nDevice: \nCPU: \n"},
      {"unquoted value, blanks around key and separator",
       {{kOsRelease, "  PRETTY_NAME  =   Arch Linux  \n"}},
       "Operating System: Arch Linux\nDevice: \nCPU: \n"},
      {"single quotes are kept", {{kOsRelease, "PRETTY_NAME='Gentoo Linux'\n"}},
       "Operating System: 'Gentoo Linux'\nDevice: \nCPU: \n"},
      {"blanks inside the quotes are kept", {{kOsRelease, "PRETTY_NAME=\" spaced \"\n"}},
       "Operating System:  spaced \nDevice: \nCPU: \n"},
      {"two quotes alone give the fallback", {{kOsRelease, "PRETTY_NAME=\"\"\n"}},
       "Operating System: Linux\nDevice: \nCPU: \n"},
      {"a lone quote is left alone", {{kOsRelease, "PRETTY_NAME=\"\n"}},
       "Operating System: \"\nDevice: \nCPU: \n"},
      {"key case matters", {{kOsRelease, "pretty_name=\"lower\"\nPretty_Name=mixed\n"}},
       "Operating System: Linux\nDevice: \nCPU: \n"},
      {"only the first separator splits", {{kOsRelease, "PRETTY_NAME=a=b\n"}},
       "Operating System: a=b\nDevice: \nCPU: \n"},
      {"the first match wins", {{kOsRelease, "PRETTY_NAME=first\nPRETTY_NAME=second\n"}},
       "Operating System: first\nDevice: \nCPU: \n"},
      {"CRLF line ends",
       {{kOsRelease, "ID=x\r\nPRETTY_NAME=\"Windows-edited\"\r\n"},
        {kKernel, "6.5.0\r\n"},
        {kVendor, "Dell Inc.\r\n"},
        {kCpuinfo, "model name : AMD Ryzen 7\r\n"}},
       "Operating System: Windows-edited (kernel 6.5.0)\nDevice: Dell Inc.\nCPU: AMD Ryzen 7\n"},
      {"last line without a line feed", {{kOsRelease, "\n\nPRETTY_NAME=Void"}, {kKernel, "6.6.1"}},
       "Operating System: Void (kernel 6.6.1)\nDevice: \nCPU: \n"},
      {"an empty kernel file leaves the kernel out", {{kOsRelease, "PRETTY_NAME=Alpine\n"}, {kKernel, "\n6.0\n"}},
       "Operating System: Alpine\nDevice: \nCPU: \n"},
      {"vendor only", {{kVendor, "  QEMU \n"}}, "Operating System: Linux\nDevice: QEMU\nCPU: \n"},
      {"product only", {{kProduct, "Standard PC (Q35 + ICH9, 2009)\n"}},
       "Operating System: Linux\nDevice: Standard PC (Q35 + ICH9, 2009)\nCPU: \n"},
      {"cpuinfo without a model name", {{kCpuinfo, "processor\t: 0\nHardware\t: BCM2835\n"}},
       "Operating System: Linux\nDevice: \nCPU: \n"},
      {"UTF-8 bytes are not whitespace", {{kVendor, "\xc2\xa0Vendor\xc2\xa0\n"}},
       "Operating System: Linux\nDevice: \xc2\xa0Vendor\xc2\xa0\nCPU: \n"},
      {"every ASCII whitespace is trimmed", {{kProduct, " \t\v\fBox\f\v\t \n"}},
       "Operating System: Linux\nDevice: Box\nCPU: \n"},
  };
  // Each row writes its files into a fresh root, so nothing carries over between rows.
  for (const Row& row : rows) {
    kvtest::TempDir root;
    for (const auto& [path, text] : row.tree)
      kvtest::writeFile(root / path, text);
    EXPECT_EQ(kvinstaller::platform::systemDescriptionUnder(root.path()), row.expected) << row.name;
  }
}

TEST(SystemDescription, AFolderInPlaceOfAFileReadsAsEmpty) {
  kvtest::TempDir root;
  // Folders at these paths make the reads fail. That must give the same output as absent files,
  // not an error.
  std::filesystem::create_directories(root / kOsRelease);
  std::filesystem::create_directories(root / kVendor);
  EXPECT_EQ(kvinstaller::platform::systemDescriptionUnder(root.path()), "Operating System: Linux\nDevice: \nCPU: \n");
}

TEST(SystemDescription, TheRealSystemGivesThreeLabelledLines) {
  // The contents depend on the host, so only the structure is checked: the three labels and
  // exactly three newlines, the last one ending the text.
  const std::string text = kvinstaller::platform::systemDescription();
  EXPECT_EQ(text.rfind("Operating System: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nDevice: "), std::string::npos) << text;
  EXPECT_NE(text.find("\nCPU: "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
