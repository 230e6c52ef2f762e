#pragma once

#include <cstddef>

namespace visage {

// A file compiled into the program. `data` is followed by one zero byte that `size` does not
// count, so a text file can also be read as a C string. The bytes live for the whole process.
struct EmbeddedFile {
  const char* name = nullptr;
  const char* data = nullptr;
  std::size_t size = 0;
};

}  // namespace visage
