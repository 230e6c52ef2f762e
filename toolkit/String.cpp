/*
 * Decodes UTF-8 into UTF-32 one lead byte at a time. Each multi-byte sequence is checked to be
 * complete, well formed and in range; when it is not, the decoder emits U+FFFD and moves on by a
 * single byte.
 */
#include "toolkit/String.h"

namespace visage {

std::u32string String::convertUtf8ToUtf32(std::string_view utf8) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::u32string result;
  result.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      result.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
      result.push_back(kReplacement);
      ++i;
      continue;
    }
    // The last continuation byte sits at i + extra, so that index must still lie inside the view.
    bool good = i + extra < utf8.size();
    for (int k = 1; good && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80)
        good = false;
      else
        value = (value << 6) | (next & 0x3F);
    }
    // `minimum` rejects overlong forms. For example, C0 80 builds value 0, which is below 0x80, so
    // it becomes U+FFFD; the 80 after it then fails as a lead byte and gives a second one.
    if (!good || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      result.push_back(kReplacement);
      ++i;
      continue;
    }
    result.push_back(value);
    i += extra + 1;
  }
  return result;
}

}  // namespace visage
