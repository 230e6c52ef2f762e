#pragma once

#include <cstddef>
#include <string_view>

namespace kvinstaller::platform {

// True when `name` is `stem`, then `tag`, then exactly `uniqueChars` ASCII letters or digits:
// what mkstemp, mkdtemp and mktemp make of the template stem + tag + that many "X"s. Any other
// name, however close, is someone else's.
bool isUniqueName(std::string_view name, std::string_view stem, std::string_view tag, std::size_t uniqueChars);

}  // namespace kvinstaller::platform
