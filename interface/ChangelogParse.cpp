#include "interface/ChangelogParse.h"

#include <cstddef>
#include <utility>

#include "toolkit/String.h"

namespace kvinstaller {
namespace {

bool isBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\r';
}

// Block parser state carried from line to line.
class BlockParser {
 public:
  void addLine(std::u32string_view line);
  std::vector<ChangelogBlock> take() { return std::move(blocks); }

 private:
  bool addHeading(std::u32string_view line);
  void addBullet(std::u32string_view line, std::size_t indent);
  void addParagraphLine(std::u32string_view line);
  void addBlankLine();
  bool lastIs(BlockKind kind) const { return !blocks.empty() && blocks.back().kind == kind; }

  std::vector<ChangelogBlock> blocks;
  std::vector<std::size_t> listIndents;
  // Only a one-sign heading before any heading, bullet or paragraph is dropped: the document title.
  bool nothingYet = true;
};

std::size_t indentOf(std::u32string_view line) {
  std::size_t indent = 0;
  for (char32_t c : line) {
    if (c == U' ')
      indent += 1;
    else if (c == U'\t')
      indent += 4;
    else
      break;
  }
  return indent;
}

void BlockParser::addLine(std::u32string_view raw) {
  std::size_t indent = indentOf(raw);
  std::u32string line = trimmed(raw);
  // One quote marker is dropped; the indent stays the one of the raw line.
  if (!line.empty() && line.front() == U'>')
    line = trimmed(std::u32string_view(line).substr(1));
  if (line.empty()) {
    addBlankLine();
    return;
  }
  if (addHeading(line))
    return;
  // A lone marker ("- " trims to "-") is one character and stays a paragraph line.
  bool bulletMarker = line.size() > 2 && (line[0] == U'*' || line[0] == U'-') && line[1] == U' ';
  if (bulletMarker)
    addBullet(line, indent);
  else
    addParagraphLine(line);
}

bool BlockParser::addHeading(std::u32string_view line) {
  std::size_t signs = line.find_first_not_of(U'#');
  // A tab after the signs, seven or more signs, or signs alone make no heading.
  if (signs == std::u32string_view::npos || signs == 0 || signs > 6 || line[signs] != U' ')
    return false;
  bool dropped = signs == 1 && nothingYet;
  nothingYet = false;
  if (dropped)
    return true;
  int level = signs == 1 ? 0 : signs == 2 ? 1 : 2;
  blocks.push_back({BlockKind::Heading, level, trimmed(line.substr(signs + 1))});
  listIndents.clear();
  return true;
}

void BlockParser::addBullet(std::u32string_view line, std::size_t indent) {
  while (!listIndents.empty() && listIndents.back() > indent)
    listIndents.pop_back();
  if (listIndents.empty() || listIndents.back() < indent)
    listIndents.push_back(indent);
  int level = static_cast<int>(listIndents.size()) - 1;
  blocks.push_back({BlockKind::Bullet, level, trimmed(line.substr(2))});
  nothingYet = false;
}

void BlockParser::addParagraphLine(std::u32string_view line) {
  nothingYet = false;
  // A paragraph or list item runs on until a blank line, a heading or a bullet.
  if (lastIs(BlockKind::Paragraph) || lastIs(BlockKind::Bullet)) {
    blocks.back().text += U' ';
    blocks.back().text += line;
    return;
  }
  blocks.push_back({BlockKind::Paragraph, 0, std::u32string(line)});
  listIndents.clear();
}

void BlockParser::addBlankLine() {
  // The list indents survive a blank line: a later bullet still nests against them.
  if (!blocks.empty() && !lastIs(BlockKind::Gap))
    blocks.push_back({BlockKind::Gap, 0, {}});
}

}  // namespace

std::vector<ChangelogBlock> parseChangelog(std::string_view utf8) {
  std::u32string text = visage::String::convertUtf8ToUtf32(utf8);
  std::u32string_view rest = text;
  if (!rest.empty() && rest.front() == U'\uFEFF')
    rest.remove_prefix(1);

  BlockParser parser;
  for (;;) {
    std::size_t end = rest.find(U'\n');
    parser.addLine(rest.substr(0, end));
    if (end == std::u32string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return parser.take();
}

std::u32string trimmed(std::u32string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin]))
    ++begin;
  while (end > begin && isBlank(text[end - 1]))
    --end;
  return std::u32string(text.substr(begin, end - begin));
}

std::vector<Run> inlineRuns(std::u32string_view text) {
  std::vector<Run> runs;
  std::u32string pending;
  auto emit = [&](std::u32string_view span, bool bold) {
    if (!pending.empty())
      runs.push_back({std::move(pending), false});
    pending.clear();
    runs.push_back({std::u32string(span), bold});
  };
  constexpr auto npos = std::u32string_view::npos;

  std::size_t p = 0;
  while (p < text.size()) {
    bool nextIsText = p + 1 < text.size() && !isBlank(text[p + 1]);
    if (text[p] == U'`' && p + 1 < text.size()) {
      // An empty pair "``" stays as text.
      std::size_t q = text.find(U'`', p + 1);
      if (q != npos && q > p + 1) {
        emit(text.substr(p + 1, q - p - 1), false);
        p = q + 1;
        continue;
      }
    }
    if (text.substr(p, 2) == U"**" && p + 2 < text.size() && !isBlank(text[p + 2])) {
      // The closing pair may follow a blank: "**a **" is bold "a ".
      std::size_t q = text.find(U"**", p + 2);
      if (q != npos && q > p + 2) {
        emit(text.substr(p + 2, q - p - 2), true);
        p = q + 2;
        continue;
      }
    }
    // Also reached by an unclosed "**": its second asterisk then is the partner directly
    // following, which does not count, so the first one stays as text.
    if (text[p] == U'*' && nextIsText) {
      std::size_t q = text.find(U'*', p + 1);
      if (q != npos && q > p + 1) {
        emit(text.substr(p + 1, q - p - 1), false);
        p = q + 1;
        continue;
      }
    }
    pending += text[p];
    ++p;
  }
  if (!pending.empty())
    runs.push_back({std::move(pending), false});
  return runs;
}

std::vector<Word> splitWords(const std::vector<Run>& runs) {
  std::vector<Word> words;
  bool blankSeen = false;
  bool blankBold = false;
  for (const Run& run : runs) {
    std::u32string_view text = run.text;
    std::size_t i = 0;
    while (i < text.size()) {
      if (isBlank(text[i])) {
        blankSeen = true;
        blankBold = run.bold;
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && !isBlank(text[end]))
        ++end;
      Run part{std::u32string(text.substr(i, end - i)), run.bold};
      if (words.empty())
        words.push_back({{std::move(part)}, false, false});
      else if (blankSeen)
        words.push_back({{std::move(part)}, true, blankBold});
      else
        words.back().parts.push_back(std::move(part));
      blankSeen = false;
      i = end;
    }
  }
  return words;
}

}  // namespace kvinstaller
