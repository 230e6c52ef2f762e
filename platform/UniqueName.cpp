/*
 * Tells whether a name is exactly the stem, then the tag, then the given number of ASCII letters
 * or digits. Checking the length first means the final loop sees exactly uniqueChars bytes.
 */
#include "platform/UniqueName.h"

#include <algorithm>

namespace kvinstaller::platform {

bool isUniqueName(std::string_view name, std::string_view stem, std::string_view tag, std::size_t uniqueChars) {
  if (name.size() != stem.size() + tag.size() + uniqueChars || !name.starts_with(stem))
    return false;
  name.remove_prefix(stem.size());
  if (!name.starts_with(tag))
    return false;
  name.remove_prefix(tag.size());
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace kvinstaller::platform
