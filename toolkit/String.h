#pragma once

#include <string>
#include <string_view>

namespace visage {

// A UTF-32 text, as the canvas draws and the fonts measure it.
class String {
 public:
  String() = default;
  String(std::u32string text) : text_(std::move(text)) {}
  String(const char32_t* text) : text_(text) {}

  // Decodes UTF-8; a malformed or overlong sequence, a surrogate or a value past U+10FFFF becomes
  // U+FFFD, one per bad byte, so that no input is lost silently or read past its end.
  static std::u32string convertUtf8ToUtf32(std::string_view utf8);

  const std::u32string& toUtf32() const { return text_; }
  const char32_t* c_str() const { return text_.c_str(); }
  int length() const { return static_cast<int>(text_.size()); }
  bool isEmpty() const { return text_.empty(); }
  bool operator==(const String&) const = default;

 private:
  std::u32string text_;
};

}  // namespace visage
