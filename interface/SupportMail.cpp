/*
 * Builds the addresses behind the support buttons: a mailto address with a percent-encoded subject
 * and body, https addresses from fixed hosts and paths, and the chat invitation as it stands.
 * urlEncode leaves only the RFC 3986 unreserved bytes as they are.
 */
#include "interface/SupportMail.h"

namespace kvinstaller {
namespace {

bool isUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string webAddress(std::string_view host, std::string_view path) {
  std::string address = "https://";
  address += host;
  address += path;
  return address;
}

}  // namespace

std::string urlEncode(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  // Reserves for the worst case, where every byte becomes three characters.
  encoded.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      encoded += c;
      continue;
    }
    encoded += '%';
    // High nibble first, then low: a blank, 0x20, becomes "%20", and byte 0xC3 becomes "%C3".
    encoded += kHexDigits[byte >> 4];
    encoded += kHexDigits[byte & 0x0F];
  }
  return encoded;
}

std::string supportMailAddress(std::string_view productName, std::string_view productVersion,
                               std::string_view systemDescription) {
  std::string subject = std::string(productName) + " help";
  // The line feeds go through urlEncode like any other byte and become "%0A".
  std::string body = "Product: " + std::string(productName) + " " + std::string(productVersion) +
                     "\n" + std::string(systemDescription) + "\n" +
                     "Your problem, and the steps to recreate it, if possible:\n";
  // The address itself goes in as it stands: encoding its "@" would break it.
  return "mailto:" + std::string(kSupportAddress) + "?subject=" + urlEncode(subject) +
         "&body=" + urlEncode(body);
}

std::string manualAddress() {
  return webAddress(kManualHost, "/manuals/Cindervale_Manual.pdf");
}

std::string websiteAddress() {
  return webAddress(kWebsiteHost, "/products/cindervale");
}

std::string chatAddress() {
  return std::string(kChatInviteUrl);
}

}  // namespace kvinstaller
