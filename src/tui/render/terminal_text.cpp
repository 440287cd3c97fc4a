/*
 * Rewrites text so every character sent to the terminal is printable, tracking the column so that
 * tabs reach the right stop. Printable ASCII is copied byte by byte; anything else is decoded with
 * utf8proc, mapped to a visible symbol when it is a control, re-encoded, and counted by its
 * display width.
 */
#include "tui/render/terminal_text.hpp"

#include <utf8proc.h>

namespace elvora::tui {

namespace {

void append_code_point(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(cp, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

constexpr utf8proc_int32_t kReplacement = 0xFFFD;
constexpr utf8proc_int32_t kControlPictures = 0x2400;
constexpr utf8proc_int32_t kDeletePicture = 0x2421;

std::size_t char_width(utf8proc_int32_t cp) {
  const int w = utf8proc_charwidth(cp);
  return w > 0 ? static_cast<std::size_t>(w) : 0;
}

}  // namespace

std::string terminal_safe_text(std::string_view text, std::size_t start_column) {
  std::string out;
  out.reserve(text.size());
  std::size_t column = start_column;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char first = bytes[i];
    if (first >= 0x20 && first < 0x7F) {  // the common case, ASCII printable
      out.push_back(static_cast<char>(first));
      ++column;
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {  // not UTF-8: one byte becomes one replacement character
      n = 1;
      cp = kReplacement;
    }
    i += static_cast<std::size_t>(n);
    if (cp == '\t') {
      // At column 6 with a stop of 4 this gives 2 spaces and reaches column 8; at column 8 it
      // gives a full 4.
      const std::size_t spaces = kTabStop - column % kTabStop;
      out.append(spaces, ' ');
      column += spaces;
      continue;
    }
    if (cp < 0x20) {
      cp = kControlPictures + cp;
    } else if (cp == 0x7F) {
      cp = kDeletePicture;
    } else if (cp >= 0x80 && cp < 0xA0) {
      cp = kReplacement;
    }
    append_code_point(out, cp);
    // Zero or negative widths add nothing, so combining marks do not move later tab stops.
    column += char_width(cp);
  }
  return out;
}

}  // namespace elvora::tui
