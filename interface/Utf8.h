#pragma once

#include <string>
#include <string_view>

namespace kvinstaller {

// UTF-8 to UTF-32. A byte that does not start a well-formed sequence (stray continuation, overlong
// form, surrogate, value past U+10FFFF, cut-off sequence) becomes one U+FFFD and decoding goes on
// at the next byte, so every input gives some text. A stop-gap until the toolkit's string helper
// is in place.
std::u32string utf8ToUtf32(std::string_view text);

}  // namespace kvinstaller
