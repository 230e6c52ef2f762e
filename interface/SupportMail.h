#pragma once

#include <string>
#include <string_view>

// The addresses behind the "E-mail", "Manual", "Website" and "Discord" buttons. Each is built
// afresh and handed to the URL opener by the window.
namespace kvinstaller {

// The maker's own addresses: change them here and nowhere else.
inline constexpr std::string_view kSupportAddress = "support@example.com";
inline constexpr std::string_view kWebsiteHost = "www.example.com";
inline constexpr std::string_view kManualHost = "docs.example.com";
inline constexpr std::string_view kChatInviteUrl = "https://chat.example.com/invite/kelvane";

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_" and "~", with upper-case
// hex digits; a character of several UTF-8 bytes becomes one escape per byte.
std::string urlEncode(std::string_view text);

// The "mailto:" address of a support mail: subject "<product> help", body naming the product and
// version, then the system description (its lines each ended by a line feed), then a prompt.
std::string supportMailAddress(std::string_view productName, std::string_view productVersion,
                               std::string_view systemDescription);

// https addresses of the product manual and the product's web page.
std::string manualAddress();
std::string websiteAddress();

// The community chat invitation, unchanged.
std::string chatAddress();

}  // namespace kvinstaller
