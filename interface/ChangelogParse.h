#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Markdown subset of the change log, as pure functions: blocks from the raw text, styled runs
// from a block's text, and words from the runs. The changelog frame lays out what these return.
namespace kvinstaller {

enum class BlockKind : int { Heading = 0, Paragraph = 1, Bullet = 2, Gap = 3 };

// One paragraph-level element.
struct ChangelogBlock {
  BlockKind kind = BlockKind::Paragraph;
  // Heading: 0 for "#", 1 for "##", 2 for "###" to "######". Bullet: nesting depth, 0 outermost.
  // Paragraph and gap: 0.
  int level = 0;
  // Heading or item text, or a paragraph's lines joined by single spaces; empty for a gap.
  std::u32string text;

  friend bool operator==(const ChangelogBlock&, const ChangelogBlock&) = default;
};

// A stretch of a block's text in one style, its inline markers removed.
struct Run {
  std::u32string text;
  bool bold = false;

  friend bool operator==(const Run&, const Run&) = default;
};

// One word for wrapping: the stretches that make it up (several when the style changes inside the
// word), whether a blank stood before it, and the style of that blank, which decides the font the
// space is measured in.
struct Word {
  std::vector<Run> parts;
  bool spaceBefore = false;
  bool spaceBold = false;

  friend bool operator==(const Word&, const Word&) = default;
};

// Parses a UTF-8 change log into blocks. Never fails: any text gives some (possibly empty) list.
std::vector<ChangelogBlock> parseChangelog(std::string_view utf8);

// The text without leading and trailing blanks. Blanks are U+0020, U+0009 and U+000D only.
std::u32string trimmed(std::u32string_view text);

// Splits a block's text into plain and bold runs: "**x**" is bold, "*x*" and "`x`" are plain with
// their markers dropped, and a marker without a partner stays as text. Span contents are not
// scanned again. No run is empty.
std::vector<Run> inlineRuns(std::u32string_view text);

// Cuts runs into words at blanks. A style change inside a word does not split it; leading and
// trailing blanks give no space, and several blanks count as one.
std::vector<Word> splitWords(const std::vector<Run>& runs);

}  // namespace kvinstaller
