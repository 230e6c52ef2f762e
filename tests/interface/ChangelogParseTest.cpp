/*
 * Checks the change log's Markdown handling as a chain. parseChangelog turns UTF-8 text into a
 * flat list of heading, paragraph, bullet and gap blocks. inlineRuns cuts a block's text into
 * plain and bold runs, and splitWords groups those runs into words that remember the style of the
 * space before them. The UTF-8 to UTF-32 decoder under the parser is checked for how it replaces
 * malformed bytes. The PrintTo overloads sit in the library's namespace, so gtest finds them by
 * argument-dependent lookup and prints failing values readably.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "interface/ChangelogParse.h"
#include "toolkit/String.h"

namespace kvinstaller {

// Readable failure output: ASCII as is, everything else as U+XXXX.
std::string show(std::u32string_view text) {
  std::string out = "\"";
  for (char32_t c : text) {
    // Printable ASCII runs from 0x20 to 0x7E. %04X pads to four digits but widens as needed, so
    // U+00E9 prints as <U+00E9> and U+1F3B5 as <U+1F3B5>. Sixteen bytes hold even an eight-digit
    // value with its brackets and terminator.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    }
    else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "<U+%04X>", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out + "\"";
}

void PrintTo(const ChangelogBlock& block, std::ostream* os) {
  // The array is indexed by the kind's integer value, so the names must follow BlockKind's
  // enumerator order.
  static const char* const kNames[] = {"Heading", "Paragraph", "Bullet", "Gap"};
  *os << kNames[static_cast<int>(block.kind)] << "(" << block.level << ", " << show(block.text)
      << ")";
}

void PrintTo(const Run& run, std::ostream* os) {
  *os << (run.bold ? "bold " : "plain ") << show(run.text);
}

void PrintTo(const Word& word, std::ostream* os) {
  *os << "{";
  if (word.spaceBefore)
    *os << (word.spaceBold ? "bold space, " : "space, ");
  // Parts are compared by address to leave the separator off the last one, giving for example
  // {space, plain "a" + bold "b"}.
  for (const Run& part : word.parts) {
    PrintTo(part, os);
    *os << (&part == &word.parts.back() ? "" : " + ");
  }
  *os << "}";
}

}  // namespace kvinstaller

namespace {

using kvinstaller::BlockKind;
using kvinstaller::ChangelogBlock;
// Qualified: a test fixture has a member named Run.
using StyledRun = kvinstaller::Run;
using kvinstaller::Word;

// The builders fill the aggregates in field order (kind, level, text). Paragraphs and gaps always
// carry level 0, and a gap has empty text.
ChangelogBlock heading(int level, std::u32string text) {
  return {BlockKind::Heading, level, std::move(text)};
}
ChangelogBlock bullet(int level, std::u32string text) {
  return {BlockKind::Bullet, level, std::move(text)};
}
ChangelogBlock paragraph(std::u32string text) {
  return {BlockKind::Paragraph, 0, std::move(text)};
}
ChangelogBlock gap() {
  return {BlockKind::Gap, 0, {}};
}
StyledRun plain(std::u32string text) {
  return {std::move(text), false};
}
StyledRun bold(std::u32string text) {
  return {std::move(text), true};
}

struct BlockCase {
  const char* name;
  std::string input;
  std::vector<ChangelogBlock> expected;
};

TEST(ChangelogParse, BlocksFromMarkdown) {
  // The rows pin the block rules. The first one-sign heading before any content is the document
  // title and is dropped; blank and bare quote lines do not count as content. One sign gives level
  // 0, two give 1, and three to six all give 2, and a heading needs a space after its signs. Blank
  // lines collapse into one gap, but not before the first block, and a final line feed leaves a
  // gap. A byte-order mark is dropped only at the very start.
  const BlockCase cases[] = {
      {"empty text", "", {}},
      {"blank lines only", "\n  \n\t\n\r\n", {}},
      {"leading blank line gives no gap", "\na", {paragraph(U"a")}},
      {"two blank lines give one gap", "a\n\n\nb", {paragraph(U"a"), gap(), paragraph(U"b")}},
      {"final line feed ends in a gap", "a\n", {paragraph(U"a"), gap()}},
      {"byte-order mark dropped", "\xEF\xBB\xBF# Title\ntext", {paragraph(U"text")}},
      {"later byte-order mark kept", "a\xEF\xBB\xBF b", {paragraph(U"a\uFEFF b")}},
      {"CR LF endings",
       "# Log\r\n\r\n## v1\r\n- a\r\n  - b\r\ncont\r\n",
       {heading(1, U"v1"), bullet(0, U"a"), bullet(1, U"b cont"), gap()}},
      {"CR stops the indent count", "- a\n  - b\n \r   - c",
       {bullet(0, U"a"), bullet(1, U"b"), bullet(1, U"c")}},

      {"first one-sign heading dropped", "# Title\n# Second", {heading(0, U"Second")}},
      {"one-sign heading after a paragraph kept", "Intro\n# Title",
       {paragraph(U"Intro"), heading(0, U"Title")}},
      {"one-sign heading after a heading kept", "## A\n# B", {heading(1, U"A"), heading(0, U"B")}},
      {"one-sign heading after a bullet kept", "- a\n# T", {bullet(0, U"a"), heading(0, U"T")}},
      {"leading blanks and quote lines do not count", "\n>\n# Title\nx", {paragraph(U"x")}},
      {"heading levels", "## Two\n### Three\n###### Six",
       {heading(1, U"Two"), heading(2, U"Three"), heading(2, U"Six")}},
      {"heading text trimmed", "##   Spaced \t", {heading(1, U"Spaced")}},
      {"seven signs", "####### Seven", {paragraph(U"####### Seven")}},
      {"sign then letter", "#Tag", {paragraph(U"#Tag")}},
      {"sign then tab", "x\n#\tTab", {paragraph(U"x #\tTab")}},
      {"signs only", "##", {paragraph(U"##")}},

      {"nesting by indent", "- a\n  - b\n    - c\n  - d\n- e",
       {bullet(0, U"a"), bullet(1, U"b"), bullet(2, U"c"), bullet(1, U"d"), bullet(0, U"e")}},
      {"one space nests", "- a\n - b", {bullet(0, U"a"), bullet(1, U"b")}},
      {"tab counts four", "* a\n   * b\n\t* c", {bullet(0, U"a"), bullet(1, U"b"), bullet(2, U"c")}},
      {"equal indent is a sibling", "  - a\n  - b", {bullet(0, U"a"), bullet(0, U"b")}},
      {"bullet text trimmed", "-   spaced  ", {bullet(0, U"spaced")}},
      {"item continues over plain lines", "- a\ncontinued\n        deep",
       {bullet(0, U"a continued deep")}},
      {"blank line ends the item", "- a\n\ncontinued",
       {bullet(0, U"a"), gap(), paragraph(U"continued")}},
      {"blank line keeps the nesting", "- a\n\n  - b", {bullet(0, U"a"), gap(), bullet(1, U"b")}},
      {"paragraph ends the nesting", "- a\n\ntext\n  - b",
       {bullet(0, U"a"), gap(), paragraph(U"text"), bullet(0, U"b")}},
      {"heading ends the nesting", "- a\n## H\n  - b",
       {bullet(0, U"a"), heading(1, U"H"), bullet(0, U"b")}},
      {"plus marker", "+ item", {paragraph(U"+ item")}},
      {"numbered item", "1. item", {paragraph(U"1. item")}},
      {"marker without space", "-item", {paragraph(U"-item")}},
      {"marker alone", "- ", {paragraph(U"-")}},
      {"one character", "*", {paragraph(U"*")}},

      {"quoted bullet", "> - item", {bullet(0, U"item")}},
      {"quoted heading is the dropped title", "> # Title\nx", {paragraph(U"x")}},
      {"quoted heading later", "x\n> # Title", {paragraph(U"x"), heading(0, U"Title")}},
      {"quote marker alone is a blank line", "a\n>\nb", {paragraph(U"a"), gap(), paragraph(U"b")}},
      {"only one quote marker removed", "> > x", {paragraph(U"> x")}},
      {"quote keeps the raw indent", "- a\n  > - b", {bullet(0, U"a"), bullet(1, U"b")}},

      {"paragraph lines joined", "one\n  two\nthree", {paragraph(U"one two three")}},
      {"paragraph after a heading", "## H\nline", {heading(1, U"H"), paragraph(U"line")}},
      {"UTF-8 text", "- caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5", {bullet(0, U"café — 🎵")}},
  };
  // Only - and * followed by a space mark an item. A deeper indent than the item before nests one
  // level and an equal indent makes a sibling. Tabs count four columns, and the count stops at a
  // CR. Plain lines continue the open item or paragraph, joined by one space. One leading > is
  // stripped after the indent is counted.
  for (const BlockCase& row : cases)
    EXPECT_EQ(kvinstaller::parseChangelog(row.input), row.expected) << row.name;
}

TEST(ChangelogParse, TrimmedRemovesOnlyTheThreeBlanks) {
  EXPECT_EQ(kvinstaller::trimmed(U" \t\r a b \r\t "), U"a b");
  EXPECT_EQ(kvinstaller::trimmed(U" \t\r"), U"");
  // No-break space, line feed and vertical tab are not blanks here.
  EXPECT_EQ(kvinstaller::trimmed(U"\u00A0x\n"), U"\u00A0x\n");
  EXPECT_EQ(kvinstaller::trimmed(U"\vx"), U"\vx");
}

struct RunCase {
  std::u32string input;
  std::vector<StyledRun> expected;
};

TEST(ChangelogParse, InlineRuns) {
  // Bold needs ** followed by a non-blank. The closing ** may follow a blank, as in "**a **", and
  // an empty span such as "****" stays literal. Single * and backtick spans lose their markers but
  // stay plain, each as a separate run, as "a*b*c" shows. A span closes at the first closer, so
  // "**a**b**" leaves "b**" plain.
  const RunCase cases[] = {
      {U"", {}},
      {U"plain text", {plain(U"plain text")}},
      {U"**bold**", {bold(U"bold")}},
      {U"** not bold**", {plain(U"** not bold**")}},
      {U"**unclosed", {plain(U"**unclosed")}},
      {U"****", {plain(U"****")}},
      {U"*x*", {plain(U"x")}},
      {U"`x`", {plain(U"x")}},
      {U"``", {plain(U"``")}},
      {U"`a", {plain(U"`a")}},
      {U"x`", {plain(U"x`")}},
      {U"**a **", {bold(U"a ")}},
      {U"**a b**", {bold(U"a b")}},
      {U"a **b** c", {plain(U"a "), bold(U"b"), plain(U" c")}},
      {U"a*b*c", {plain(U"a"), plain(U"b"), plain(U"c")}},
      {U"* x*", {plain(U"* x*")}},
      {U"**\tx**", {plain(U"**\tx**")}},
      {U"a*b", {plain(U"a*b")}},
      // Span contents are not scanned again.
      {U"**`x`**", {bold(U"`x`")}},
      {U"`**x**`", {plain(U"**x**")}},
      {U"**a**b**", {bold(U"a"), plain(U"b**")}},
  };
  // show labels each row, so non-ASCII input prints as code points on failure.
  for (const RunCase& row : cases)
    EXPECT_EQ(kvinstaller::inlineRuns(row.input), row.expected) << kvinstaller::show(row.input);
}

TEST(ChangelogParse, BoldSpanAcrossJoinedLines) {
  // The continuation line is joined to the item with one space, so the bold span runs across it as
  // a single bold run.
  auto blocks = kvinstaller::parseChangelog("- **bold\n  across** lines");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(kvinstaller::inlineRuns(blocks[0].text),
            (std::vector<StyledRun>{bold(U"bold across"), plain(U" lines")}));
}

// The defaults describe a word with no space before it.
Word word(std::vector<StyledRun> parts, bool spaceBefore = false, bool spaceBold = false) {
  return {std::move(parts), spaceBefore, spaceBold};
}

struct WordCase {
  std::u32string input;
  std::vector<Word> expected;
};

TEST(ChangelogParse, WordsFromRuns) {
  // Words break on space, tab and CR, but not on a no-break space. Runs glued together without a
  // blank form one word of several parts. Leading and trailing blanks vanish, so the first word
  // has no space before it.
  const WordCase cases[] = {
      {U"", {}},
      {U" \t ", {}},
      {U"x**y**z", {word({plain(U"x"), bold(U"y"), plain(U"z")})}},
      {U"a **b** c",
       {word({plain(U"a")}), word({bold(U"b")}, true, false), word({plain(U"c")}, true, false)}},
      {U"  lead", {word({plain(U"lead")})}},
      {U"trail \t ", {word({plain(U"trail")})}},
      {U"a  \t b", {word({plain(U"a")}), word({plain(U"b")}, true)}},
      {U"a\rb", {word({plain(U"a")}), word({plain(U"b")}, true)}},
      {U"a\u00A0b", {word({plain(U"a\u00A0b")})}},
      // The space takes the style of the last blank before the word.
      {U"**a **b", {word({bold(U"a")}), word({plain(U"b")}, true, true)}},
      {U"a **b c**", {word({plain(U"a")}), word({bold(U"b")}, true, false),
                      word({bold(U"c")}, true, true)}},
      {U"**bold** tail", {word({bold(U"bold")}), word({plain(U"tail")}, true, false)}},
  };
  for (const WordCase& row : cases) {
    EXPECT_EQ(kvinstaller::splitWords(kvinstaller::inlineRuns(row.input)), row.expected)
        << kvinstaller::show(row.input);
  }
}

struct Utf8Case {
  const char* name;
  std::string input;
  std::u32string expected;
};

TEST(Utf8, DecodesAndReplacesMalformedBytes) {
  // The literal "a\x80" "b" is split because the hex escape would otherwise swallow the b. Each
  // byte that cannot belong to a valid sequence becomes its own U+FFFD: the cut-off E2 80 gives
  // two, the surrogate ED A0 80 gives three, and F4 90 80 80, past U+10FFFF, gives four.
  const Utf8Case cases[] = {
      {"empty", "", U""},
      {"all lengths", "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x8E\xB5", U"aé—🎵"},
      {"stray continuation", "a\x80" "b", U"a\uFFFDb"},
      {"cut-off sequence at the end", "a\xE2\x80", U"a\uFFFD\uFFFD"},
      {"cut-off sequence before ASCII", "\xC3" "a", U"\uFFFDa"},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", U"\uFFFD"},
      {"highest", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
  };
  for (const Utf8Case& row : cases)
    EXPECT_EQ(visage::String::convertUtf8ToUtf32(row.input), row.expected) << row.name;
}

}  // namespace
