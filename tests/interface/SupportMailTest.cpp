/*
 * Fixes the byte-by-byte rule of urlEncode, the mailto address supportMailAddress builds from a
 * product name, a version and a description, and three fixed web addresses. The expected mail
 * address uses the same encoding for the subject and for every body line, so any change to
 * urlEncode shows up in both tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "interface/SupportMail.h"

namespace {

struct EncodeCase {
  std::string_view input;
  std::string expected;
};

TEST(SupportMail, UrlEncode) {
  using namespace std::string_view_literals;
  // Letters, digits and - . _ ~ pass through; every other byte becomes % plus two uppercase hex
  // digits, each byte of a multi-byte UTF-8 character on its own. The sv literal keeps the
  // embedded NUL, which a plain char pointer would end at.
  const EncodeCase cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"/", "%2F"},
      {"?", "%3F"},
      {"&", "%26"},
      {"=", "%3D"},
      {"%", "%25"},
      {"+", "%2B"},
      {"*", "%2A"},
      {"@", "%40"},
      {"(x)", "%28x%29"},
      {"a:b,c", "a%3Ab%2Cc"},
      {"\n", "%0A"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xFF", "%FF"},
      {"a\0b"sv, "a%00b"},
  };
  for (const EncodeCase& row : cases)
    EXPECT_EQ(kvinstaller::urlEncode(row.input), row.expected) << "input: " << row.input;
}

TEST(SupportMail, MailAddressForAFixedDescription) {
  const char* description =
      "Operating System: Linux 6.1.0 (x86_64)\n"
      "Device: Box\n"
      "CPU: Fast, 8 cores\n";
  // The description's last line feed, then the one before the prompt: an empty fifth line.
  const std::string expected =
      "mailto:support@example.com"
      "?subject=Cindervale%20help"
      "&body=Product%3A%20Cindervale%201.0.0%0A"
      "Operating%20System%3A%20Linux%206.1.0%20%28x86_64%29%0A"
      "Device%3A%20Box%0A"
      "CPU%3A%20Fast%2C%208%20cores%0A"
      "%0A"
      "Your%20problem%2C%20and%20the%20steps%20to%20recreate%20it%2C%20if%20possible%3A%0A";
  // The body opens with a Product line built from the name and version, then the description as
  // given, then the empty line and the prompt.
  EXPECT_EQ(kvinstaller::supportMailAddress("Cindervale", "1.0.0", description), expected);
}

TEST(SupportMail, WebAddresses) {
  EXPECT_EQ(kvinstaller::manualAddress(), "https://docs.example.com/manuals/Cindervale_Manual.pdf");
  EXPECT_EQ(kvinstaller::websiteAddress(), "https://www.example.com/products/cindervale");
  EXPECT_EQ(kvinstaller::chatAddress(), "https://chat.example.com/invite/kelvane");
}

}  // namespace
