#pragma once

namespace kvinstaller {

// The licence agreement shown in the "License Agreement" overlay: plain UTF-8 text, paragraphs
// separated by an empty line.
extern const char kEula[];

}  // namespace kvinstaller
