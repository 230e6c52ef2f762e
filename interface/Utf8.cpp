#include "interface/Utf8.h"

namespace kvinstaller {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Indexed by sequence length: the lead byte's value bits and the smallest value that length may
// carry (anything below is an overlong form).
constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};

// Length of the sequence that a lead byte starts; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  if ((lead & 0xF8) == 0xF0)
    return 4;
  return 0;
}

}  // namespace

std::u32string utf8ToUtf32(std::string_view text) {
  std::u32string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = sequenceLength(lead);
    bool valid = length != 0 && length <= text.size() - i;
    char32_t value = valid ? char32_t(lead & kLeadMask[length]) : 0;
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto byte = static_cast<unsigned char>(text[i + k]);
      valid = (byte & 0xC0) == 0x80;
      value = (value << 6) | (byte & 0x3F);
    }
    valid = valid && value >= kSmallest[length] && value <= 0x10FFFF &&
            (value < 0xD800 || value > 0xDFFF);
    result.push_back(valid ? value : kReplacement);
    i += valid ? length : 1;
  }
  return result;
}

}  // namespace kvinstaller
