#include "platform/platform.h"

#include <string>


namespace {

// Where a word that fits no line is broken: after the last folder separator (or hyphen) that
// leaves a piece no wider than maxWidth, else after as many whole characters as fit; at least
// one character, so that the wrap always moves on.
size_t breakAt(const std::string& word, int maxWidth, int (*width)(const std::string&, void*), void* ctx) {
  size_t fit = 0, sep = 0;
  for (size_t i = 1; i <= word.size(); i++) {
    if (i < word.size() && ((uint8_t)word[i] & 0xC0) == 0x80) continue;  // inside a UTF-8 character
    if (width(word.substr(0, i), ctx) > maxWidth) break;
    fit = i;
    char c = word[i - 1];
    if (c == '/' || c == '\\' || c == '-') sep = i;
  }
  if (fit == 0) {
    fit = 1;
    while (fit < word.size() && ((uint8_t)word[fit] & 0xC0) == 0x80) fit++;
  }
  return sep > 0 && fit < word.size() ? sep : fit;
}

}  // namespace

std::string platform_wrapText(const std::string& text, int maxWidth, int (*width)(const std::string&, void*), void* ctx) {
  // No line is that narrow: not even one character a line would fit (a display narrower than
  // the box's margins), and the text is better shown as it is.
  if (maxWidth < 1) return text;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string para = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::string line;
    size_t at = 0;
    bool first = true;
    auto emit = [&] {
      if (!first) out += '\n';
      out += line;
      first = false;
      line.clear();
    };
    while (at <= para.size()) {
      size_t blank = para.find(' ', at);
      std::string word = para.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
      at = blank == std::string::npos ? para.size() + 1 : blank + 1;
      std::string joined = line.empty() ? word : line + " " + word;
      if (width(joined, ctx) <= maxWidth) {
        line = joined;
        continue;
      }
      if (!line.empty()) emit();
      while (width(word, ctx) > maxWidth) {
        size_t cut = breakAt(word, maxWidth, width, ctx);
        line = word.substr(0, cut);
        emit();
        word.erase(0, cut);
      }
      line = word;
    }
    emit();
    if (nl == std::string::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}
