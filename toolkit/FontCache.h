#pragma once

#include <memory>

#include "toolkit/EmbeddedFile.h"
#include "toolkit/SizedFace.h"

namespace visage {

// The process's faces, made once per embedded font file and kept for the whole process, and a
// small set of recently used sizes, so that making a Font at every draw stays cheap. Interface
// thread only.
namespace fontcache {

// Null when the file holds no usable font.
std::shared_ptr<SizedFace> sizedFace(const EmbeddedFile& file, float pixelSize);

}  // namespace fontcache
}  // namespace visage
