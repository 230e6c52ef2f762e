#pragma once

namespace kvinstaller {

// One file the installer carries. The bytes lie in read-only data between `begin` and `end`;
// no terminating byte follows them.
struct EmbeddedPayload {
  const char* name;  // file name written into the payload folder; null in the end row
  const unsigned char* begin;
  const unsigned char* end;
};

// Rows in a fixed order, ended by a row whose name is null. Defined by the build.
extern const EmbeddedPayload kEmbeddedPayload[];

}  // namespace kvinstaller
